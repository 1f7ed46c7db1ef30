/*
 * Runs one program as the child of a managed service. serviceMain registers controlHandler,
 * reports the service running and starts a thread on run, which launches the program and waits for
 * a named event. A stop control sets that event, and run then terminates the child; a program that
 * ends by itself is reported as a stopped service with its code. mu_ guards the status, the
 * handle, the last error and the first argument, and is released around the hooks. The launcher
 * object must exist before the dispatcher calls serviceMain, since the callbacks find it through
 * instance_.
 */
#include "launcher/svc_launcher.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/common/constants.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/svcmanager/managed_child.h"
#include "platform/svcmanager/named_event.h"

namespace Quorvane {

namespace {

// Own process and shared process bits together, as the service has
// always reported; stop plus pause and continue accepted.
constexpr unsigned kServiceType = 0x30;
constexpr unsigned kControlsAccepted = 3;

}  // namespace

SvcLauncher* SvcLauncher::instance_ = nullptr;

SvcLauncher::SvcLauncher(const LauncherBuild& build)
    : service_name_(build.serviceName),
      program_(build.program),
      first_argument_(platform::varRoot() + "log/" + build.logName),
      extra_argument_(build.extraArgument != nullptr ? build.extraArgument : ""),
      last_error_(0),
      handle_(0) {
  status_.serviceType = kServiceType;
  status_.controlsAccepted = kControlsAccepted;
  instance_ = this;
}

SvcLauncher::~SvcLauncher() {
  // Destroying a joinable thread ends the process, and run still uses the members, so this waits
  // until a stop or the program's end lets run return.
  joinRun();
  if (instance_ == this) instance_ = nullptr;
}

std::string SvcLauncher::serviceName() const { return service_name_; }

std::string SvcLauncher::program() const { return program_; }

std::string SvcLauncher::firstArgument() const {
  std::lock_guard<std::mutex> lock(mu_);
  return first_argument_;
}

std::string SvcLauncher::extraArgument() const { return extra_argument_; }

int SvcLauncher::lastError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_error_;
}

platform::ServiceStatus SvcLauncher::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

int SvcLauncher::init(int argc, char** argv) {
  if (argc >= 2) {
    std::lock_guard<std::mutex> lock(mu_);
    first_argument_ = argv[1];
  }
  return 0;
}

void SvcLauncher::run() {
  // No shell and no quoting: each argument reaches the program whole.
  std::vector<std::string> args = {program_, firstArgument()};
  if (!extra_argument_.empty()) args.push_back(extra_argument_);

  platform::ManagedChild child;
  platform::NamedEvent stopEvent(serviceName());
  const std::string path = platform::besideSelf(program_);
  if (path.empty() || !child.start(path, args)) {
    // The service stays running without its program until it is stopped.
    platform::errLine(std::string(kErrorPrefix) + "SvcLauncher::run: cannot start " +
                      (path.empty() ? program_ : path) + ": " + strerror(errno));
    stopEvent.wait();
    return;
  }
  // The stop event wakes this at once; a program that ends by itself is
  // seen within one check.
  while (!stopEvent.waitFor(kChildCheckMs)) {
    if (!child.ended()) continue;
    // The child has already ended, so no grace time is given; the call yields how it ended.
    const platform::ChildExit how = child.terminate(0);
    platform::errLine(std::string(kErrorPrefix) + "SvcLauncher::run: " + path + " ended " +
                      (how.signalled ? "by signal " : "with exit code ") +
                      std::to_string(how.value));
    reportProgramEnded(how.code());
    return;
  }
  // The stop may already have been reported to the manager by now; joinRun is what makes the
  // process wait for this.
  child.terminate(kTerminateGraceMs);
}

// With nothing done here, pause and continue change only the reported state and the program runs
// on.
void SvcLauncher::pauseContinue(bool) {}

// Uses the same service name as the event in run, which is how the two meet.
void SvcLauncher::stop() { platform::NamedEvent(serviceName()).set(); }

