#ifndef QUORVANE_SERIALKEEPER_TESTING_SERIAL_KEEPER_RUNNER_H_
#define QUORVANE_SERIALKEEPER_TESTING_SERIAL_KEEPER_RUNNER_H_

// Test helper: runs the built serialKeeper (its path given by the test's
// build as SERIALKEEPER_PATH) as a child process until stopped. The child
// inherits the environment, QUORVANE_ROOT included, and writes to the
// test's own output. Not thread-safe.

#include <sys/types.h>
#include <sys/wait.h>

#include <string>

#include "core/common/ports.h"
#include "testing/process.h"

#ifndef SERIALKEEPER_PATH
#error "a test using this helper defines SERIALKEEPER_PATH"
#endif

namespace Quorvane {
namespace test {

class SerialKeeperRunner {
 public:
  static std::string programPath() { return SERIALKEEPER_PATH; }

  // Starts the program with log_path as its argument and waits until it
  // listens. False when it ends or does not listen in time.
  bool start(const std::string& log_path) {
    return process_.start(programPath(), {log_path}, options()) &&
           process_.waitForPort(ports::kIdSource, 10000);
  }

  // Terminates the child (SIGTERM) and reaps it. Returns its wait status.
  int stop() { return process_.stop(); }

  pid_t pid() const { return process_.pid(); }

  static test::ServerProcess::Options options() {
    test::ServerProcess::Options options;
    options.output.clear();  // the test's own standard output and error
    return options;
  }

 private:
  test::ServerProcess process_;
};

// Runs the program to its end (for start-up failures); returns its exit code.
inline int runSerialKeeperToEnd(const std::string& log_path) {
  test::ServerProcess process;
  if (!process.start(SerialKeeperRunner::programPath(), {log_path},
                     SerialKeeperRunner::options())) {
    return -1;
  }
  int status = process.wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_SERIALKEEPER_TESTING_SERIAL_KEEPER_RUNNER_H_
