/*
 * Runs one service at a time around a single Dispatch record, a signalfd and an eventfd.
 * startServiceDispatcher fills the record, starts the entry in a new thread and stays in the
 * calling thread, first waiting for a handler and then polling both descriptors. Code in the entry
 * thread registers the handler, which ends the first wait, and reports its status; a stopped
 * report sets a flag and writes to the eventfd so that the poll returns. Each signal read becomes
 * a handler call in the dispatcher's thread.
 */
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

bool startServiceDispatcher(const std::string& name, ServiceMain entry,
                            const std::vector<std::string>& start_arguments) {
  Dispatch& d = dispatch();
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.active) {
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
  // A signalfd only receives signals that are blocked; otherwise their usual action would be
  // taken. The entry thread is created later and inherits this mask.
  int rc = pthread_sigmask(SIG_BLOCK, &controls, nullptr);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  const int sigFd = ::signalfd(-1, &controls, SFD_CLOEXEC);
  if (sigFd < 0) return false;
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    // close may change errno, so the eventfd error is kept across it.
    int saved = errno;
    ::close(sigFd);
    errno = saved;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.name = name;
    d.active = true;
    d.handler = nullptr;
    d.entry_done = false;
    d.stopped = false;
    d.wake_fd = wake_fd;
  }

  std::vector<std::string> args;
  args.push_back(name);
  args.insert(args.end(), start_arguments.begin(), start_arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once args is complete, since a growing vector would move its strings.
  // For service svc with one argument a, entry gets argc 2 and argv svc, a, null. Both vectors
  // must outlive the entry thread, which the join below ensures.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  std::thread entryThread;
  try {
    entryThread = std::thread([&] {
      entry(static_cast<int>(args.size()), argv.data());
      std::lock_guard<std::mutex> lock(d.mu);
      d.entry_done = true;
      d.cv.notify_all();
      wake(d.wake_fd);
    });
  } catch (const std::system_error& e) {
    // The record was already claimed above, so it is released here to let a later start succeed.
    std::lock_guard<std::mutex> lock(d.mu);
    d.active = false;
    ::close(sigFd);
    ::close(wake_fd);
    errno = e.code().value();
    return false;
  }

  // Controls that arrive before the handler is there wait in the kernel.
  bool serve;
  {
    std::unique_lock<std::mutex> lock(d.mu);
    // An entry that ends without registering a handler also ends this wait; the loop is then
    // skipped.
    d.cv.wait(lock, [&] { return d.handler != nullptr || d.entry_done; });
    serve = d.handler != nullptr;
  }
  while (serve) {
    struct pollfd fds[2] = {{sigFd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      platform::errLine("ServiceDispatcher: poll failed");
      break;
    }
    if (fds[0].revents & POLLIN) {
      struct signalfd_siginfo info;
      // Takes one signal per turn; if more are pending, the next poll returns at once.
      if (::read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        ServiceControlHandler handler;
        {
          std::lock_guard<std::mutex> lock(d.mu);
          // The handler is copied and called without the lock, because it may call
          // setServiceStatus, which takes the same mutex.
          handler = d.handler;
        }
        handler(controlOf(static_cast<int>(info.ssi_signo)));
      }
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      // Reading resets the counter to zero; otherwise every later poll would return immediately.
      ssize_t n = ::read(wake_fd, &count, sizeof count);
      (void)n;
    }
    std::lock_guard<std::mutex> lock(d.mu);
    // Checked after the handler call, so a stop reported from inside the handler ends the loop in
    // the same turn.
    if (d.stopped) break;
  }

  // Joined without holding the lock, which the entry thread needs for its last step.
  entryThread.join();
  std::lock_guard<std::mutex> lock(d.mu);
  // Cleared under the lock before the descriptors close, so a late setServiceStatus is refused and
  // cannot write to a closed wake_fd.
  d.active = false;
  d.handler = nullptr;
  d.wake_fd = -1;
  ::close(sigFd);
  ::close(wake_fd);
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
