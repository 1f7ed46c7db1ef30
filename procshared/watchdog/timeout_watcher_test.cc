#include "procshared/watchdog/timeout_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cancel.h"

namespace Quorvane {
namespace {

using platform::CancelToken;

TEST(TimeoutWatcherTest, NullTargetIsRefused) {
  TimeoutWatcher w(1, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, w.start());
  EXPECT_EQ("target thread not set\n", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(w.isTimedOut());
  EXPECT_EQ(0, w.stop());
}

TEST(TimeoutWatcherTest, ZeroAndNegativeSecondsFireAtOnce) {
  for (int seconds : {0, -5}) {
    CancelToken token;
    TimeoutWatcher w(seconds, &token);
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, w.start());
    // The owner would now wait for the worker; the token fires promptly.
    const auto t0 = std::chrono::steady_clock::now();
    while (!token.fired() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(0, w.stop());
    EXPECT_EQ("### pthread cancel call!! ###\n", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(token.fired());
    EXPECT_TRUE(w.isTimedOut());
    EXPECT_EQ(0, w.stop());  // after firing: no effect
    EXPECT_TRUE(w.isTimedOut());
  }
}

TEST(TimeoutWatcherTest, StopWakesTheSleepingWatchThreadAtOnce) {
  CancelToken token;
  // A limit far beyond any test: stop must not wait for it.
  TimeoutWatcher w(1000000000, &token);
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, w.start());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, w.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(0, w.stop());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(w.isTimedOut());
  EXPECT_FALSE(token.fired());
}

TEST(TimeoutWatcherTest, CommittedWorkerCannotBeCancelled) {
  CancelToken token;
  ASSERT_TRUE(token.commit());
  TimeoutWatcher w(0, &token);
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, w.start());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  w.stop();
  EXPECT_EQ("### pthread cancel call!! ###\nthread cancel error...\n",
            testing::internal::GetCapturedStderr());
  EXPECT_FALSE(w.isTimedOut());
  EXPECT_FALSE(token.fired());
}

TEST(TimeoutWatcherTest, MutexNamesWrapAfterTenThousand) {
  std::string name;
  for (int i = 0; i < 20002 && name != "TIMEOUTMTX10000"; ++i) {
    TimeoutWatcher w(0, nullptr);
    name = w.mutexName();
  }
  ASSERT_EQ("TIMEOUTMTX10000", name);
  TimeoutWatcher next(0, nullptr);
  EXPECT_EQ("TIMEOUTMTX0", next.mutexName());
  TimeoutWatcher after(0, nullptr);
  EXPECT_EQ("TIMEOUTMTX1", after.mutexName());
}

// One synchronous call as the message driver runs it: the worker waits for
// its peer (a blocking platform call, here bounded by delay_ms), then takes
// the commit step and writes its answer to the client itself; the owner
// writes a Timeout answer when the watchdog fired. The client must get
// exactly one answer whatever the race.
char runOneCall(int seconds, int delay_ms) {
  int client[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client) != 0) return 'E';
  int idle[2];  // never written: the worker's blocking wait
  if (pipe2(idle, O_CLOEXEC) != 0) return 'E';

  // Through runWatched, as the message driver, the call hub and the relay
  // hub run their workers.
  const WatchedRun run = runWatched(seconds, [&] {
    int r = platform::waitFd(idle[0], POLLIN, delay_ms);
    if (r != 0) return;                             // cancelled: unwind, no answer
    if (!CancelToken::current()->commit()) return;  // the watchdog won the race
    (void)!::write(client[1], "W", 1);
  });
  if (run == WatchedRun::kNotStarted) return 'E';
  if (run == WatchedRun::kTimedOut) (void)!::write(client[1], "T", 1);
  ::close(client[1]);

  std::string got;
  char buf[16];
  ssize_t n;
  while ((n = ::read(client[0], buf, sizeof buf)) > 0) got.append(buf, n);
  ::close(client[0]);
  ::close(idle[0]);
  ::close(idle[1]);
  return got.size() == 1 ? got[0] : 'X';
}

void runBatch(int runs, int seconds, int delay_ms, std::atomic<int>* worker_wins,
              std::atomic<int>* timeouts, std::atomic<int>* bad) {
  std::vector<std::thread> owners;
  for (int i = 0; i < runs; ++i) {
    owners.emplace_back([=] {
      char c = runOneCall(seconds, delay_ms);
      if (c == 'W')
        ++*worker_wins;
      else if (c == 'T')
        ++*timeouts;
      else
        ++*bad;
    });
  }
  for (auto& t : owners) t.join();
}

TEST(TimeoutWatcherTest, RacingWorkerAndWatchdogGiveExactlyOneAnswer) {
  std::atomic<int> worker_wins{0}, timeouts{0}, bad{0};
  testing::internal::CaptureStderr();
  // Limit 0 against an immediate answer: the tightest race.
  for (int round = 0; round < 10; ++round) {
    runBatch(30, 0, 0, &worker_wins, &timeouts, &bad);
  }
  // Limit 1 s with answers just before and just after it, run side by side
  // so the whole test stays short.
  for (int delay : {990, 997, 1003, 1010}) {
    runBatch(40, 1, delay, &worker_wins, &timeouts, &bad);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, bad.load());
  EXPECT_EQ(460, worker_wins.load() + timeouts.load());
  EXPECT_GT(timeouts.load(), 0);
}

}  // namespace
}  // namespace Quorvane
