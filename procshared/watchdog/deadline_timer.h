#ifndef QUORVANE_PROCSHARED_WATCHDOG_DEADLINE_TIMER_H_
#define QUORVANE_PROCSHARED_WATCHDOG_DEADLINE_TIMER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace Quorvane {

// Runs callbacks at their deadlines on one thread, so that a process needs
// no thread per watched call: every watchdog of the process shares the
// process's timer (process()), whose thread starts with the first schedule()
// and lives as long as the process. The processes that use it start their
// children with posix_spawn, never fork without exec, so the thread is
// never missing in a process that uses it.
//
// Thread-safe: schedule() and cancel() may be called from any thread, except
// cancel() from a callback of the same timer.
class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;

  // The process's timer (never destroyed, its thread never joined).
  static DeadlineTimer& process();

  DeadlineTimer();
  ~DeadlineTimer();  // only for a timer whose thread never started
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Runs fn on the timer's thread once `delay` has passed (at once for a
  // delay of 0 or less) unless cancelled first. 0 when the thread cannot be
  // started: fn then never runs.
  Id schedule(Clock::duration delay, std::function<void()> fn);
  // Cancels the callback of id. Returns once it cannot run any more: true
  // when it never ran, false when it has run (or was running and has now
  // finished) or id is unknown.
  bool cancel(Id id);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable changed_;  // a new first deadline, or a callback done
  bool started_ = false;
  Id next_id_ = 1;
  Id running_ = 0;  // the callback running now, 0 for none
  std::set<std::pair<Clock::time_point, Id>> order_;
  std::map<Id, std::pair<Clock::time_point, std::function<void()>>> pending_;
};

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_WATCHDOG_DEADLINE_TIMER_H_
