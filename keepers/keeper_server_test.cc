#include "keepers/keeper_server.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "keepers/testing/keeper_helpers.h"

namespace Quorvane {
namespace {

// Documents that answer from a table; "bad" does not compile.
class FakeDocuments : public KeeperDocuments {
 public:
  // A query not listed leaves values empty, which the server treats as a failure. gap, lead and
  // empty place empty values for the joining rules; bar returns the separator of cache entries
  // inside a value.
  void evaluate(const std::string& query, std::vector<std::string>* values) override {
    if (query == "bad") throw std::runtime_error("invalid query data");
    if (query == "one") values->push_back("v1");
    if (query == "gap") *values = {"a", "", "b"};
    if (query == "lead") *values = {"", "b"};
    if (query == "empty") *values = {""};
    if (query == "bar") *values = {"x|y"};
  }
  bool reloadDocuments() override { return reload_ok; }
  bool reload_ok = true;
};

class KeeperServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root comes first, so QUORVANE_ROOT is set before the server's mutex and cache are
    // constructed.
    root_ = test::makeTestRoot();
    server_.reset(new KeeperServer(
        KeeperServerConfig{"TestKeeper", 7199, "TESTKEEPERMTX", "TESTKEEPERSEM", "TESTKEEPERSHM",
                           "::connectProc: reload conf file failed"},
        &docs_));
    // A failure here keeps the test body from running without a cache.
    ASSERT_EQ(0, server_->createShm());
  }
  std::string handle(const std::string& request, std::string* log = nullptr) {
    ::testing::internal::CaptureStderr();
    std::string reply = server_->handleRequest(request);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (log) *log = err;
    return reply;
  }
  void TearDown() override {
    // Left to the fixture's destructor, the server would go only after its root was removed.
    server_.reset();
    test::removeTestRoot(root_);
  }
  std::string root_;
  FakeDocuments docs_;
  std::unique_ptr<KeeperServer> server_;
};

// The rows share one server. They pin that item order does not matter, that the first of two CMD
// items counts, and that a query that throws gets the same reply as one that finds nothing.
TEST_F(KeeperServerTest, RepliesAreByteExact) {
  struct Case {
    const char* request;
    const char* reply;
    const char* log;
  } cases[] = {
      {"CMD=SEARCH|QUERY=one", "ANSWER=v1|RESULT=SUCCESS", ""},
      {"QUERY=one|CMD=SEARCH", "ANSWER=v1|RESULT=SUCCESS", ""},
      {"CMD=SEARCH|CMD=OTHER|QUERY=one", "ANSWER=v1|RESULT=SUCCESS", ""},
      {"CMD=SEARCH|QUERY=gap", "ANSWER=a!!b|RESULT=SUCCESS", ""},
      {"CMD=SEARCH|QUERY=lead", "ANSWER=b|RESULT=SUCCESS", ""},
      {"CMD=SEARCH|QUERY=none", "RESULT=FAILURE|RET_CODE=querey failed", ""},
      {"CMD=SEARCH|QUERY=bad", "RESULT=FAILURE|RET_CODE=querey failed", ""},
      {"CMD=SEARCH", "RESULT=FAILURE|RET_CODE=QUERY not found",
       "*** E ***:TestKeeper::connectProc: search query not found.\n"},
      {"QUERY=one", "RESULT=FAILURE|RET_CODE=CMD not found",
       "*** E ***:TestKeeper::connectProc: read failed\n"},
      {"CMD=FETCH", "RESULT=FAILURE|RET_CODE=CMD invalid",
       "*** E ***:TestKeeper::connectProc: invalid command. cmd=[FETCH]\n"},
      {"CMD=RELOAD_XML", "RESULT=SUCCESS", ""},
  };
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(c.reply, handle(c.request, &log)) << c.request;
    EXPECT_EQ(c.log, log) << c.request;
  }
  // An empty request (a peer that closed without sending) has no CMD.
  std::string log;
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=CMD not found", handle("", &log));
}

TEST_F(KeeperServerTest, FailedReloadIsReportedAndEmptiesTheCache) {
  handle("CMD=SEARCH|QUERY=one");
  EXPECT_EQ("|one|v1", server_->cache().text());
  // The server holds a pointer to docs_, so this reaches its next reload.
  docs_.reload_ok = false;
  std::string log;
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=reload failed", handle("CMD=RELOAD_XML", &log));
  EXPECT_EQ("*** E ***:TestKeeper::connectProc: reload conf file failed\n", log);
  EXPECT_EQ("", server_->cache().text());
}

TEST_F(KeeperServerTest, SearchesFillTheCacheAndAMalformedQueryReleasesTheMutex) {
  handle("CMD=SEARCH|QUERY=bad");   // throws inside, under the keeper mutex
  handle("CMD=SEARCH|QUERY=one");   // would block if the mutex were held
  handle("CMD=SEARCH|QUERY=none");  // failures leave the cache alone
  handle("CMD=SEARCH|QUERY=gap");
  handle("CMD=SEARCH|QUERY=empty");  // empty answer: replied, not cached
  handle("CMD=SEARCH|QUERY=bar");    // "|" in the answer: not cached
  // An item with an empty value is written as its bare key, without the equals sign.
  EXPECT_EQ("ANSWER|RESULT=SUCCESS", handle("CMD=SEARCH|QUERY=empty"));
  // Entries stand in the order stored, so |one|v1 is followed by |gap|a!!b.
  EXPECT_EQ("|one|v1|gap|a!!b", server_->cache().text());
}

TEST(JoinAnswerTest, LeadingEmptyValuesLeaveNoTrace) {
  EXPECT_EQ("a!!b", joinAnswer({"a", "", "b"}));
  EXPECT_EQ("b", joinAnswer({"", "b"}));
  EXPECT_EQ("", joinAnswer({"", ""}));
  EXPECT_EQ("a!b!c", joinAnswer({"a", "b", "c"}));
}

}  // namespace
}  // namespace Quorvane
