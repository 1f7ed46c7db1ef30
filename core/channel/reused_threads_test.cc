#include "core/channel/reused_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace Quorvane {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

template <typename Done>
bool waitUntil(Done done, milliseconds limit = milliseconds(5000)) {
  const auto until = Clock::now() + limit;
  while (!done() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  return done();
}

// A pool of the test's own, kept alive (and reachable) past its idle
// threads, which never end while it keeps them.
ReusedThreads& pool(std::size_t keep_idle, milliseconds idle_limit) {
  static std::vector<std::unique_ptr<ReusedThreads>>* pools =
      new std::vector<std::unique_ptr<ReusedThreads>>;
  pools->emplace_back(new ReusedThreads(keep_idle, idle_limit));
  return *pools->back();
}

TEST(ReusedThreadsTest, JobsOneAfterTheOtherShareOneThread) {
  ReusedThreads& threads = pool(4, milliseconds(60000));
  std::mutex mu;
  std::set<std::thread::id> seen;
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(threads.run([&] {
      {
        std::lock_guard<std::mutex> lock(mu);
        seen.insert(std::this_thread::get_id());
      }
      done.fetch_add(1);
    }));
    // The job has returned; its thread is idle again a moment later.
    ASSERT_TRUE(waitUntil([&] { return done.load() == i + 1; }));
    std::this_thread::sleep_for(milliseconds(2));
  }
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_LE(seen.size(), 2u);
  EXPECT_LE(threads.threads(), 2u);
}

TEST(ReusedThreadsTest, HeldJobsNeverKeepANewOneWaiting) {
  // Connections held for a long call: each new job must start at once.
  ReusedThreads& threads = pool(2, milliseconds(60000));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0};
  std::atomic<int> finished{0};
  const int kHeld = 64;
  for (int i = 0; i < kHeld; ++i) {
    ASSERT_TRUE(threads.run([&] {
      running.fetch_add(1);
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return release; });
      }
      finished.fetch_add(1);
    }));
  }
  EXPECT_TRUE(waitUntil([&] { return running.load() == kHeld; }));
  EXPECT_EQ(static_cast<size_t>(kHeld), threads.threads());
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // The jobs use this frame's variables: they end before it does.
  EXPECT_TRUE(waitUntil([&] { return finished.load() == kHeld; }));
}

TEST(ReusedThreadsTest, IdleThreadsBeyondTheKeptOnesEnd) {
  ReusedThreads& threads = pool(1, milliseconds(50));
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(threads.run([&] {
      while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
      finished.fetch_add(1);
    }));
  }
  EXPECT_EQ(5u, threads.threads());
  release = true;
  ASSERT_TRUE(waitUntil([&] { return finished.load() == 5; }));
  EXPECT_TRUE(waitUntil([&] { return threads.threads() == 1; }));
  // The one kept serves the next job.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(threads.run([&] { ran = true; }));
  EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
  EXPECT_EQ(1u, threads.threads());
}

}  // namespace
}  // namespace Quorvane
