#include "procshared/watchdog/deadline_timer.h"

#include "platform/thread.h"

namespace Quorvane {

DeadlineTimer& DeadlineTimer::process() {
  // Leaked on purpose: the thread may still wait on it while the process
  // runs its static destructors.
  static DeadlineTimer* timer = new DeadlineTimer;
  return *timer;
}

DeadlineTimer::DeadlineTimer() = default;
DeadlineTimer::~DeadlineTimer() = default;

DeadlineTimer::Id DeadlineTimer::schedule(Clock::duration delay, std::function<void()> fn) {
  const Clock::time_point now = Clock::now();
  // Far limits (a ttl of years) stay far without overflowing the clock.
  const Clock::duration kFar = std::chrono::hours(24 * 365 * 100);
  const Clock::time_point at = now + (delay > kFar ? kFar : delay);
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_) {
    if (!platform::startDetachedThread([this] { run(); })) return 0;
    started_ = true;
  }
  const Id id = next_id_++;
  const bool first = order_.empty() || at < order_.begin()->first;
  order_.emplace(at, id);
  pending_.emplace(id, std::make_pair(at, std::move(fn)));
  if (first) changed_.notify_all();
  return id;
}

bool DeadlineTimer::cancel(Id id) {
  std::unique_lock<std::mutex> lock(mu_);
  auto it = pending_.find(id);
  if (it != pending_.end()) {
    order_.erase({it->second.first, id});
    pending_.erase(it);
    return true;
  }
  // Running now: its caller may free what it touches once we return.
  changed_.wait(lock, [this, id] { return running_ != id; });
  return false;
}

void DeadlineTimer::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (order_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto first = *order_.begin();
    if (Clock::now() < first.first) {
      changed_.wait_until(lock, first.first);
      continue;
    }
    order_.erase(order_.begin());
    auto it = pending_.find(first.second);
    std::function<void()> fn = std::move(it->second.second);
    pending_.erase(it);
    running_ = first.second;
    lock.unlock();
    fn();
    lock.lock();
    running_ = 0;
    changed_.notify_all();
  }
}

}  // namespace Quorvane
