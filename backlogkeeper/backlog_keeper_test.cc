// backlogKeeper as a process: it holds what it is given across a kill and
// a restart, and delivers each spool id once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/channels/testing/fake_channel_peer.h"
#include "testing/process.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace {

using test::FakeChannelPeer;

class BacklogKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempDir("backlog_keeper_");
    ASSERT_FALSE(root_.empty());
    ::setenv("QUORVANE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    test::stopProgram(pid_);
    pid_ = -1;
    test::removeTree(root_);
  }

  void startKeeper(bool forward) {
    std::vector<std::string> args = {root_ + "/backlog.log"};
    if (forward) args.push_back("1");
    pid_ = test::startProgram(BACKLOGKEEPER_PATH, args);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(test::waitForPort(forward ? ports::kForwardQueue : ports::kRequestQueue, 5000));
  }

  std::string root_;
  pid_t pid_ = -1;
};

std::string push(bool forward, const std::string& id) {
  std::unique_ptr<ChannelSelector> client;
  if (forward) {
    client = std::make_unique<FwdQueuePushChnlSelector>();
  } else {
    client = std::make_unique<ReqQueuePushChnlSelector>();
  }
  std::string reply;
  if (exchangeOnce(std::move(client), id, &reply) != ExchangeResult::kOk) return "<failed>";
  return reply;
}

TEST_F(BacklogKeeperTest, RequestQueueDeliversToTheAsynchronousCallHub) {
  FakeChannelPeer callHub(ports::kCallHubAsync);
  callHub.answer("success");
  ASSERT_TRUE(callHub.start());
  startKeeper(false);
  EXPECT_EQ("success", push(false, "req-1"));
  EXPECT_EQ("success", push(false, "req-2"));
  ASSERT_TRUE(callHub.waitForExchanges(2, 5000));
  // Several delivery threads run at once: the ids leave in arrival order
  // but may reach the receiver either way round.
  std::vector<std::string> texts;
  for (const FakeChannelPeer::Exchange& e : callHub.exchanges()) {
    EXPECT_EQ("CMD=OPEN", e.open_request);
    texts.push_back(e.text);
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ((std::vector<std::string>{"req-1", "req-2"}), texts);
}

// callHub answers once the request's answer is stored; a callHub that
// closes without answering (killed during the call) gets the id again.
TEST_F(BacklogKeeperTest, RequestWithoutAnAnswerIsHandedOnAgain) {
  FakeChannelPeer callHub(ports::kCallHubAsync);
  std::atomic<int> calls{0};
  callHub.setScript([&calls](const FakeChannelPeer::Exchange&) {
    return std::string(++calls == 1 ? FakeChannelPeer::kNoAnswer : "success");
  });
  ASSERT_TRUE(callHub.start());
  startKeeper(false);
  EXPECT_EQ("success", push(false, "req-again"));
  ASSERT_TRUE(callHub.waitForExchanges(2, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(2u, callHub.exchangeCount());
  EXPECT_EQ("req-again", callHub.exchanges()[0].text);
  EXPECT_EQ("req-again", callHub.exchanges()[1].text);
}

TEST_F(BacklogKeeperTest, ForwardQueueDeliversToRelayHub) {
  FakeChannelPeer relayHub(ports::kRelayHub);
  relayHub.answer("answer-id");
  ASSERT_TRUE(relayHub.start());
  startKeeper(true);
  EXPECT_EQ("success", push(true, "fwd-1"));
  ASSERT_TRUE(relayHub.waitForExchanges(1, 5000));
  EXPECT_EQ("CMD=OPEN", relayHub.exchanges()[0].open_request);
  EXPECT_EQ("fwd-1", relayHub.exchanges()[0].text);
}

TEST_F(BacklogKeeperTest, QueuedRequestSurvivesAKillAndIsDeliveredOnce) {
  startKeeper(false);
  // The receiver is away: the id waits in the journal.
  EXPECT_EQ("success", push(false, "held-1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  test::stopProgram(pid_, SIGKILL);

  FakeChannelPeer callHub(ports::kCallHubAsync);
  callHub.answer("success");
  ASSERT_TRUE(callHub.start());
  startKeeper(false);
  ASSERT_TRUE(callHub.waitForExchanges(1, 10000));
  EXPECT_EQ("held-1", callHub.exchanges()[0].text);

  // Delivered and recorded: another restart hands nothing on again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  test::stopProgram(pid_);
  startKeeper(false);
  EXPECT_EQ("success", push(false, "after-restart"));
  ASSERT_TRUE(callHub.waitForExchanges(2, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto got = callHub.exchanges();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("after-restart", got[1].text);
}

TEST_F(BacklogKeeperTest, TextThatCannotBeASpoolIdIsRefused) {
  startKeeper(false);
  // The reset connection makes the caller's read fail.
  EXPECT_EQ("<failed>", push(false, "../../etc/passwd"));
  EXPECT_EQ("success", push(false, "fine-id"));
}

}  // namespace
}  // namespace Quorvane
