#include "platform/process/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/cancel.h"

extern char** environ;

namespace Quorvane {
namespace platform {

// The in_argument flag is kept apart from current being empty, so that "" still yields an
// argument. A quote does not end an argument: a "b c"d gives the two arguments a and b cd. An
// unclosed quote runs to the end of the line.
std::vector<std::string> splitCommandLine(const std::string& command_line) {
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (char c : command_line) {
    if (c == '"') {
      quoted = !quoted;
      in_argument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) args.push_back(current);
      current.clear();
      in_argument = false;
    } else {
      current.push_back(c);
      in_argument = true;
    }
  }
  if (in_argument) args.push_back(current);
  return args;
}

namespace {

void closeFd(int* fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

// Keeps a pipe end off descriptors 0 to 2, so that the child's dup2 onto
// them always yields a fresh, inheritable descriptor.
bool moveAboveStdio(int* fd) {
  if (*fd > 2) return true;
  // F_DUPFD_CLOEXEC picks the lowest free descriptor from 3 up and keeps close-on-exec, which a
  // plain dup would lose. On failure *fd is unchanged, and makePipe closes it.
  int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  close(*fd);
  *fd = moved;
  return true;
}

bool makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (!moveAboveStdio(&fds[0]) || !moveAboveStdio(&fds[1])) {
    closeFd(&fds[0]);
    closeFd(&fds[1]);
    return false;
  }
  return true;
}

// Children whose waiter thread could not be started; retried on later calls.
std::mutex pending_mutex;
std::vector<pid_t> pending_children;

// waitpid gives 0 only for a child still running; ended children and errors leave the list. The
// index stays put after an erase, since the next entry moves into its place.
void reapPending() {
  std::lock_guard<std::mutex> lock(pending_mutex);
  for (size_t i = 0; i < pending_children.size();) {
    pid_t r = waitpid(pending_children[i], nullptr, WNOHANG);
    if (r == 0) {
      ++i;
    } else {
      pending_children.erase(pending_children.begin() + i);
    }
  }
}

}  // namespace

void reapChildLater(pid_t pid) {
  reapPending();
  // waitpid would take 0 or -1 to mean a whole group of children, so such values must not reach
  // it.
  if (pid <= 0) return;
  if (waitpid(pid, nullptr, WNOHANG) != 0) return;  // ended (or not ours)
  try {
    // The thread captures pid by value and is detached, so it may outlive the caller.
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(pending_mutex);
    pending_children.push_back(pid);
  }
}

ChildProcess::ChildProcess() : pid_(-1) {}

ChildProcess::~ChildProcess() {
  closeInput();
  closeOutput();
  // pid_ is still -1 unless start() succeeded. The input is closed before this, so a child that
  // reads to end of input can finish.
  if (pid_ > 0) reapChildLater(pid_);
}

ChildProcess::StartResult ChildProcess::start(const std::string& command_line, int* error_fd) {
  int to_child[2];
  int from_child[2];
  int errors[2] = {-1, -1};
  if (error_fd != nullptr) *error_fd = -1;
  if (!makePipe(to_child)) return kPipeFailed;
  if (!makePipe(from_child) || (error_fd != nullptr && !makePipe(errors))) {
    closeFd(&to_child[0]);
    closeFd(&to_child[1]);
    closeFd(&from_child[0]);
    closeFd(&from_child[1]);
    return kPipeFailed;
  }

  std::vector<std::string> args = splitCommandLine(command_line);
  StartResult result = kStarted;
  if (args.empty()) {
    result = kNotFound;
  } else {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (errors[1] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc == 0) {
      pid_ = pid;
    } else {
      result = (rc == ENOENT || rc == ENOTDIR) ? kNotFound : kCannotExec;
    }
  }

  closeFd(&to_child[0]);
  closeFd(&from_child[1]);
  closeFd(&errors[1]);
  if (result != kStarted) {
    closeFd(&to_child[1]);
    closeFd(&from_child[0]);
    closeFd(&errors[0]);
    return result;
  }
  if (error_fd != nullptr) *error_fd = errors[0];
  input_fd_.reset(to_child[1]);
  output_fd_.reset(from_child[0]);
  fcntl(input_fd_.get(), F_SETFL, fcntl(input_fd_.get(), F_GETFL) | O_NONBLOCK);
  fcntl(output_fd_.get(), F_SETFL, fcntl(output_fd_.get(), F_GETFL) | O_NONBLOCK);
  return kStarted;
}

bool ChildProcess::writeInput(const std::string& data) {
  if (!input_fd_.valid()) return false;
  // A child that closed its input must give EPIPE here, not kill the
  // process: SIGPIPE is held back on this thread and any pending one taken.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t old_set;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool ok = true;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(input_fd_.get(), data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFd(input_fd_.get(), POLLOUT, -1) == 1) continue;
    }
    ok = false;
    break;
  }
  if (!ok && errno == EPIPE && !sigismember(&old_set, SIGPIPE)) {
    int saved = errno;
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
    errno = saved;
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

ssize_t ChildProcess::readOutput(char* buffer, size_t len) {
  if (!output_fd_.valid()) return -1;
  for (;;) {
    ssize_t n = read(output_fd_.get(), buffer, len);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (waitFd(output_fd_.get(), POLLIN, -1) == 1) continue;
    }
    return -1;
  }
}

void ChildProcess::closeInput() { input_fd_.reset(); }

void ChildProcess::closeOutput() { output_fd_.reset(); }

}  // namespace platform
}  // namespace Quorvane
