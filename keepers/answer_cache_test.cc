/*
 * Checks both ends of the answer cache: AnswerCache plays the keeper that creates, fills and
 * clears the named memory, while SrvConfAttrHandler and KeeperClient read it as clients do. The
 * two sides meet through the semaphore and memory names alone, so those strings must agree between
 * them. Ownership decides what a client does: it reads the memory while a live owner holds it, and
 * otherwise turns to port 7109. Where a test has to see that happen, FixedReplyKeeper listens
 * there and counts the requests.
 */
#include "keepers/answer_cache.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "core/keeperclient/keeper_client.h"
#include "core/keeperclient/keeper_keywords.h"
#include "core/keeperclient/srv_conf_attr_handler.h"
#include "gtest/gtest.h"
#include "keepers/testing/keeper_helpers.h"
#include "platform/named_object.h"
#include "platform/net.h"
#include "testing/accept_loop_server.h"

namespace Quorvane {
namespace {

using Values = std::vector<std::string>;
const size_t kSize = keeper::kCacheSize;

TEST(AppendCacheEntryTest, AppendsAndSkipsEntriesReadersCouldNotPair) {
  EXPECT_EQ("|q|a", appendCacheEntry("", "q", "a"));
  // The same query is appended again, not replaced: the text keeps both entries, oldest first.
  EXPECT_EQ("|q|a|q|b", appendCacheEntry("|q|a", "q", "b"));
  EXPECT_EQ("|q|a", appendCacheEntry("|q|a", "q2", ""));
  EXPECT_EQ("|q|a", appendCacheEntry("|q|a", "q|2", "b"));
  EXPECT_EQ("|q|a", appendCacheEntry("|q|a", "q2", "b|c"));
}

TEST(AppendCacheEntryTest, TrimsWholeEntriesFromTheFront) {
  const std::string big(100000, 'x');
  std::string text = appendCacheEntry("", "q1", big);  // 100,004 bytes
  text = appendCacheEntry(text, "q2", "a2");
  // 100,004 + 6 + (196,608 - 100,010) would reach the limit exactly.
  std::string filler(kSize - text.size() - 4, 'y');
  // Exactly 196,608 bytes is already too long, since the text has to stay below the limit;
  // dropping q1 with its 100,000 bytes leaves 6 + 4 + 96,594 = 96,604.
  std::string full = appendCacheEntry(text, "q3", filler);
  EXPECT_EQ("|q2|a2|q3|" + filler, full);
  // One byte less stays below the limit and keeps everything.
  std::string kept = appendCacheEntry(text, "q3", filler.substr(1));
  EXPECT_EQ(kSize - 1, kept.size());
  EXPECT_EQ(0u, kept.find("|q1|"));
  // An entry that alone reaches the limit leaves the cache empty.
  EXPECT_EQ("", appendCacheEntry(text, "q4", std::string(kSize, 'z')));
}

class AnswerCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = test::makeTestRoot(); }
  void TearDown() override { test::removeTestRoot(root_); }
  std::string root_;
};

TEST_F(AnswerCacheTest, ClientReadsTheCacheWithoutAnyKeeperListening) {
  AnswerCache cache("SettingsKeeper", "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM");
  ASSERT_EQ(0, cache.createShm());
  EXPECT_TRUE(cache.isOwner());
  cache.storeShm("/server_conf/log/path=?", "/var/log/");
  cache.storeShm("/server_conf/backward/hostname=??", "h1!h2");
  EXPECT_EQ("|/server_conf/log/path=?|/var/log/|/server_conf/backward/hostname=??|h1!h2",
            cache.text());
  // Nothing listens on 7109 in this namespace: an answer proves the cache.
  SrvConfAttrHandler client;
  Values v;
  EXPECT_EQ(0, client.queryXml("/server_conf/backward/hostname=??", v));
  EXPECT_EQ(Values({"h1", "h2"}), v);

  cache.clearShm();
  EXPECT_EQ("", cache.text());
  v.clear();
  ::testing::internal::CaptureStderr();
  // Not reached is told apart from "the keeper has no answer".
  EXPECT_EQ(KeeperClient::kUnreachable, client.queryXml("/server_conf/log/path=?", v));
  EXPECT_EQ(
      "*** E ***:SrvConfAttrHandler::connectManager connect failed\n"
      "*** E ***:SrvConfAttrHandler::queryXml: connect manager failed.\n",
      ::testing::internal::GetCapturedStderr());
}

