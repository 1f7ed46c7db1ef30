// Stands in for a managed program in the launcher's tests. It writes its
// arguments, pid and SIGPIPE disposition into the file its first argument
// names, ending with "ready", then waits; on SIGTERM it appends "term" and
// ends. The environment changes that:
//   LAUNCHER_PROBE_IGNORE_TERM  ignore SIGTERM
//   LAUNCHER_PROBE_EXIT=n       end with exit code n once ready
//   LAUNCHER_PROBE_RAISE=n      end by signal n once ready
//   LAUNCHER_PROBE_FORK=default|ignore
//                               first start a child of its own that waits
//                               with SIGTERM at its default or ignored,
//                               and report its pid as "grandchild="
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

const char* g_path = nullptr;

void onTerm(int) {
  int fd = open(g_path, O_WRONLY | O_APPEND);
  if (fd >= 0) {
    ssize_t n = write(fd, "term\n", 5);
    (void)n;
    close(fd);
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_path = argv[1];
  std::string text;
  for (int i = 0; i < argc; ++i) text += "argv=" + std::string(argv[i]) + "\n";
  struct sigaction pipe_action;
  sigaction(SIGPIPE, nullptr, &pipe_action);
  text +=
      std::string("sigpipe=") + (pipe_action.sa_handler == SIG_IGN ? "ignored" : "default") + "\n";
  if (const char* fork_mode = getenv("LAUNCHER_PROBE_FORK")) {
    pid_t grandchild = fork();
    if (grandchild < 0) return 5;
    if (grandchild == 0) {
      signal(SIGTERM, strcmp(fork_mode, "ignore") == 0 ? SIG_IGN : SIG_DFL);
      for (;;) pause();
    }
    text += "grandchild=" + std::to_string(grandchild) + "\n";
  }
  if (getenv("LAUNCHER_PROBE_IGNORE_TERM") != nullptr) {
    signal(SIGTERM, SIG_IGN);
  } else {
    signal(SIGTERM, onTerm);
  }
  text += "pid=" + std::to_string(getpid()) + "\nready\n";
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 3;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 4;
  close(fd);
  if (const char* code = getenv("LAUNCHER_PROBE_EXIT")) return atoi(code);
  if (const char* signo = getenv("LAUNCHER_PROBE_RAISE")) {
    signal(atoi(signo), SIG_DFL);
    raise(atoi(signo));
  }
  for (;;) pause();
}
