#ifndef QUORVANE_LAUNCHER_LAUNCHER_COMMAND_H_
#define QUORVANE_LAUNCHER_LAUNCHER_COMMAND_H_

#include "launcher/svc_launcher.h"

namespace Quorvane {

// The launcher's command line. A first word "delete" or "setup" (in any
// case) removes or installs the service; no argument, or a path (one that
// holds a "/") as start parameter replacing the default log path, runs it;
// any other word ("--help" too) writes the usage to standard error and
// returns 2, running nothing. Returns the exit code:
// for a run, the exit code of the stopped state it reported last (0 after
// a stop, the managed program's code when it ended by itself).
int runLauncherCommand(SvcLauncher& launcher, int argc, char** argv);

// Records the service with this program's own path; exit code 0, or 1
// when the record store cannot be opened, 2 when the record cannot be made.
int installService(const std::string& serviceName);

// Deletes the service's record; exit code 0, or 1 (store), 2 (no such
// service) or 3 (the record cannot be deleted).
int removeService(const std::string& serviceName);

}  // namespace Quorvane

#endif  // QUORVANE_LAUNCHER_LAUNCHER_COMMAND_H_
