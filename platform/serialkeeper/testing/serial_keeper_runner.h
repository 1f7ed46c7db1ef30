#ifndef QUORVANE_PLATFORM_SERIALKEEPER_TESTING_SERIAL_KEEPER_RUNNER_H_
#define QUORVANE_PLATFORM_SERIALKEEPER_TESTING_SERIAL_KEEPER_RUNNER_H_

// Test helper: runs the built serialKeeper (found through
// QUORVANE_TEST_BIN_DIR) as a child process until stopped. The child
// inherits the environment, QUORVANE_ROOT included. Not thread-safe.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/net.h"

namespace Quorvane {
namespace testing_support {

class SerialKeeperRunner {
 public:
  SerialKeeperRunner() = default;
  ~SerialKeeperRunner() { stop(); }
  SerialKeeperRunner(const SerialKeeperRunner&) = delete;
  SerialKeeperRunner& operator=(const SerialKeeperRunner&) = delete;

  static std::string programPath() {
    const char* dir = getenv("QUORVANE_TEST_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/platform/serialkeeper/serialKeeper";
  }

  // Starts the program with log_path as its argument and waits until it
  // accepts connections. False when it ends or does not listen in time.
  bool start(const std::string& log_path) {
    const std::string program = programPath();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      execl(program.c_str(), "serialKeeper", log_path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 400; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      int fd = platform::connectTcp("127.0.0.1", 7107);
      if (fd >= 0) {
        platform::closeSocket(fd);
        return true;
      }
      usleep(25 * 1000);
    }
    return false;
  }

  // Terminates the child (SIGTERM) and reaps it. Returns its wait status.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs the program to its end (for start-up failures); returns its exit code.
inline int runSerialKeeperToEnd(const std::string& log_path) {
  pid_t pid = fork();
  if (pid == 0) {
    const std::string program = SerialKeeperRunner::programPath();
    execl(program.c_str(), "serialKeeper", log_path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_SERIALKEEPER_TESTING_SERIAL_KEEPER_RUNNER_H_
