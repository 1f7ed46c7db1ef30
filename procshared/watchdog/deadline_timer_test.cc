#include "procshared/watchdog/deadline_timer.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace Quorvane {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

bool waitFor(const std::atomic<bool>& flag, milliseconds limit = milliseconds(5000)) {
  const auto until = Clock::now() + limit;
  while (!flag.load() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  return flag.load();
}

TEST(DeadlineTimerTest, CallbacksRunInDeadlineOrderWhateverTheOrderOfScheduling) {
  DeadlineTimer& timer = DeadlineTimer::process();
  std::mutex mu;
  std::vector<int> ran;
  std::atomic<bool> last{false};
  // The later deadline first: the earlier one scheduled next must wake the
  // thread sleeping towards it.
  const int delays_ms[] = {300, 20, 150, 0, -50};
  for (int delay : delays_ms) {
    ASSERT_NE(0u, timer.schedule(milliseconds(delay), [&, delay] {
      std::lock_guard<std::mutex> lock(mu);
      ran.push_back(delay);
      if (delay == 300) last = true;
    }));
  }
  ASSERT_TRUE(waitFor(last));
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(5u, ran.size());
  // The two already due may run either way round; the rest in order.
  EXPECT_LE(ran[0], 0);
  EXPECT_LE(ran[1], 0);
  EXPECT_EQ(20, ran[2]);
  EXPECT_EQ(150, ran[3]);
  EXPECT_EQ(300, ran[4]);
}

TEST(DeadlineTimerTest, CancelledBeforeItsDeadlineNeverRuns) {
  DeadlineTimer& timer = DeadlineTimer::process();
  struct Case {
    Clock::duration delay;
  };
  const Case cases[] = {
      {milliseconds(100)}, {std::chrono::seconds(INT_MAX)}, {Clock::duration::max()}};
  for (const Case& c : cases) {
    std::atomic<bool> ran{false};
    const DeadlineTimer::Id id = timer.schedule(c.delay, [&ran] { ran = true; });
    ASSERT_NE(0u, id);
    EXPECT_TRUE(timer.cancel(id));
    EXPECT_FALSE(timer.cancel(id));  // a second time: unknown
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_FALSE(ran.load());
  }
}

TEST(DeadlineTimerTest, CancelWaitsForTheRunningCallback) {
  DeadlineTimer& timer = DeadlineTimer::process();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  const DeadlineTimer::Id id = timer.schedule(milliseconds(0), [&] {
    started = true;
    std::this_thread::sleep_for(milliseconds(200));
    finished = true;
  });
  ASSERT_TRUE(waitFor(started));
  EXPECT_FALSE(timer.cancel(id));
  // What the callback touches may be freed now: it has returned.
  EXPECT_TRUE(finished.load());
}

TEST(DeadlineTimerTest, ManyThreadsScheduleAndCancelAtOnce) {
  DeadlineTimer& timer = DeadlineTimer::process();
  std::atomic<int> ran{0};
  std::atomic<int> cancelled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const DeadlineTimer::Id id =
            timer.schedule(milliseconds((i + t) % 3), [&ran] { ran.fetch_add(1); });
        if (i % 2 == 0 && timer.cancel(id)) cancelled.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const auto until = Clock::now() + milliseconds(5000);
  while (ran.load() + cancelled.load() < 1600 && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Each callback either ran once or was cancelled, never both.
  EXPECT_EQ(1600, ran.load() + cancelled.load());
}

}  // namespace
}  // namespace Quorvane
