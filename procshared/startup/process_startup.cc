#include "procshared/startup/process_startup.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "core/common/constants.h"
#include "core/keeperclient/srv_conf_attr_handler.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/resource_limit.h"

namespace Quorvane {

namespace {

// Writes one printf-style message straight into the log file.
void logText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Standard output and error sent into the log file and given back.
class Redirection {
 public:
  Redirection() : saved_out_(-1), saved_err_(-1) {}
  ~Redirection() { restore(); }

  // The two failure texts are the caller's to write.
  bool redirectOut(int log_fd) {
    std::fflush(stdout);
    saved_out_ = ::dup(STDOUT_FILENO);
    return ::dup2(log_fd, STDOUT_FILENO) >= 0;
  }
  bool redirectErr(int log_fd) {
    std::fflush(stderr);
    saved_err_ = ::dup(STDERR_FILENO);
    if (::dup2(log_fd, STDERR_FILENO) < 0) return false;
    // Each line reaches the file at once, so a terminated process loses none.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
  }
  void restore() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_out_ >= 0) {
      ::dup2(saved_out_, STDOUT_FILENO);
      ::close(saved_out_);
      saved_out_ = -1;
    }
    if (saved_err_ >= 0) {
      ::dup2(saved_err_, STDERR_FILENO);
      ::close(saved_err_);
      saved_err_ = -1;
    }
  }

 private:
  int saved_out_;
  int saved_err_;
};

}  // namespace

std::string serverLogPath(const std::string& log_name) {
  std::vector<std::string> values;
  int result;
  {
    SrvConfAttrHandler settings;
    result = settings.queryXml(std::string(kServerConfRoot) + "/log/path=?", values);
  }
  if (result < 0 || values.empty()) {
    return platform::varRoot() + "log/" + log_name;
  }
  std::string dir = values[0];
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + log_name + ".log";
}

int runWithLogFile(const std::string& log_path, const std::string& who, int argc,
                   const std::function<void()>& listener) {
  // Appended to: a restart keeps the lines that explain why it was needed.
  int fd = platform::openLogFile(log_path);
  if (fd < 0) return 1;
  // Past the soft limit of 1,024 a few hundred held calls would starve the
  // process of descriptors.
  platform::raiseDescriptorLimit();
  if (argc < 2) {
    char line[64];
    std::snprintf(line, sizeof line, "invalid initial argument. argc=(%d)\n", argc);
    logText(fd, line);
    logText(fd, "exit.\n");
    ::close(fd);
    return 1;
  }
  Redirection redirection;
  if (!redirection.redirectOut(fd)) {
    logText(fd, "_dup2 to stdout failed.\n");
    logText(fd, "exit.\n");
    redirection.restore();
    ::close(fd);
    return 1;
  }
  if (!redirection.redirectErr(fd)) {
    logText(fd, "_dup2 to stderr failed.\n");
    logText(fd, "exit.\n");
    redirection.restore();
    ::close(fd);
    return 1;
  }
  int code = 0;
  try {
    listener();
  } catch (const std::exception& e) {
    platform::errLine(std::string(kErrorPrefix) + who + "::main: start-up failed: " + e.what());
    code = 1;
  } catch (...) {
    platform::errLine(std::string(kErrorPrefix) + who + "::main: start-up failed");
    code = 1;
  }
  redirection.restore();
  ::close(fd);
  return code;
}

int runServerProcess(const std::string& log_name, int argc, const std::function<void()>& listener) {
  std::string path;
  try {
    path = serverLogPath(log_name);
  } catch (const std::exception& e) {
    platform::errLine(std::string(kErrorPrefix) + log_name +
                      "::main: start-up failed: " + e.what());
    return 1;
  }
  return runWithLogFile(path, log_name, argc, listener);
}

}  // namespace Quorvane
