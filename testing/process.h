#ifndef QUORVANE_TESTING_PROCESS_H_
#define QUORVANE_TESTING_PROCESS_H_

// Other programs in tests: built server programs started and stopped
// around a test, and outside commands (xmllint, openssl, curl) run to their
// end with their output captured. Children get only standard input, output
// and error, a clear signal mask and default signal actions. Not
// thread-safe, except runCommand() and runShell(), which many threads may
// call at once.

#include <sys/types.h>

#include <string>
#include <vector>

namespace Quorvane {
namespace test {

// One started program: its own process with standard input from
// /dev/null, reaped by stop() or kill() (and by the destructor, with
// SIGTERM).
class ServerProcess {
 public:
  struct Options {
    // "NAME=value" entries added to the inherited environment; each one
    // replaces an inherited entry of the same name.
    std::vector<std::string> env;
    // File that takes standard output and error (created or truncated);
    // "" leaves both to the test's own, "/dev/null" silences them.
    std::string output = "/dev/null";
  };

  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts path with args (argv[0] is path). False when it cannot start.
  bool start(const std::string& path, const std::vector<std::string>& args);
  bool start(const std::string& path, const std::vector<std::string>& args, const Options& options);
  // Waits until something listens on port; false on time-out or when the
  // program ends first (it is reaped then).
  bool waitForPort(int port, int timeout_ms);
  // Sends signal_number and waits for the end: wait(grace_ms).
  int stop(int signal_number = 15, int grace_ms = -1);
  // SIGKILL, then reaps. Returns the wait status, -1 when nothing runs.
  int kill() { return stop(9); }
  // Sends signal_number without waiting (to stop several at once).
  void signal(int signal_number);
  // Waits for the program to end and reaps it; returns the wait status, -1
  // when nothing runs. With grace_ms >= 0 the program is killed when it has
  // not ended by then.
  int wait(int grace_ms = -1);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Gives up the process without stopping it; returns its pid.
  pid_t release();

 private:
  pid_t pid_ = -1;
};

// Starts path with args, standard output and error to /dev/null. Returns
// the pid or -1.
pid_t startProgram(const std::string& path, const std::vector<std::string>& args);
// Sends signal_number (SIGTERM by default), then reaps. Ignores pid <= 0.
// Returns the wait status, -1 for pid <= 0.
int stopProgram(pid_t pid, int signal_number = 15);

// Waits until the process pid (not necessarily a child) has ended; one that
// ended as this process's zombie (an orphan that came to a subreaper) is
// reaped. False when it is still there after timeout_ms.
bool waitProcessGone(pid_t pid, int timeout_ms);

// Runs argv (looked up on PATH when argv[0] has no "/") with input on its
// standard input and waits; returns the exit status (128 + signal when a
// signal ended it, -1 when it could not run) and fills *output with what it
// printed: standard output and error together, or only standard output
// when errors is given for the other.
int runCommand(const std::vector<std::string>& argv, std::string* output,
               const std::string& input = std::string(),
               const std::vector<std::string>& extra_env = {}, std::string* errors = nullptr);

// True when xmllint --noout takes text as well-formed XML.
bool wellFormedByXmllint(const std::string& text);

// Runs a shell command line written by the test itself (never outside
// input); returns its standard output, its exit status in *status (-1 when
// it did not exit normally).
std::string runShell(const std::string& command, int* status = nullptr);

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_PROCESS_H_
