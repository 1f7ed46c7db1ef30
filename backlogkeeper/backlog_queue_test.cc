#include "backlogkeeper/backlog_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace {

using std::chrono::milliseconds;
using test::waitUntil;

// Logs every attempt, and logs the id as delivered only while up is set. The two lists let a test
// wait for refused attempts and still check what got through.
class Receiver {
 public:
  DeliveryResult deliver(const std::string& id) {
    if (delay_ms > 0) std::this_thread::sleep_for(milliseconds(delay_ms));
    std::lock_guard<std::mutex> lock(mu_);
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
  // Atomic because a test changes it without mu_ while delivery threads may be reading it.
  std::atomic<bool> up{true};
  int delay_ms = 0;
  std::mutex mu_;
  std::vector<std::string> attempts;
  std::vector<std::string> delivered;
};

// Each test's journal lives in a folder of its own, removed after the test.
class BacklogQueueTest : public ::testing::Test {
 protected:
  std::string journalPath() const { return dir_.path() + "/q.journal"; }

 private:
  test::TempDir dir_{"backlog_queue_"};
};

TEST_F(BacklogQueueTest, OneDeliveryThreadKeepsArrivalOrder) {
  Receiver receiver;
  BacklogQueue::Options options;
  options.parallel = 1;
  BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); }, options);
  ASSERT_TRUE(queue.open(journalPath()));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(queue.add("id" + std::to_string(i)));
  queue.start();
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 10000));
  std::vector<std::string> delivered = receiver.deliveredCopy();
  ASSERT_EQ(50u, delivered.size());
  for (int i = 0; i < 50; ++i) EXPECT_EQ("id" + std::to_string(i), delivered[i]);
}

TEST_F(BacklogQueueTest, DeliveriesRunInParallel) {
  // Each delivery waits until all four are in flight at once, so serial
  // deliveries show up as a maximum of one rather than as a slow run.
  std::mutex mu;
  std::condition_variable all_in;
  int in_flight = 0;
  int most_in_flight = 0;
  auto deliver = [&](const std::string&) {
    std::unique_lock<std::mutex> lock(mu);
    most_in_flight = std::max(most_in_flight, ++in_flight);
    all_in.notify_all();
    all_in.wait_for(lock, std::chrono::seconds(5), [&] { return most_in_flight >= 4; });
    --in_flight;
    return DeliveryResult::kDelivered;
  };
  BacklogQueue::Options options;
  options.parallel = 4;
  BacklogQueue queue(deliver, options);
  ASSERT_TRUE(queue.open(journalPath()));
  queue.start();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.add("slow" + std::to_string(i)));
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 30000));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(4, most_in_flight);
}

TEST_F(BacklogQueueTest, UnreachableReceiverIsRetriedWithGrowingPause) {
  Receiver receiver;
  receiver.up = false;
  BacklogQueue::Options options;
  options.parallel = 2;
  options.first_pause = milliseconds(50);
  options.max_pause = milliseconds(400);
  BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); }, options);
  ASSERT_TRUE(queue.open(journalPath()));
  queue.start();
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(queue.add("first"));
  ASSERT_TRUE(queue.add("second"));
  // Every failure doubles the pause (50, 100, 200 ms ...), so even with two
  // deliveries in flight the fifth attempt comes 250 ms after the start at
  // the earliest; a spin, or a fixed pause of 50 ms, gets there within
  // 100 ms. (A lower bound on time holds under any load.)
  ASSERT_TRUE(waitUntil([&] { return receiver.attemptCount() >= 5; }, 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(200));
  EXPECT_EQ(2u, queue.pendingCount());
  receiver.up = true;
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 3000));
  std::vector<std::string> delivered = receiver.deliveredCopy();
  ASSERT_EQ(2u, delivered.size());
  EXPECT_EQ("first", delivered[0]);
}

