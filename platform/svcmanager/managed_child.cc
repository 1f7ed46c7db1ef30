#include "platform/svcmanager/managed_child.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace Quorvane {
namespace platform {

std::string selfExecutablePath(size_t max_length) {
  std::vector<char> buffer(max_length + 2);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return "";
  if (static_cast<size_t>(n) > max_length) {
    errno = ENAMETOOLONG;
    return "";
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string besideSelf(const std::string& program) {
  const std::string self = selfExecutablePath(4096);
  if (self.empty()) return "";
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  const std::string exact = dir + program;
  struct stat st;
  if (::stat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return exact;
  std::string found;
  int matches = 0;
  while (struct dirent* entry = ::readdir(d)) {
    if (::strcasecmp(entry->d_name, program.c_str()) == 0) {
      found = entry->d_name;
      ++matches;
    }
  }
  ::closedir(d);
  return matches == 1 ? dir + found : exact;
}

ManagedChild::~ManagedChild() { terminate(0); }

bool ManagedChild::start(const std::string& path, const std::vector<std::string>& argv) {
  if (pid_ > 0 || argv.empty()) {
    errno = EINVAL;
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return false;
  posix_spawn_file_actions_init(&actions);
  // The launcher blocks its control signals; the child must not inherit
  // that, or it could never be stopped by SIGTERM.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A group of its own: a stop reaches whatever the program started too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  pid_ = pid;
  return true;
}

ManagedChild::State ManagedChild::state() const {
  siginfo_t info;
  info.si_pid = 0;
  // WNOWAIT leaves an ended child a zombie: its pid and group stay ours.
  int r;
  while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 &&
         errno == EINTR) {
  }
  if (r != 0) return State::kGone;  // reaped behind our back
  return info.si_pid == pid_ ? State::kEnded : State::kRunning;
}

bool ManagedChild::ended() const { return pid_ > 0 && state() != State::kRunning; }

ChildExit ManagedChild::terminate(int grace_ms) {
  if (pid_ <= 0) return ChildExit();
  State s = state();
  if (s == State::kRunning) {
    ::kill(-pid_, SIGTERM);
    const struct timespec step = {0, 10 * 1000 * 1000};
    for (int waited = 0; waited < grace_ms && (s = state()) == State::kRunning; waited += 10) {
      ::nanosleep(&step, nullptr);
    }
  }
  if (s == State::kGone) {
    pid_ = -1;
    return ChildExit();
  }
  // The child is unreaped until waitpid below, so its group id cannot
  // have been taken by anybody else even when the child has ended.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  ChildExit how;
  if (r > 0 && WIFSIGNALED(status)) {
    how.signalled = true;
    how.value = WTERMSIG(status);
  } else if (r > 0 && WIFEXITED(status)) {
    how.value = WEXITSTATUS(status);
  }
  return how;
}

}  // namespace platform
}  // namespace Quorvane
