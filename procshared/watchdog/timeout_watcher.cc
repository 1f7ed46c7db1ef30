#include "procshared/watchdog/timeout_watcher.h"

#include <chrono>

#include "platform/log.h"
#include "platform/named_object.h"

namespace Quorvane {

namespace {
platform::ObjectNameCounter g_names("TIMEOUTMTX");
}  // namespace

TimeoutWatcher::TimeoutWatcher(int seconds, platform::CancelToken* target)
    : timed_out_(false),
      seconds_(seconds < 0 ? 0 : seconds),
      target_(target),
      deadline_(0),
      started_at_once_(false),
      mutex_name_(g_names.next()) {}

TimeoutWatcher::~TimeoutWatcher() { stop(); }

int TimeoutWatcher::start() {
  if (target_ == nullptr) {
    platform::errLine("target thread not set");
    return -1;
  }
  if (deadline_ != 0 || started_at_once_) return 0;  // already started once
  timed_out_ = false;
  if (seconds_ == 0) {
    // No time at all: the worker starts with its token fired, as it would
    // find it a moment later.
    started_at_once_ = true;
    fire();
    return 0;
  }
  // 64-bit milliseconds: seconds * 1000 overflows an int past ~24 days.
  deadline_ = DeadlineTimer::process().schedule(
      std::chrono::milliseconds(static_cast<int64_t>(seconds_) * 1000), [this] { fire(); });
  return deadline_ != 0 ? 0 : -1;
}

int TimeoutWatcher::stop() {
  if (deadline_ != 0) DeadlineTimer::process().cancel(deadline_);
  return 0;
}

bool TimeoutWatcher::isTimedOut() const {
  std::lock_guard<std::mutex> lock(mu_);
  return timed_out_;
}

void TimeoutWatcher::fire() {
  platform::errLine("### pthread cancel call!! ###");
  if (target_->fire()) {
    std::lock_guard<std::mutex> lock(mu_);
    timed_out_ = true;
  } else {
    // The worker committed its answer first: it delivers, not we.
    platform::errLine("thread cancel error...");
  }
}

WatchedRun runWatched(int seconds, const std::function<void()>& body) {
  platform::CancelToken token;
  TimeoutWatcher watcher(seconds, &token);
  if (watcher.start() != 0) return WatchedRun::kNotStarted;
  {
    platform::CancelToken::Scope scope(&token);
    body();
  }
  watcher.stop();
  return watcher.isTimedOut() ? WatchedRun::kTimedOut : WatchedRun::kFinished;
}

}  // namespace Quorvane