TEST_F(BacklogQueueTest, RestartDeliversWhatWasHeldAndNothingDeliveredTwice) {
  const std::string path = journalPath();
  Receiver receiver;
  {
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
    options.first_pause = milliseconds(10000);
    BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); }, options);
    ASSERT_TRUE(queue.open(path));
    queue.start();
    ASSERT_TRUE(queue.add("held"));
    ASSERT_TRUE(waitUntil([&] { return receiver.attemptCount() >= 2; }, 3000));
  }
  receiver.up = true;
  BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); },
                     BacklogQueue::Options());
  ASSERT_TRUE(queue.open(path));
  EXPECT_EQ(1u, queue.pendingCount());
  queue.start();
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 3000));
  std::vector<std::string> delivered = receiver.deliveredCopy();
  ASSERT_EQ(2u, delivered.size());
  EXPECT_EQ("done-before", delivered[0]);
  EXPECT_EQ("held", delivered[1]);
}

// A receiver that took an id and ended without its answer (it may have
// died with the request) gets the id again, until it answers or has been
// given it max_unanswered times; until then the id stays in the journal.
TEST_F(BacklogQueueTest, UnansweredIdIsHandedOnAgainUpToTheLimit) {
  const std::string path = journalPath();
  std::mutex mu;
  std::vector<std::string> attempts;
  auto deliver = [&](const std::string& id) {
    std::lock_guard<std::mutex> lock(mu);
    attempts.push_back(id);
    if (id == "late" && std::count(attempts.begin(), attempts.end(), id) == 3) {
      return DeliveryResult::kDelivered;
    }
    return DeliveryResult::kNotAnswered;
  };
  BacklogQueue::Options options;
  options.parallel = 1;
  options.first_pause = milliseconds(10);
  options.max_pause = milliseconds(40);
  options.max_unanswered = 4;
  {
    BacklogQueue::Options slow = options;
    slow.first_pause = milliseconds(10000);
    BacklogQueue queue(deliver, slow);
    ASSERT_TRUE(queue.open(path));
    queue.start();
    ASSERT_TRUE(queue.add("late"));
    ASSERT_TRUE(waitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mu);
          return attempts.size() == 1;
        },
        3000));
  }
  BacklogQueue queue(deliver, options);
  ASSERT_TRUE(queue.open(path));
  EXPECT_EQ(1u, queue.pendingCount());  // not answered: still held
  ASSERT_TRUE(queue.add("never"));
  queue.start();
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 10000));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(3, std::count(attempts.begin(), attempts.end(), "late"));
  EXPECT_EQ(4, std::count(attempts.begin(), attempts.end(), "never"));
}

// An id whose deliveries are used up is handed to give_up, which is
// tried again (after a pause, never the receiver again) until it
// succeeds; only then is the id released.
TEST_F(BacklogQueueTest, UsedUpIdIsGivenUpUntilTheGiveUpSucceeds) {
  std::mutex mu;
  int deliveries = 0;
  std::vector<DeliveryResult> give_ups = {DeliveryResult::kNotDelivered,
                                          DeliveryResult::kNotAnswered, DeliveryResult::kDelivered};
  size_t given_up = 0;
  BacklogQueue::Options options;
  options.parallel = 1;
  options.first_pause = milliseconds(10);
  options.max_pause = milliseconds(40);
  options.max_unanswered = 3;
  BacklogQueue queue(
      [&](const std::string&) {
        std::lock_guard<std::mutex> lock(mu);
        ++deliveries;
        return DeliveryResult::kNotAnswered;
      },
      options,
      [&](const std::string& id) {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ("doomed", id);
        return give_ups[std::min(given_up++, give_ups.size() - 1)];
      });
  ASSERT_TRUE(queue.open(journalPath()));
  queue.start();
  ASSERT_TRUE(queue.add("doomed"));
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 10000));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(3, deliveries);
  EXPECT_EQ(3u, given_up);
}

TEST_F(BacklogQueueTest, ConcurrentAddsAreAllDeliveredOnce) {
  Receiver receiver;
  BacklogQueue queue([&](const std::string& id) { return receiver.deliver(id); },
                     BacklogQueue::Options());
  ASSERT_TRUE(queue.open(journalPath()));
  queue.start();
  std::vector<std::thread> adders;
  for (int t = 0; t < 8; ++t) {
    adders.emplace_back([&queue, t] {
      for (int i = 0; i < 25; ++i) queue.add("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (std::thread& t : adders) t.join();
  ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 0; }, 10000));
  std::vector<std::string> delivered = receiver.deliveredCopy();
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(200u, delivered.size());
  EXPECT_EQ(delivered.end(), std::adjacent_find(delivered.begin(), delivered.end()));
}

}  // namespace
}  // namespace Quorvane
