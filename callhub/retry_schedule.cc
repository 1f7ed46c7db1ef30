/*
 * Doubles a capped pause after each sleep; the total is checked before sleeping, so the last pause
 * may end beyond it.
 */
#include "callhub/retry_schedule.h"

#include <algorithm>
#include <thread>

namespace Quorvane {

RetrySchedule::RetrySchedule(const Limits& limits)
    : limits_(limits), begin_(std::chrono::steady_clock::now()), next_(limits.first) {}

bool RetrySchedule::pauseBeforeRetry() {
  if (std::chrono::steady_clock::now() - begin_ >= limits_.total) return false;
  std::this_thread::sleep_for(next_);
  next_ = std::min(next_ * 2, limits_.longest);
  return true;
}

}  // namespace Quorvane
