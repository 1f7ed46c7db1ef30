// The asynchronous road end to end, with processes killed on the way: a
// receipt is a promise, so every receipt's poll finds its answer after a
// kill -9 of the asynchronous callHub with requests taken, or of
// replyStore or the id source while a slow service runs.

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "e2e/server_rig.h"
#include "e2e/test_envelopes.h"
#include "gtest/gtest.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/wait.h"

namespace Quorvane {
namespace e2e {
namespace {

// The number of processes whose parent is pid: the service programs that
// a callHub has running.
int childrenOf(int pid) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so count from ")".
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    int parent = 0;
    if (rest >> state >> parent && parent == pid && state != "Z") ++count;
  }
  closedir(proc);
  return count;
}

class AsyncRoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.start(ServerRig::Options())) << rig_.error(); }

  // Posts an asynchronous request and returns its receipt envelope.
  std::string receiptFor(const std::string& request) {
    HttpReply reply = rig_.post(request);
    EXPECT_EQ(reply.status, 200) << reply.raw_head;
    EXPECT_NE(reply.body.find("message_id"), std::string::npos) << reply.body;
    return reply.body;
  }

  // Polls with the receipt until the answer carrying text comes, and
  // returns the last answer.
  std::string pollUntil(const std::string& receipt, const std::string& text, int seconds) {
    std::string body;
    test::waitUntil(
        [&] {
          body = rig_.post(receipt).body;
          if (body.find(text) != std::string::npos) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          return false;
        },
        seconds * 1000);
    return body;
  }

  std::string asyncLog() {
    return test::readFile(rig_.root() + "/Quorvane/var/log/callHub_async.log");
  }

  ServerRig rig_;
};

