#include "procshared/startup/process_startup.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "core/common/constants.h"
#include "core/keeperclient/srv_conf_attr_handler.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/resource_limit.h"
#include "platform/unique_fd.h"

namespace Quorvane {

namespace {

// Writes one printf-style message straight into the log file.
void logText(const platform::UniqueFd& fd, const std::string& text) {
  platform::writeAll(fd.get(), text);
}

// Standard output and error sent into the log file and given back.
class Redirection {
 public:
  ~Redirection() { restore(); }

  // The two failure texts are the caller's to write.
  bool redirectOut(const platform::UniqueFd& log_fd) {
    std::fflush(stdout);
    saved_out_ = platform::duplicateFd(STDOUT_FILENO);
    return platform::duplicateOnto(log_fd.get(), STDOUT_FILENO);
  }
  bool redirectErr(const platform::UniqueFd& log_fd) {
    std::fflush(stderr);
    saved_err_ = platform::duplicateFd(STDERR_FILENO);
    if (!platform::duplicateOnto(log_fd.get(), STDERR_FILENO)) return false;
    // Each line reaches the file at once, so a terminated process loses none.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
  }
  void restore() {
    std::fflush(stdout);
    std::fflush(stderr);
    giveBack(&saved_out_, STDOUT_FILENO);
    giveBack(&saved_err_, STDERR_FILENO);
  }

 private:
  static void giveBack(platform::UniqueFd* saved, int target) {
    if (!saved->valid()) return;
    platform::duplicateOnto(saved->get(), target);
    saved->reset();
  }

  platform::UniqueFd saved_out_;
  platform::UniqueFd saved_err_;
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
  platform::UniqueFd fd = platform::openLogFile(log_path);
  if (!fd.valid()) return 1;
  // Past the soft limit of 1,024 a few hundred held calls would starve the
  // process of descriptors.
  platform::raiseDescriptorLimit();
  if (argc < 2) {
    char line[64];
    std::snprintf(line, sizeof line, "invalid initial argument. argc=(%d)\n", argc);
    logText(fd, line);
    logText(fd, "exit.\n");
    return 1;
  }
  Redirection redirection;
  if (!redirection.redirectOut(fd)) {
    logText(fd, "_dup2 to stdout failed.\n");
    logText(fd, "exit.\n");
    redirection.restore();
    return 1;
  }
  if (!redirection.redirectErr(fd)) {
    logText(fd, "_dup2 to stderr failed.\n");
    logText(fd, "exit.\n");
    redirection.restore();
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
