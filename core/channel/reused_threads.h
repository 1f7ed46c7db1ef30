#ifndef QUORVANE_CORE_CHANNEL_REUSED_THREADS_H_
#define QUORVANE_CORE_CHANNEL_REUSED_THREADS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace Quorvane {

// Runs each job at once on a thread of its own, reusing threads that have
// finished their job instead of starting one per job: a connection's
// thread serves the next connection. A job never waits behind another (a
// connection may be held for a call's whole time to live), so when no
// thread is idle a new one starts; threads idle for longer than idle_limit
// end, except the first keep_idle of them.
//
// Thread-safe. The process's pool (process()) is never destroyed, since
// its threads are detached; a pool of one's own must outlive its threads.
class ReusedThreads {
 public:
  static ReusedThreads& process();

  ReusedThreads(std::size_t keep_idle, std::chrono::milliseconds idle_limit);
  ReusedThreads(const ReusedThreads&) = delete;
  ReusedThreads& operator=(const ReusedThreads&) = delete;

  // Starts job; false when no thread was idle and none could be started
  // (job then never runs).
  bool run(std::function<void()> job);

  // Threads alive now, busy or idle (for tests).
  std::size_t threads() const;

 private:
  void work(std::function<void()> job);

  const std::size_t keep_idle_;
  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // each has an idle thread woken for it
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CHANNEL_REUSED_THREADS_H_
