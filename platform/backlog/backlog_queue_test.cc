/*
 * Tests BacklogQueue with a Receiver as its delivery callback. The usual path is to open a
 * journal, start the queue, add ids, wait until pendingCount() falls to 0 and then compare what
 * the Receiver recorded. The callback holds a reference to the Receiver and runs on the queue's
 * threads, so each test declares the Receiver before the queue and thus destroys it later. The
 * restart test opens one journal with three queues in turn.
 */
#include "platform/backlog/backlog_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_root.h"
#include "platform/testing/wait.h"


namespace Quorvane {
namespace {

using std::chrono::milliseconds;
using testing::waitUntil;

// Records each attempt, and separately those it accepted. mu_ guards both vectors, because several
// delivery threads may call deliver() while the test reads. up is atomic since tests flip it while
// a queue is running; delay_ms is plain and has to be set before deliveries start.
class Receiver {
 public:
  DeliveryResult deliver(const std::string& id) {
    // Sleeps before taking the lock. Under the lock, parallel deliveries would queue up behind
    // each other and the parallel test would measure the Receiver instead of the queue.
    if (delay_ms > 0) std::this_thread::sleep_for(milliseconds(delay_ms));
    std::lock_guard<std::mutex> lock(mu_);
    // Noted before up is checked, so refused attempts count too.
    attempts.push_back(id);
    if (!up) return DeliveryResult::kNotDelivered;
    delivered.push_back(id);
    return DeliveryResult::kDelivered;
  }
  std::vector<std::string> deliveredCopy() {
    std::lock_guard<std::mutex> lock(mu_);
    return delivered;
  }
  size_t attemptCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return attempts.size();
  }
  std::atomic<bool> up{true};
  int delay_ms = 0;
  std::mutex mu_;
  std::vector<std::string> attempts;
  std::vector<std::string> delivered;
};

// A test that reopens a journal calls this once and keeps the path.
std::string journalPath() {
  return testing::makeTempDir("backlog_queue_") + "/q.journal";
}

TEST(BacklogQueueTest, OneDeliveryThreadKeepsArrivalOrder) {
  Receiver receiver;
  BacklogQueue::Options options;
  options.parallel = 1;
  BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); }, options);
  ASSERT_TRUE(queue.open(journalPath()));
  // All 50 ids are waiting before start(), so the single thread works through a real backlog in
  // order.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(queue.add("id" + std::to_string(i)));
  queue.start();
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 10000));
  std::vector<std::string> delivered = receiver.deliveredCopy();
  ASSERT_EQ(50u, delivered.size());
  for (int i = 0; i < 50; ++i) EXPECT_EQ("id" + std::to_string(i), delivered[i]);
}

TEST(BacklogQueueTest, DeliveriesRunInParallel) {
  Receiver receiver;
  receiver.delay_ms = 300;
  BacklogQueue::Options options;
  options.parallel = 4;
  BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); }, options);
  ASSERT_TRUE(queue.open(journalPath()));
  queue.start();
  // Taken before the adds, so their time counts too. Four parallel deliveries need about 300 ms,
  // which leaves ample room below the 1000 ms bound.
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.add("slow" + std::to_string(i)));
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 5000));
  // Four slow calls one after another would take 1.2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(1000));
}

TEST(BacklogQueueTest, UnreachableReceiverIsRetriedWithGrowingPause) {
  Receiver receiver;
  receiver.up = false;
  BacklogQueue::Options options;
  options.parallel = 2;
  options.first_pause = milliseconds(50);
  options.max_pause = milliseconds(400);
  BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); }, options);
  ASSERT_TRUE(queue.open(journalPath()));
  queue.start();
  ASSERT_TRUE(queue.add("first"));
  ASSERT_TRUE(queue.add("second"));
  std::this_thread::sleep_for(milliseconds(700));
  // 50 + 100 + 200 + 400 ms of pauses: a handful of attempts, not a spin.
  size_t attempts = receiver.attemptCount();
  // One series of attempts falls at about 0, 50, 150 and 350 ms, with the next at 750, after the
  // 700 ms sleep. That makes four attempts, or eight if both ids are tried each time; the bounds
  // admit both.
  EXPECT_GE(attempts, 3u);
  EXPECT_LE(attempts, 10u);
  EXPECT_EQ(2u, queue.pendingCount());
  receiver.up = true;
  // The wait has to exceed the longest pause, 400 ms, because the ids may be in the middle of one
  // when the receiver comes back.
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 3000));
  std::vector<std::string> delivered = receiver.deliveredCopy();
  ASSERT_EQ(2u, delivered.size());
  EXPECT_EQ("first", delivered[0]);
}

TEST(BacklogQueueTest, RestartDeliversWhatWasHeldAndNothingDeliveredTwice) {
  const std::string path = journalPath();
  Receiver receiver;
  {
    // The braces end this queue's life before the next one opens the same journal.
    BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); },
                       BacklogQueue::Options());
    ASSERT_TRUE(queue.open(path));
    queue.start();
    ASSERT_TRUE(queue.add("done-before"));
    ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 3000));
  }
  {
    receiver.up = false;
    BacklogQueue::Options options;
    // A pause of 10 s keeps the refused id from being tried again before this queue is destroyed.
    options.first_pause = milliseconds(10000);
    BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); }, options);
    ASSERT_TRUE(queue.open(path));
    queue.start();
    ASSERT_TRUE(queue.add("held"));
    // The count runs on from the first queue: one attempt for done-before, so the second is the
    // refused one for held.
    ASSERT_TRUE(waitUntil([&] { return receiver.attemptCount() >= 2; }, 3000));
  }
  receiver.up = true;
  BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); },
                     BacklogQueue::Options());
  ASSERT_TRUE(queue.open(path));
  // Checked before start(): the one pending id can only have come from the journal, and
  // done-before isn't among them.
  EXPECT_EQ(1u, queue.pendingCount());
  queue.start();
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 3000));
  std::vector<std::string> delivered = receiver.deliveredCopy();
  ASSERT_EQ(2u, delivered.size());
  EXPECT_EQ("done-before", delivered[0]);
  EXPECT_EQ("held", delivered[1]);
}

TEST(BacklogQueueTest, ConcurrentAddsAreAllDeliveredOnce) {
  Receiver receiver;
  BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); },
                     BacklogQueue::Options());
  ASSERT_TRUE(queue.open(journalPath()));
  queue.start();
  std::vector<std::thread> adders;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, as the loop changes it while the threads run.
    adders.emplace_back([&queue, t] {
      for (int i = 0; i < 25; ++i) queue.add("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  // Join before waiting for 0: the count could touch 0 while threads are still adding.
  for (std::thread& t : adders) t.join();
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 10000));
  std::vector<std::string> delivered = receiver.deliveredCopy();
  std::sort(delivered.begin(), delivered.end());
  // 8 threads with 25 distinct ids each make 200. That count, with no equal neighbours after
  // sorting, means each id arrived exactly once.
  EXPECT_EQ(200u, delivered.size());
  EXPECT_EQ(delivered.end(), std::adjacent_find(delivered.begin(), delivered.end()));
}

}  // namespace
}  // namespace Quorvane
