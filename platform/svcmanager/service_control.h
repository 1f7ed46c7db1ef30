#ifndef QUORVANE_PLATFORM_SVCMANAGER_SERVICE_CONTROL_H_
#define QUORVANE_PLATFORM_SVCMANAGER_SERVICE_CONTROL_H_

#include <string>
#include <vector>

namespace Quorvane {
namespace platform {

// Running one program as a service: a dispatcher that calls the service's
// entry point in a thread of its own and turns the signals the process gets
// into controls for the service's control handler:
//   SIGTERM, SIGINT  stop (1)        SIGUSR1  pause (2)
//   SIGUSR2          continue (3)    SIGHUP   interrogate (4)
// Status reports are written to the error stream, one line each; the
// dispatcher ignores SIGPIPE, so a report to a stream nobody reads any
// more is a lost line (children started with ManagedChild get the default
// handling back).

enum ServiceState : unsigned {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
  kServiceContinuePending = 5,
  kServicePausePending = 6,
  kServicePaused = 7,
};

enum ServiceControl : unsigned {
  kControlStop = 1,
  kControlPause = 2,
  kControlContinue = 3,
  kControlInterrogate = 4,
};

struct ServiceStatus {
  unsigned serviceType = 0;
  unsigned currentState = 0;
  unsigned controlsAccepted = 0;
  unsigned win32ExitCode = 0;
  unsigned serviceSpecificExitCode = 0;
  unsigned checkPoint = 0;
  unsigned waitHint = 0;
};

using ServiceMain = void (*)(int argc, char** argv);
using ServiceControlHandler = void (*)(unsigned control);
using ServiceStatusHandle = int;  // 0: none

// Runs the service name: blocks the control signals in the calling thread
// (call it before any other thread exists, so all of them inherit the
// block), calls entry in a new thread with argv[0] the service name and
// then start_arguments, and delivers controls to the handler that entry
// registers. Returns true once the service has reported the stopped state
// (or entry has ended without registering a handler) and entry's thread
// has ended. The control signals stay blocked afterwards, so a late one
// cannot end the process while the service winds down. False with errno
// set when the dispatcher cannot start (one runs already, or the signals
// or the thread cannot be set up). Call from the main thread only.
bool startServiceDispatcher(const std::string& name, ServiceMain entry,
                            const std::vector<std::string>& start_arguments);

// Registers the control handler of the service being dispatched. 0 with
// errno set when no dispatcher runs that service. Thread-safe.
ServiceStatusHandle registerServiceCtrlHandler(const std::string& name,
                                               ServiceControlHandler handler);

// Reports status: one line to the error stream; the stopped state ends the
// dispatcher once the current control has been handled. False with errno
// set for an unknown handle. Thread-safe.
bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// The status line for the service name.
std::string formatServiceStatus(const std::string& name, const ServiceStatus& status);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_SVCMANAGER_SERVICE_CONTROL_H_