TEST_F(AnswerCacheTest, CacheWithoutLiveOwnerCountsAsMissing) {
  KeeperClient client(
      {ports::kSettingsKeeper, "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM", "SrvConfAttrHandler"});
  Values v;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(client.getShmCache("q", v));  // never created
  EXPECT_EQ("*** E ***:SrvConfAttrHandler::getShmCache: open shmMap failed.\n",
            ::testing::internal::GetCapturedStderr());
  {
    AnswerCache cache("SettingsKeeper", "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM");
    ASSERT_EQ(0, cache.createShm());
    cache.storeShm("q", "a");
    EXPECT_TRUE(client.getShmCache("q", v));
  }
  // The keeper ended: its memory is gone.
  EXPECT_FALSE(test::fileExists(platform::namedObjectPath("SETTINGSKEEPERSHM")));
  // A memory file left behind by a dead keeper is not read either.
  {
    // Created without a CacheOwnerLock, so the file holds a readable entry but has no live owner.
    // The 9 bytes copied below are the 8 characters and the closing NUL.
    platform::SharedMemory stale;
    ASSERT_TRUE(stale.create("SETTINGSKEEPERSHM", kSize, true));
    std::memcpy(stale.data(), "|q|stale", 9);
  }
  v.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(client.getShmCache("q", v));
  EXPECT_EQ("*** E ***:SrvConfAttrHandler::getShmCache: open shmMap failed.\n",
            ::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(v.empty());
}

TEST_F(AnswerCacheTest, ShortMemoryIsNotMapped) {
  // The test holds the owner lock itself, so the client gets past the ownership check and fails at
  // the mapping: the file has 4 bytes instead of kCacheSize. The error line differs from the one
  // for a missing owner.
  keeper::CacheOwnerLock owner;
  ASSERT_TRUE(owner.acquire("SETTINGSKEEPERSHM"));
  test::writeFile(platform::namedObjectPath("SETTINGSKEEPERSHM"), "|q|a");
  KeeperClient client(
      {ports::kSettingsKeeper, "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM", "SrvConfAttrHandler"});
  Values v;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(client.getShmCache("q", v));
  EXPECT_EQ("*** E ***:SrvConfAttrHandler::getShmCache: open shm mapview failed.\n",
            ::testing::internal::GetCapturedStderr());
}

TEST_F(AnswerCacheTest, SecondKeeperLeavesTheLiveOnesMemoryAlone) {
  AnswerCache first("SettingsKeeper", "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM");
  ASSERT_EQ(0, first.createShm());
  first.storeShm("q", "a");
  {
    // Both objects live in one process, so ownership has to belong to the object that took it, not
    // to the process. The second one's destructor must leave the file, as it does not own it.
    AnswerCache second("SettingsKeeper", "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM");
    ASSERT_EQ(0, second.createShm());
    EXPECT_FALSE(second.isOwner());
    EXPECT_EQ("|q|a", second.text());
  }
  EXPECT_TRUE(test::fileExists(platform::namedObjectPath("SETTINGSKEEPERSHM")));
  EXPECT_EQ("|q|a", first.text());
}

TEST_F(AnswerCacheTest, ClientBlockedOnTheSemaphoreGoesOnWhenTheHolderIsKilled) {
  int ready[2];
  // The child writes one byte here once it holds the semaphore, so the client cannot get to it
  // first.
  ASSERT_EQ(0, ::pipe(ready));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::NamedSemaphore sem("SETTINGSKEEPERSEM");
    if (!sem.lock()) ::_exit(2);
    (void)!::write(ready[1], "x", 1);
    // The child never releases the semaphore itself: SIGKILL runs no destructor, so the waiting
    // client depends on the release that comes with the holder's death.
    for (;;) ::pause();
  }
  char c;
  ASSERT_EQ(1, ::read(ready[0], &c, 1));
  std::thread killer([child] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGKILL);
  });
  KeeperClient client(
      {ports::kSettingsKeeper, "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM", "SrvConfAttrHandler"});
  Values v;
  const auto t0 = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(client.getShmCache("q", v));
  ::testing::internal::GetCapturedStderr();
  const auto waited = std::chrono::steady_clock::now() - t0;
  killer.join();
  ::waitpid(child, nullptr, 0);
  // The 300 ms begin before t0 is taken, hence the lower bound of 250.
  EXPECT_GE(waited, std::chrono::milliseconds(250));  // it did wait for the holder
  EXPECT_LT(waited, std::chrono::seconds(3));         // and went on at once
  ::close(ready[0]);
  ::close(ready[1]);
}

