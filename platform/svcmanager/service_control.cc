#include "platform/svcmanager/service_control.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/log.h"
#include "platform/unique_fd.h"

namespace Quorvane {
namespace platform {

namespace {

// The one service being dispatched; handle 1 names it.
struct Dispatch {
  // Guards the data below. cv announces handler and entry_done; stopped reaches the polling loop
  // through wake_fd instead.
  std::mutex mu;
  std::condition_variable cv;
  std::string name;
  bool active = false;
  ServiceControlHandler handler = nullptr;
  bool entry_done = false;
  bool stopped = false;
  int wake_fd = -1;
};

Dispatch& dispatch() {
  static auto* d = new Dispatch();
  return *d;
}

constexpr ServiceStatusHandle kHandle = 1;

const char* stateName(unsigned state) {
  switch (state) {
    case kServiceStopped:
      return "stopped";
    case kServiceStartPending:
      return "start-pending";
    case kServiceStopPending:
      return "stop-pending";
    case kServiceRunning:
      return "running";
    case kServiceContinuePending:
      return "continue-pending";
    case kServicePausePending:
      return "pause-pending";
    case kServicePaused:
      return "paused";
    default:
      return "unknown";
  }
}

unsigned controlOf(int signo) {
  switch (signo) {
    case SIGTERM:
    case SIGINT:
      return kControlStop;
    case SIGUSR1:
      return kControlPause;
    case SIGUSR2:
      return kControlContinue;
    default:
      return kControlInterrogate;  // SIGHUP
  }
}

void wake(int fd) {
  uint64_t one = 1;
  ssize_t n = ::write(fd, &one, sizeof one);
  (void)n;  // an eventfd counter this small never fills
}

}  // namespace

// For a service demo with currentState 4 and all else zero this gives "ServiceStatus: demo
// state=running(4) type=0x0 controls=0 exit=0 specific=0 checkpoint=0 wait=0". The name is added
// outside the fixed buffer, so its length does not matter.
std::string formatServiceStatus(const std::string& name, const ServiceStatus& s) {
  char numbers[200];
  std::snprintf(numbers, sizeof numbers,
                "(%u) type=0x%x controls=%u exit=%u specific=%u checkpoint=%u wait=%u",
                s.currentState, s.serviceType, s.controlsAccepted, s.win32ExitCode,
                s.serviceSpecificExitCode, s.checkPoint, s.waitHint);
  return "ServiceStatus: " + name + " state=" + stateName(s.currentState) + numbers;
}

namespace {

// One run of the dispatcher on the main thread: set-up (signals, the
// entry's thread), serving controls until the service has stopped, and
// tear-down. Not thread-safe; the shared state is Dispatch's, under its
// mutex.
class DispatcherRun {
 public:
  DispatcherRun(const std::string& name, ServiceMain entry,
                const std::vector<std::string>& start_arguments)
      : d_(dispatch()), name_(name), entry_(entry) {
    args_.push_back(name);
    args_.insert(args_.end(), start_arguments.begin(), start_arguments.end());
    for (std::string& a : args_) argv_.push_back(&a[0]);
    argv_.push_back(nullptr);
  }

  // Takes the control signals and starts the entry's thread. False with
  // errno set when the dispatcher cannot start; nothing is left to undo.
  bool setUp() {
    if (!openControls()) return false;
    try {
      entry_thread_ = std::thread([this] { runEntry(); });
    } catch (const std::system_error& e) {
      std::lock_guard<std::mutex> lock(d_.mu);
      d_.active = false;
      signals_.reset();
      wake_.reset();
      errno = e.code().value();
      return false;
    }
    return true;
  }

  // Hands each control to the service's handler until the service reports
  // the stopped state; nothing when entry ends without a handler.
  void serve() {
    // Controls that arrive before the handler is there wait in the kernel.
    {
      std::unique_lock<std::mutex> lock(d_.mu);
      d_.cv.wait(lock, [&] { return d_.handler != nullptr || d_.entry_done; });
      if (d_.handler == nullptr) return;
    }
    while (serveOnce()) {
    }
  }

