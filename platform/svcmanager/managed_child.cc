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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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

void ManagedChild::terminate(int grace_ms) {
  if (pid_ <= 0) return;
  // The child is ours and unreaped until waitpid below, so its pid cannot
  // have been reused even when it has ended by itself.
  ::kill(pid_, SIGTERM);
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (int waited = 0;; waited += 10) {
    pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      pid_ = -1;
      return;
    }
    if (waited >= grace_ms) break;
    ::nanosleep(&step, nullptr);
  }
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace platform
}  // namespace Quorvane
