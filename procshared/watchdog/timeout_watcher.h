#ifndef QUORVANE_PROCSHARED_WATCHDOG_TIMEOUT_WATCHER_H_
#define QUORVANE_PROCSHARED_WATCHDOG_TIMEOUT_WATCHER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cancel.h"

namespace Quorvane {

// Watchdog of one worker thread: sleeps the given number of seconds on a
// watch thread of its own and, unless stopped before, fires the worker's
// cancel token and records the timeout. The worker is never killed: its
// blocking platform calls fail at once and it unwinds normally.
//
// A worker that writes its answer to its client itself calls commit() on its
// token first; the watchdog then cannot fire any more ("thread cancel
// error..." is logged and no timeout recorded), so the client gets exactly
// one answer: the worker's, or the owner's Timeout fault.
//
// Use: start the worker (which installs `target` as its token), construct
// the watchdog, start(), wait for the worker, stop(), isTimedOut(). All
// calls come from the owner's thread; the watch thread is internal.
class TimeoutWatcher {
 public:
  // seconds < 0 counts as 0. The token is not owned and must outlive the
  // watchdog's watch thread (that is, until stop() has returned).
  TimeoutWatcher(int seconds, platform::CancelToken* target);
  ~TimeoutWatcher();  // stops and joins the watch thread if still running
  TimeoutWatcher(const TimeoutWatcher&) = delete;
  TimeoutWatcher& operator=(const TimeoutWatcher&) = delete;

  // Arms the watchdog and starts the watch thread: 0; -1 with the line
  // "target thread not set" when no target was given.
  int start();
  // Disarms the watchdog, wakes the watch thread at once and joins it.
  // Always 0; a second call, or one after firing, changes nothing.
  int stop();
  bool isTimedOut() const;

  // Name of this object's "TIMEOUTMTX" slot: the prefix followed by the
  // per-process counter (0..10000, then 0 again).
  const std::string& mutexName() const { return mutex_name_; }

 private:
  static void watchThrFunc(TimeoutWatcher* self);

  bool active_;
  bool timed_out_;
  int seconds_;
  platform::CancelToken* target_;
  std::thread watch_thread_;
  std::string mutex_name_;
  // Orders the fire/stop decision between the watch thread and the owner.
  mutable std::mutex mu_;
  std::condition_variable wake_;
};

// How a watched run ended.
enum class WatchedRun { kNotStarted, kFinished, kTimedOut };

// The whole use above in one call: runs body on a worker thread of its own
// (its cancel token installed) under a watchdog of `seconds`, and waits for
// it. kNotStarted when no thread could be created: body never ran, and the
// caller writes its own line. Call from the owner's thread.
WatchedRun runWatched(int seconds, const std::function<void()>& body);

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_WATCHDOG_TIMEOUT_WATCHER_H_
