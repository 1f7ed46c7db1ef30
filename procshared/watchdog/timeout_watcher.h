#ifndef QUORVANE_PROCSHARED_WATCHDOG_TIMEOUT_WATCHER_H_
#define QUORVANE_PROCSHARED_WATCHDOG_TIMEOUT_WATCHER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/cancel.h"
#include "procshared/watchdog/deadline_timer.h"

namespace Quorvane {

// Watchdog of one worker: once the given number of seconds has passed,
// unless stopped before, the process's deadline thread (DeadlineTimer)
// fires the worker's cancel token and the watchdog records the timeout. The
// worker is never killed: its blocking platform calls fail at once and it
// unwinds normally.
//
// A worker that writes its answer to its client itself calls commit() on its
// token first; the watchdog then cannot fire any more ("thread cancel
// error..." is logged and no timeout recorded), so the client gets exactly
// one answer: the worker's, or the owner's Timeout fault.
//
// Use: construct the watchdog with the worker's token, start(), run the
// worker (which installs `target` as its token), stop(), isTimedOut(). All
// calls come from the owner's thread.
class TimeoutWatcher {
 public:
  // seconds < 0 counts as 0. The token is not owned and must outlive the
  // watchdog's deadline (that is, until stop() has returned).
  TimeoutWatcher(int seconds, platform::CancelToken* target);
  ~TimeoutWatcher();  // stops
  TimeoutWatcher(const TimeoutWatcher&) = delete;
  TimeoutWatcher& operator=(const TimeoutWatcher&) = delete;

  // Arms the watchdog (a limit of 0 fires at once, on the calling thread):
  // 0; -1 with the line "target thread not set" when no target was given,
  // -1 without a line when the deadline thread cannot be started.
  int start();
  // Disarms the watchdog; once it returns the token is not touched any
  // more. Always 0; a second call, or one after firing, changes nothing.
  int stop();
  bool isTimedOut() const;

  // Name of this object's "TIMEOUTMTX" slot: the prefix followed by the
  // per-process counter (0..10000, then 0 again).
  const std::string& mutexName() const { return mutex_name_; }

 private:
  void fire();  // on the deadline thread

  bool timed_out_;
  int seconds_;
  platform::CancelToken* target_;
  DeadlineTimer::Id deadline_;  // 0 while not armed
  bool started_at_once_;        // a limit of 0 fired in start()
  std::string mutex_name_;
  mutable std::mutex mu_;  // guards timed_out_ against the deadline thread
};

// How a watched run ended.
enum class WatchedRun { kNotStarted, kFinished, kTimedOut };

// The whole use above in one call: runs body on the calling thread, a
// cancel token of its own installed for it, under a watchdog of `seconds`.
// When the deadline passes, body's blocking platform calls fail at once, so
// it returns promptly and whatever it answers after that is refused by the
// commit step. kNotStarted when the deadline thread could not be started:
// body never ran, and the caller writes its own line.
WatchedRun runWatched(int seconds, const std::function<void()>& body);

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_WATCHDOG_TIMEOUT_WATCHER_H_
