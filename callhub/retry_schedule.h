#ifndef QUORVANE_CALLHUB_RETRY_SCHEDULE_H_
#define QUORVANE_CALLHUB_RETRY_SCHEDULE_H_

#include <chrono>

namespace Quorvane {

// Paces the retries of one step that failed: pauses that start at `first`
// and double up to `longest`, for as long as `total` has not passed since
// the schedule was made (at the first failure).
//
// Thread-safety: one object, one thread; the pause sleeps that thread only.
class RetrySchedule {
 public:
  struct Limits {
    std::chrono::milliseconds first{500};
    std::chrono::milliseconds longest{30000};
    std::chrono::milliseconds total{600000};
  };

  explicit RetrySchedule(const Limits& limits);

  // The pause that pauseBeforeRetry() would sleep next.
  std::chrono::milliseconds nextPause() const { return next_; }
  // Sleeps the next pause and returns true; once `total` has passed,
  // returns false at once: the step is given up.
  bool pauseBeforeRetry();

 private:
  Limits limits_;
  std::chrono::steady_clock::time_point begin_;
  std::chrono::milliseconds next_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CALLHUB_RETRY_SCHEDULE_H_