  // Waits for the entry's thread and frees the dispatcher for another run.
  void tearDown() {
    entry_thread_.join();
    std::lock_guard<std::mutex> lock(d_.mu);
    d_.active = false;
    d_.handler = nullptr;
    d_.wake_fd = -1;
    signals_.reset();
    wake_.reset();
  }

 private:
  // Ignores SIGPIPE, blocks the control signals and opens the descriptors
  // that tell of a control and of a change; marks the dispatch active.
  bool openControls() {
    {
      std::lock_guard<std::mutex> lock(d_.mu);
      if (d_.active) {
        errno = EBUSY;
        return false;
      }
    }
    // A status line to an error stream whose reader has gone must fail as a
    // lost line, not end the process before it has ended its child.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return false;
    sigset_t controls;
    sigemptyset(&controls);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&controls, s);
    int rc = pthread_sigmask(SIG_BLOCK, &controls, nullptr);
    if (rc != 0) {
      errno = rc;
      return false;
    }
    signals_.reset(::signalfd(-1, &controls, SFD_CLOEXEC));
    if (!signals_.valid()) return false;
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) {
      int saved = errno;
      signals_.reset();
      errno = saved;
      return false;
    }
    std::lock_guard<std::mutex> lock(d_.mu);
    d_.name = name_;
    d_.active = true;
    d_.handler = nullptr;
    d_.entry_done = false;
    d_.stopped = false;
    d_.wake_fd = wake_.get();
    return true;
  }

  void runEntry() {
    entry_(static_cast<int>(args_.size()), argv_.data());
    std::lock_guard<std::mutex> lock(d_.mu);
    d_.entry_done = true;
    d_.cv.notify_all();
    wake(d_.wake_fd);
  }

  // Waits for a control or a change and handles it. False once the
  // service has stopped or the wait failed.
  bool serveOnce() {
    struct pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) return true;
      platform::errLine("ServiceDispatcher: poll failed");
      return false;
    }
    if (fds[0].revents & POLLIN) deliverControl();
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      ssize_t n = ::read(wake_.get(), &count, sizeof count);
      (void)n;
    }
    std::lock_guard<std::mutex> lock(d_.mu);
    return !d_.stopped;
  }

  void deliverControl() {
    struct signalfd_siginfo info;
    if (::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    ServiceControlHandler handler;
    {
      std::lock_guard<std::mutex> lock(d_.mu);
      handler = d_.handler;
    }
    handler(controlOf(static_cast<int>(info.ssi_signo)));
  }

  Dispatch& d_;
  const std::string name_;
  const ServiceMain entry_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  UniqueFd signals_;
  UniqueFd wake_;
  std::thread entry_thread_;
};

}  // namespace

bool startServiceDispatcher(const std::string& name, ServiceMain entry,
                            const std::vector<std::string>& start_arguments) {
  DispatcherRun run(name, entry, start_arguments);
  if (!run.setUp()) return false;
  run.serve();
  run.tearDown();
  return true;
}

ServiceStatusHandle registerServiceCtrlHandler(const std::string& name,
                                               ServiceControlHandler handler) {
  Dispatch& d = dispatch();
  std::lock_guard<std::mutex> lock(d.mu);
  // A handler is accepted only while a dispatcher is active under exactly this name.
  if (!d.active || d.name != name || handler == nullptr) {
    errno = ENOENT;
    return 0;
  }
  d.handler = handler;
  d.cv.notify_all();
  return kHandle;
}

bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  Dispatch& d = dispatch();
  std::lock_guard<std::mutex> lock(d.mu);
  if (handle != kHandle || !d.active) {
    errno = EINVAL;
    return false;
  }
  // Written under the lock, so reports from several threads come out one after another.
  platform::errLine(formatServiceStatus(d.name, status));
  if (status.currentState == kServiceStopped) {
    d.stopped = true;
    wake(d.wake_fd);
  }
  return true;
}

}  // namespace platform
}  // namespace Quorvane
