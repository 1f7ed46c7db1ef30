#ifndef QUORVANE_PLATFORM_SVCMANAGER_MANAGED_CHILD_H_
#define QUORVANE_PLATFORM_SVCMANAGER_MANAGED_CHILD_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace Quorvane {
namespace platform {

// The absolute path of the running program, or "" (errno set) when it
// cannot be found or is longer than max_length characters.
std::string selfExecutablePath(size_t max_length);

// The path of program in the directory of the running program. When no
// file of exactly that name is there, a single file whose name differs
// only in ASCII case is taken instead, so program names keep working on a
// case-sensitive file system; otherwise the exact path is returned (and
// starting it fails). "" when the own path is unknown.
std::string besideSelf(const std::string& program);

// A program started as a child of this process and ended on request: the
// process a service runs. No shell runs: the path is executed directly with
// the given argument vector. The child gets this process's environment,
// current directory and standard streams, no other descriptor, the default
// disposition of every signal and an empty signal mask.
//
// Not thread-safe: one object belongs to one thread.
class ManagedChild {
 public:
  ManagedChild() : pid_(-1) {}
  ~ManagedChild();  // terminates a child that is still there
  ManagedChild(const ManagedChild&) = delete;
  ManagedChild& operator=(const ManagedChild&) = delete;

  // Starts path with argv (argv[0] included). False with errno set when it
  // cannot be started (for one, ENOENT when path does not exist).
  bool start(const std::string& path, const std::vector<std::string>& argv);

  // Ends the child: SIGTERM, then SIGKILL when it is still there after
  // grace_ms, and reaps it in any case, so no zombie is left and the pid is
  // never signalled after it could have been reused. Does nothing when no
  // child runs.
  void terminate(int grace_ms);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_SVCMANAGER_MANAGED_CHILD_H_
