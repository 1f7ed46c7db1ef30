/*
 * Runs one schedule with short real pauses and checks the order of the pauses, the least running
 * time and the refusal at the end.
 */
#include "callhub/retry_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace Quorvane {
namespace {

using std::chrono::milliseconds;

TEST(RetryScheduleTest, PausesDoubleUpToTheLongestAndStopAfterTheTotal) {
  RetrySchedule::Limits limits;
  limits.first = milliseconds(5);
  limits.longest = milliseconds(20);
  limits.total = milliseconds(100);
  RetrySchedule schedule(limits);
  const auto begin = std::chrono::steady_clock::now();
  std::vector<long long> pauses;
  // The bound ends the loop even if the schedule kept returning true.
  while (pauses.size() < 1000) {
    const long long next = schedule.nextPause().count();
    if (!schedule.pauseBeforeRetry()) break;
    pauses.push_back(next);
  }
  // Never given up before the total has passed (a lower bound holds under
  // any load).
  EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(100));
  // The fourth pause begins about 5 + 10 + 20 = 35 ms in, well before the total of 100 ms.
  ASSERT_GE(pauses.size(), 4u);
  EXPECT_EQ((std::vector<long long>{5, 10, 20, 20}),
            std::vector<long long>(pauses.begin(), pauses.begin() + 4));
  EXPECT_FALSE(schedule.pauseBeforeRetry());
}

}  // namespace
}  // namespace Quorvane