// A keeper on 7109 that answers every request with one fixed reply and
// counts the questions.
class FixedReplyKeeper : public test::AcceptLoopServer {
 public:
  explicit FixedReplyKeeper(const std::string& reply)
      : AcceptLoopServer(ports::kSettingsKeeper, 16), reply_(reply), questions_(0) {}
  // serve is virtual and uses reply_ and questions_, so the server has to stop while this part of
  // the object still exists; the base destructor would run too late.
  ~FixedReplyKeeper() override { stop(); }
  int questions() const { return questions_; }

 protected:
  void serve(int fd) override {
    char buf[4096];
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    // Counted before the reply goes out, so a client that has its answer has been counted. A
    // connection closed without a request is not a question.
    ++questions_;
    sendAll(fd, reply_);
  }

 private:
  const std::string reply_;
  std::atomic<int> questions_;
};

TEST_F(AnswerCacheTest, FailedAnswerIsRememberedUntilTheKeeperLoadsAgain) {
  AnswerCache cache("SettingsKeeper", "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM");
  ASSERT_EQ(0, cache.createShm());
  FixedReplyKeeper keeper("RESULT=FAILURE|RET_CODE=querey failed");
  ASSERT_TRUE(keeper.start());
  SrvConfAttrHandler client;
  Values v;
  EXPECT_EQ(-1, client.queryXml("/server_conf/forwarder/hostname=?", v));
  EXPECT_EQ(-1, client.queryXml("/server_conf/forwarder/hostname=?", v));
  EXPECT_TRUE(keeper.waitUntilIdle(5000));
  EXPECT_EQ(1, keeper.questions());
  EXPECT_EQ(-1, client.queryXml("/server_conf/forwarder/port=?", v));  // another query
  EXPECT_TRUE(keeper.waitUntilIdle(5000));
  EXPECT_EQ(2, keeper.questions());
  // FixedReplyKeeper stores nothing, so the cache text is empty before and after this call. The
  // client therefore has to notice the clearing itself, not a changed text.
  cache.clearShm();  // the keeper loaded its documents again
  EXPECT_EQ(-1, client.queryXml("/server_conf/forwarder/hostname=?", v));
  EXPECT_TRUE(keeper.waitUntilIdle(5000));
  EXPECT_EQ(3, keeper.questions());
  EXPECT_TRUE(v.empty());
}

TEST_F(AnswerCacheTest, OtherFailuresAndDeadOwnersAreAskedAgain) {
  // Unlike "querey failed", this code is not remembered: two equal queries make two questions even
  // with a live owner.
  FixedReplyKeeper keeper("RESULT=FAILURE|RET_CODE=QUERY not found");
  ASSERT_TRUE(keeper.start());
  SrvConfAttrHandler client;
  Values v;
  {
    AnswerCache cache("SettingsKeeper", "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM");
    ASSERT_EQ(0, cache.createShm());
    EXPECT_EQ(-1, client.queryXml("q", v));
    EXPECT_EQ(-1, client.queryXml("q", v));
    EXPECT_TRUE(keeper.waitUntilIdle(5000));
    EXPECT_EQ(2, keeper.questions());
  }
  // Without a cache owner nothing tells when an answer changes.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-1, client.queryXml("q", v));
  EXPECT_EQ(-1, client.queryXml("q", v));
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(keeper.waitUntilIdle(5000));
  EXPECT_EQ(4, keeper.questions());
}

TEST_F(AnswerCacheTest, KeeperRestartIsSeenByAProcessThatKeepsTheCacheMapped) {
  // Declared outside the scope below so that its mapping of the first memory outlives the first
  // keeper.
  SrvConfAttrHandler client;
  Values v;
  {
    AnswerCache cache("SettingsKeeper", "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM");
    ASSERT_EQ(0, cache.createShm());
    cache.storeShm("q", "old");
    EXPECT_EQ(0, client.queryXml("q", v));
    EXPECT_EQ(Values({"old"}), v);
  }
  AnswerCache cache("SettingsKeeper", "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM");
  ASSERT_EQ(0, cache.createShm());
  cache.storeShm("q", "new");
  v.clear();
  // A removed file stays readable through an old mapping, so a client that kept using it would
  // still find "old" here. Nothing listens on the port, so the value comes from the new memory.
  EXPECT_EQ(0, client.queryXml("q", v));
  EXPECT_EQ(Values({"new"}), v);
}

}  // namespace
}  // namespace Quorvane