TEST_F(AsyncRoadTest, KilledCallHubWithFourRequestsTakenAnswersEveryReceipt) {
  std::vector<std::string> receipts;
  for (int i = 0; i < 4; ++i) {
    receipts.push_back(receiptFor(asyncSlowRequest(5, "taken-" + std::to_string(i))));
  }
  // All four are in their services when callHub dies.
  ASSERT_TRUE(
      test::waitUntil([&] { return childrenOf(rig_.pidOf(ports::kCallHubAsync)) >= 4; }, 30000))
      << childrenOf(rig_.pidOf(ports::kCallHubAsync));
  ASSERT_TRUE(rig_.killProgram(ports::kCallHubAsync, SIGKILL));
  ASSERT_TRUE(rig_.restartProgram(ports::kCallHubAsync)) << rig_.error();

  for (int i = 0; i < 4; ++i) {
    const std::string text = "taken-" + std::to_string(i);
    std::string answer = pollUntil(receipts[i], text, 120);
    EXPECT_NE(answer.find(text), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Fault"), std::string::npos) << answer;
  }
}

// replyStore or the id source away when the service ends: callHub keeps
// the answer and hands it on once the process is back.
TEST_F(AsyncRoadTest, AnswerWaitsForAProcessRestartedDuringTheCall) {
  struct Case {
    int port;
    const char* text;
  } cases[] = {{ports::kReplyStore, "while-reply-store-was-down"},
               {ports::kIdSource, "while-id-source-was-down"}};
  for (const Case& c : cases) {
    std::string receipt = receiptFor(asyncSlowRequest(2, c.text));
    ASSERT_TRUE(
        test::waitUntil([&] { return childrenOf(rig_.pidOf(ports::kCallHubAsync)) >= 1; }, 30000));
    ASSERT_TRUE(rig_.killProgram(c.port, SIGKILL)) << c.port;
    // The service ends meanwhile, and its answer cannot be stored or pushed.
    ASSERT_TRUE(test::waitUntil(
        [&] { return asyncLog().find("answer not handed on") != std::string::npos; }, 30000))
        << c.port << asyncLog();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(rig_.restartProgram(c.port)) << rig_.error();

    std::string answer = pollUntil(receipt, c.text, 60);
    EXPECT_NE(answer.find(c.text), std::string::npos) << c.port << ": " << answer;
    EXPECT_EQ(answer.find("Fault"), std::string::npos) << answer;
    // The next case sees only its own retries.
    std::ofstream(rig_.root() + "/Quorvane/var/log/callHub_async.log", std::ios::trunc);
  }
}

// replyStore's table folder is full (a file size limit on the process):
// every answer it cannot record is refused, callHub keeps it, and after a
// kill -9 and a restart every receipt still finds its answer.
TEST_F(AsyncRoadTest, FullTableFolderAcknowledgesNothingThatAKillLoses) {
  {
    // Room for a few journal records; the process keeps the limit.
    test::FileSizeLimit full(2048);
    ASSERT_TRUE(full.ok());
    ASSERT_TRUE(rig_.restartProgram(ports::kReplyStore)) << rig_.error();
  }
  const int kRequests = 40;
  std::vector<std::string> receipts;
  for (int i = 0; i < kRequests; ++i) {
    receipts.push_back(receiptFor(asyncSlowRequest(0, "full-" + std::to_string(i))));
  }
  // Some answers were refused and wait in callHub.
  ASSERT_TRUE(test::waitUntil(
      [&] { return asyncLog().find("answer not handed on") != std::string::npos; }, 60000))
      << asyncLog();
  ASSERT_TRUE(rig_.killProgram(ports::kReplyStore, SIGKILL));
  ASSERT_TRUE(rig_.restartProgram(ports::kReplyStore)) << rig_.error();
  for (int i = 0; i < kRequests; ++i) {
    const std::string text = "full-" + std::to_string(i);
    std::string answer = pollUntil(receipts[i], text, 120);
    EXPECT_NE(answer.find(text), std::string::npos) << answer;
  }
}

// A client that sets its own message id gets the receipt envelope, its id
// escaped, and polls its answer with it.
TEST_F(AsyncRoadTest, OwnMessageIdGetsAnXmlReceipt) {
  const std::string id =
      "&lt;html xmlns=\"http://www.w3.org/1999/xhtml\"&gt;&lt;script&gt;alert(1)&lt;/script&gt;"
      "&lt;/html&gt;";
  std::string request = asyncSlowRequest(0, "own-id");
  const std::string block_end = "</qh:quorvane-header-block>";
  ASSERT_NE(request.find(block_end), std::string::npos) << request;
  request.insert(request.find(block_end), "<qh:message_id>" + id + "</qh:message_id>");
  HttpReply reply = rig_.post(request);
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("text/xml; charset=UTF-8", reply.headers["content-type"]);
  EXPECT_TRUE(test::wellFormedByXmllint(reply.body)) << reply.body;
  EXPECT_EQ(reply.body.find("<html"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("<script"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(":message_id>" + id + "</"), std::string::npos) << reply.body;
  std::string answer = pollUntil(reply.body, "own-id", 60);
  EXPECT_NE(answer.find("own-id"), std::string::npos) << answer;
}

// Outages are the server's failure, never the request's.
TEST_F(AsyncRoadTest, ProcessesDownGiveServerFaults) {
  std::string receipt = receiptFor(asyncSlowRequest(0, "later"));
  struct Case {
    int port;
    std::string request;
    const char* refused;  // the code that would blame the request
  } cases[] = {
      {ports::kReplyStore, receipt, "RequestInvalid"},
      {ports::kCatalogKeeper, echoRequest("catalog away"), "OperationNotFound"},
      {ports::kCatalogKeeper, asyncSlowRequest(0, "catalog away"), "OperationNotFound"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(rig_.killProgram(c.port));
    HttpReply reply = rig_.post(c.request);
    ASSERT_TRUE(rig_.restartProgram(c.port)) << rig_.error();
    EXPECT_EQ(200, reply.status);
    EXPECT_NE(reply.body.find("Server.InternalError"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(c.refused), std::string::npos) << reply.body;
  }
  // The poll that met the outage took nothing away.
  std::string answer = pollUntil(receipt, "later", 60);
  EXPECT_NE(answer.find("later"), std::string::npos) << answer;
}

// A request whose asynchronous callHub dies with it five times is given
// up, and its poll ends with a fault instead of NoEntry for ever.
TEST_F(AsyncRoadTest, RequestGivenUpAfterItsLastRetryEndsItsPollWithAFault) {
  std::string receipt = receiptFor(asyncSlowRequest(30, "doomed"));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(
        test::waitUntil([&] { return childrenOf(rig_.pidOf(ports::kCallHubAsync)) >= 1; }, 60000))
        << i;
    ASSERT_TRUE(rig_.killProgram(ports::kCallHubAsync, SIGKILL));
    ASSERT_TRUE(rig_.restartProgram(ports::kCallHubAsync)) << rig_.error();
  }
  std::string answer = pollUntil(receipt, "server gave the request up", 120);
  EXPECT_NE(answer.find("Server.InternalError"), std::string::npos) << answer;
  EXPECT_NE(answer.find("server gave the request up"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("NoEntry"), std::string::npos) << answer;
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
