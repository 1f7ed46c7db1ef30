#ifndef QUORVANE_PROCSHARED_STARTUP_PROCESS_STARTUP_H_
#define QUORVANE_PROCSHARED_STARTUP_PROCESS_STARTUP_H_

#include <functional>
#include <string>

namespace Quorvane {

// Start-up of a server process, shared by every program's main:
//
//   int main(int argc, char** argv) {
//     return runServerProcess("frontHub", argc, [] { FrontHub hub; hub.run(); });
//   }
//
// finds the log file (asking settingsKeeper for "/server_conf/log/path=?",
// else "<var root>log/<name>"), opens it for appending, raises the soft
// descriptor limit to the hard one, checks that there is an argument, sends standard output and
// error into it (unbuffered), runs the listener and restores the streams. A start-up exception is
// logged and ends the process with exit code 1.

// The log file of log_name: the answered directory (a "/" added when it
// lacks one) followed by log_name and ".log", or the fallback file.
std::string serverLogPath(const std::string& log_name);

// Everything after the log path is known (settingsKeeper finds its own):
// returns the process exit code. `who` names the program in the line that
// logs a start-up exception.
int runWithLogFile(const std::string& log_path, const std::string& who, int argc,
                   const std::function<void()>& listener);

int runServerProcess(const std::string& log_name, int argc, const std::function<void()>& listener);

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_STARTUP_PROCESS_STARTUP_H_
