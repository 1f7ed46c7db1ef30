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

// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
  bool signalled = false;
  int value = 0;  // exit code, or signal number when signalled

  // The exit code a shell would give: value, or 128 + the signal.
  int code() const { return signalled ? 128 + value : value; }
};

// A program started as a child of this process and ended on request: the
// process a service runs. No shell runs: the path is executed directly with
// the given argument vector. The child gets this process's environment,
// current directory and standard streams, no other descriptor, the default
// disposition of every signal, an empty signal mask and a process group of
// its own, so that ending it ends the processes it started as well.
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

  // True once the child has ended by itself. It is not reaped yet (that
  // is terminate()'s job), so its pid stays ours. Does not block.
  bool ended() const;

  // Ends the child's process group: SIGTERM to the group, then, once the
  // child itself has ended or grace_ms have passed, SIGKILL to whatever is
  // left of the group; reaps the child in any case, so no zombie is left
  // and neither the pid nor the group is signalled after it could have
  // been reused. Returns how the child ended ({} when no child runs).
  ChildExit terminate(int grace_ms);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  enum class State { kRunning, kEnded, kGone };
  State state() const;

  pid_t pid_;
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_SVCMANAGER_MANAGED_CHILD_H_
