/*
 * Runs a deadline on a second thread and fires a cancel token if the deadline passes before the
 * owner disarms it. start() raises active_ and launches the watch thread, which sleeps on a
 * condition variable; stop() lowers the flag, wakes the thread and joins it. Both sides decide
 * under the same mutex, so either the stop or the firing comes first. runWatched() wraps the whole
 * sequence around a callable.
 */
#include "procshared/watchdog/timeout_watcher.h"

#include <chrono>
#include <exception>

#include "platform/log.h"
#include "platform/named_object.h"

namespace Quorvane {

namespace {
platform::ObjectNameCounter g_names("TIMEOUTMTX");
}  // namespace

TimeoutWatcher::TimeoutWatcher(int seconds, platform::CancelToken* target)
    : active_(false),
      timed_out_(false),
      seconds_(seconds < 0 ? 0 : seconds),
      target_(target),
      mutex_name_(g_names.next()) {}

TimeoutWatcher::~TimeoutWatcher() { stop(); }

int TimeoutWatcher::start() {
  if (target_ == nullptr) {
    platform::errLine("target thread not set");
    return -1;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (watch_thread_.joinable()) return 0;  // already started once
  // Set under the lock before the thread exists: the new thread blocks on mu_ until start()
  // returns, so it cannot read a stale false and give up.
  active_ = true;
  timed_out_ = false;
  watch_thread_ = std::thread(&TimeoutWatcher::watchThrFunc, this);
  return 0;
}

int TimeoutWatcher::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    active_ = false;
  }
  // The lock is released before the join because the watch thread needs mu_ to leave its wait;
  // joining with it held would deadlock.
  wake_.notify_all();
  if (watch_thread_.joinable() && watch_thread_.get_id() != std::this_thread::get_id()) {
    watch_thread_.join();
  }
  return 0;
}

bool TimeoutWatcher::isTimedOut() const {
  std::lock_guard<std::mutex> lock(mu_);
  return timed_out_;
}

void TimeoutWatcher::watchThrFunc(TimeoutWatcher* self) {
  // 64-bit milliseconds: seconds * 1000 overflows an int past ~24 days.
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(self->seconds_) * 1000);
  std::unique_lock<std::mutex> lock(self->mu_);
  if (limit.count() > 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The predicate covers spurious wakeups and a stop() that came before the wait began.
    self->wake_.wait_until(lock, deadline, [self] { return !self->active_; });
  }
  if (!self->active_) return;  // stopped before the limit
  platform::errLine("### pthread cancel call!! ###");
  if (self->target_->fire()) {
    self->timed_out_ = true;
  } else {
    // The worker committed its answer first: it delivers, not we.
    platform::errLine("thread cancel error...");
  }
  self->active_ = false;
}

WatchedRun runWatched(int seconds, const std::function<void()>& body) {
  platform::CancelToken token;
  std::thread worker;
  try {
    worker = std::thread([&token, &body] {
      platform::CancelToken::Scope scope(&token);
      body();
    });
  } catch (const std::exception&) {  // std::system_error, std::bad_alloc
    return WatchedRun::kNotStarted;
  }
  TimeoutWatcher watcher(seconds, &token);
  watcher.start();
  // A fired token does not end this wait: join() returns only once body has unwound, which may be
  // later than the limit.
  worker.join();
  watcher.stop();
  return watcher.isTimedOut() ? WatchedRun::kTimedOut : WatchedRun::kFinished;
}

}  // namespace Quorvane
