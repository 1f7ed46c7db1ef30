#ifndef QUORVANE_PLATFORM_PROCESS_CHILD_PROCESS_H_
#define QUORVANE_PLATFORM_PROCESS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace platform {

// Splits a service command line into program and arguments, without a
// shell: runs of blanks (space or tab) separate arguments, and double
// quotes group, so blanks between them belong to the argument; the quotes
// themselves are dropped ("" alone gives an empty argument). Nothing else
// is special: no variables, globbing, redirection or backslash escapes.
std::vector<std::string> splitCommandLine(const std::string& command_line);

// One service program started with two pipes: its standard input is fed
// by writeInput(), its standard output read by readOutput(); its standard
// error goes to a third pipe whose read end the caller takes, or to
// /dev/null. No shell runs: the command line is split by
// splitCommandLine and the program is looked up on PATH unless it holds a
// "/". Only the pipe ends reach the child; every other descriptor of
// the process stays behind, so concurrent calls never hold each other's
// pipes open. Signal dispositions and the signal mask are reset for the
// child.
//
// Blocking calls honour the calling thread's CancelToken
// (platform/cancel.h) and fail with errno ECANCELED when it fires.
//
// The child is never killed: when the object goes away the child runs on
// by itself and is reaped (by a background waiter) when it ends, so no
// zombie is left either way.
//
// Not thread-safe: one object belongs to one thread.
class ChildProcess {
 public:
  enum StartResult {
    kStarted,
    kPipeFailed,  // a pipe could not be created
    kNotFound,    // the program does not exist (or the line names none)
    kCannotExec,  // it exists but could not be started
  };

  ChildProcess();
  ~ChildProcess();  // closes what is still open, then hands the child over
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program of command_line. Call once. With error_fd, the
  // child's standard error is a pipe whose read end (close-on-exec) is put
  // there once the child runs, for the caller to read and close; without,
  // it is /dev/null.
  StartResult start(const std::string& command_line, int* error_fd = nullptr);

  // Writes all of data to the child's standard input, looping over
  // partial writes. The input stays open. False on error (the child closed
  // its input, for one) or cancellation.
  bool writeInput(const std::string& data);

  // Reads at most len bytes of the child's standard output: the count
  // read, 0 once the child has closed its output, -1 on error or
  // cancellation.
  ssize_t readOutput(char* buffer, size_t len);

  void closeInput();
  void closeOutput();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  UniqueFd input_fd_;   // our write end of the child's standard input
  UniqueFd output_fd_;  // our read end of the child's standard output
};

// Reaps the child pid when it ends, without blocking the caller.
void reapChildLater(pid_t pid);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_PROCESS_CHILD_PROCESS_H_
