// settingsKeeper: the settings keeper process. It loads server.conf before
// anything else and takes its own log directory from it.

#include <exception>
#include <memory>
#include <string>

#include "core/common/constants.h"
#include "keepers/settings_keeper.h"
#include "platform/log.h"
#include "platform/termination.h"
#include "procshared/startup/process_startup.h"

int main(int argc, char** argv) {
  (void)argv;
  std::unique_ptr<Quorvane::SettingsKeeper> keeper;
  try {
    keeper.reset(new Quorvane::SettingsKeeper());
  } catch (const std::exception& e) {
    Quorvane::platform::errLine(std::string(Quorvane::kErrorPrefix) +
                                "settingsKeeper::main: start-up failed: " + e.what());
    return 1;
  }
  if (keeper->server().cache().isOwner()) {
    Quorvane::platform::removeOnTermination(keeper->server().cache().memoryPath());
  }
  return Quorvane::runWithLogFile(keeper->getLogPath() + "settingsKeeper.log", "settingsKeeper",
                                  argc, [&] { keeper->run(); });
}