void SvcLauncher::interrogate() {}

void SvcLauncher::otherControl(unsigned) {}

void SvcLauncher::joinRun() {
  if (run_thread_.joinable()) run_thread_.join();
}

void SvcLauncher::reportProgramEnded(int code) {
  std::lock_guard<std::mutex> lock(mu_);
  // A stop that came meanwhile has reported the end already.
  if (status_.currentState != platform::kServiceStopped) {
    reportStoppedLocked(static_cast<unsigned>(code));
  }
}

void SvcLauncher::reportStoppedLocked(unsigned code) {
  status_.currentState = platform::kServiceStopped;
  status_.checkPoint = 0;
  status_.waitHint = 0;
  status_.win32ExitCode = code;
  status_.serviceSpecificExitCode = code;
  reportLocked();
}

// Sends whatever status_ holds now. The caller holds mu_; a failure is kept in last_error_ and
// does not undo the state.
void SvcLauncher::reportLocked() {
  if (!platform::setServiceStatus(handle_, status_)) last_error_ = errno;
}

void SvcLauncher::serviceMain(int argc, char** argv) {
  SvcLauncher* self = instance_;
  // Held until the handle is stored: a control that comes at once waits
  // for it in the handler instead of being reported without one and lost.
  std::unique_lock<std::mutex> lock(self->mu_);
  self->status_.currentState = platform::kServiceStartPending;
  self->status_.win32ExitCode = 0;
  self->status_.serviceSpecificExitCode = 0;
  self->status_.checkPoint = 0;
  self->status_.waitHint = 0;
  const platform::ServiceStatusHandle handle =
      platform::registerServiceCtrlHandler(self->serviceName(), &SvcLauncher::controlHandler);
  // Without a handle no state can be reported, so the run thread is not started.
  if (handle == 0) {
    self->last_error_ = errno;
    return;
  }
  self->handle_ = handle;
  // init locks mu_ itself, and std::mutex cannot be locked twice by one thread. Controls can come
  // in during this gap, hence the check for a stop below.
  lock.unlock();
  const int result = self->init(argc, argv);
  lock.lock();
  self->last_error_ = result;
  if (result != 0) {
    self->reportStoppedLocked(static_cast<unsigned>(result));
    return;
  }
  // A stop that came while starting up: nothing to run any more.
  if (self->status_.currentState == platform::kServiceStopped) return;
  self->status_.currentState = platform::kServiceRunning;
  self->status_.checkPoint = 0;
  self->status_.waitHint = 0;
  self->reportLocked();
  // run asks for firstArgument, which needs mu_, so it gets no further until this function returns
  // and releases the lock.
  self->run_thread_ = std::thread([self] { self->run(); });
}

void SvcLauncher::controlHandler(unsigned control) {
  SvcLauncher* self = instance_;
  std::unique_lock<std::mutex> lock(self->mu_);
  switch (control) {
    case platform::kControlStop:
      // Set before the event wakes run, so that reportProgramEnded finds the stop and leaves its
      // code 0 alone, even if the program itself ended with 3.
      self->status_.win32ExitCode = 0;
      self->status_.currentState = platform::kServiceStopped;
      self->status_.checkPoint = 0;
      self->status_.waitHint = 0;
      lock.unlock();
      self->stop();
      lock.lock();
      break;
    case platform::kControlPause:
      self->status_.currentState = platform::kServicePaused;
      lock.unlock();
      self->pauseContinue(true);
      lock.lock();
      break;
    case platform::kControlContinue:
      self->status_.currentState = platform::kServiceRunning;
      lock.unlock();
      self->pauseContinue(false);
      lock.lock();
      break;
    // Nothing changes here; the report after the switch is the answer.
    case platform::kControlInterrogate:
      lock.unlock();
      self->interrogate();
      lock.lock();
      break;
    default:
      lock.unlock();
      self->otherControl(control);
      lock.lock();
      break;
  }
  self->reportLocked();
}

}  // namespace Quorvane
