// One launcher build: the four texts come from the build's definitions.
#include "launcher/launcher_command.h"
#include "launcher/svc_launcher.h"

namespace {

Quorvane::SvcLauncher g_launcher(Quorvane::LauncherBuild{
    QUORVANE_LAUNCHER_SERVICE, QUORVANE_LAUNCHER_PROGRAM, QUORVANE_LAUNCHER_LOG_NAME,
    QUORVANE_LAUNCHER_EXTRA});

}  // namespace

int main(int argc, char** argv) { return Quorvane::runLauncherCommand(g_launcher, argc, argv); }
