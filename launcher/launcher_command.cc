#include "launcher/launcher_command.h"

#include <errno.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/svcmanager/managed_child.h"
#include "platform/svcmanager/service_control.h"
#include "platform/svcmanager/service_registry.h"

namespace Quorvane {

namespace {

// The longest own path the record takes.
constexpr size_t kMaxModulePath = 1023;

// ASCII only, so the locale never changes what counts as a command word.
bool sameWord(const char* word, const char* command) {
  for (; *word != '\0' && *command != '\0'; ++word, ++command) {
    char a = *word;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != *command) return false;
  }
  return *word == '\0' && *command == '\0';
}

// A start parameter is the log path: a path, never a bare word, so that a
// mistyped command ("--help", "stup") cannot start the service.
bool isStartParameter(const char* argument) { return std::strchr(argument, '/') != nullptr; }

int usage(const SvcLauncher& launcher, const char* self) {
  const std::string name = self != nullptr && *self != '\0' ? self : "svcLauncher";
  platform::errLine("usage: " + name + " [setup | delete | LOG-PATH]");
  platform::errLine("  setup     record the service " + launcher.serviceName() +
                    " (a systemd unit in <var root>services/)");
  platform::errLine("  delete    remove that record");
  platform::errLine("  no word   run the service: start " + launcher.program() +
                    " from this program's folder with the log path " + launcher.firstArgument() +
                    ", or LOG-PATH (a path: it holds a \"/\")");
  return 2;
}

}  // namespace

int installService(const std::string& serviceName) {
  platform::ServiceRegistry registry(platform::ServiceRegistry::defaultDirectory());
  if (!registry.open()) {
    platform::errLine("can't open SCM");
    return 1;
  }
  // A path too long to record whole is refused, not cut short.
  const std::string self = platform::selfExecutablePath(kMaxModulePath);
  platform::ServiceConfig config{serviceName, serviceName, self, {}};
  // Started by the service manager, the launcher must find the same roots
  // as the one that recorded it.
  const std::string root = platform::relocationRoot();
  if (!root.empty()) config.environment.push_back("QUORVANE_ROOT=" + root);
  if (self.empty() || !registry.createService(config)) {
    platform::errLine("service entry failed.");
    return 2;
  }
  platform::outLine("\"" + self + "\" entry success.");
  return 0;
}

int removeService(const std::string& serviceName) {
  platform::ServiceRegistry registry(platform::ServiceRegistry::defaultDirectory());
  if (!registry.openForRemoval()) {
    platform::errLine("can't open SCM");
    return 1;
  }
  if (!registry.openService(serviceName)) {
    platform::errLine("can't open service");
    return 2;
  }
  if (!registry.deleteService(serviceName)) {
    platform::errLine("can't delete service");
    return 3;
  }
  platform::outLine("service deleted.");
  return 0;
}

int runLauncherCommand(SvcLauncher& launcher, int argc, char** argv) {
  if (argc >= 2) {
    if (sameWord(argv[1], "delete")) return removeService(launcher.serviceName());
    if (sameWord(argv[1], "setup")) return installService(launcher.serviceName());
    if (!isStartParameter(argv[1])) return usage(launcher, argv[0]);
  }
  std::vector<std::string> startParameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!platform::startServiceDispatcher(launcher.serviceName(), &SvcLauncher::serviceMain,
                                        startParameters)) {
    const int error = errno;
    platform::errLine("StartServiceCtrlDispatcher failed.");
    platform::errLine("[" + std::to_string(error) + "]");
    return 1;
  }
  // The child must be gone before the process ends.
  launcher.joinRun();
  // 0 after a stop; a program that ended by itself passes its code on, so
  // a supervisor sees the failure.
  return static_cast<int>(launcher.status().win32ExitCode);
}

}  // namespace Quorvane
