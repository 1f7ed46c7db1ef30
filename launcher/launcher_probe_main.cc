// Stands in for a managed program in the launcher's tests. It writes its
// arguments and pid into the file its first argument names, ending with
// "ready", then waits; on SIGTERM it appends "term" and ends, unless
// LAUNCHER_PROBE_IGNORE_TERM is set, in which case it ignores SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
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
  if (getenv("LAUNCHER_PROBE_IGNORE_TERM") != nullptr) {
    signal(SIGTERM, SIG_IGN);
  } else {
    signal(SIGTERM, onTerm);
  }
  std::string text;
  for (int i = 0; i < argc; ++i) text += "argv=" + std::string(argv[i]) + "\n";
  text += "pid=" + std::to_string(getpid()) + "\nready\n";
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 3;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 4;
  close(fd);
  for (;;) pause();
}
