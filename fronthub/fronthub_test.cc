// frontHub as a process against real keepers, id source and queues, and fake
// callHub, relayHub, replyStore and expiryWatch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "envelope/local_host.h"
#include "fronthub/testing/front_hub_system.h"
#include "platform/net.h"
#include "testing/files.h"
#include "testing/output_capture.h"
#include "testing/process.h"
#include "testing/wait.h"

namespace Quorvane {
namespace {

using test::emptyBodyEnvelope;
using test::FakeChannelPeer;
using test::FrontHubSystem;
using test::isSigned;
using test::requestEnvelope;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts matches that do not overlap, since the search resumes behind each one: "aa" occurs once
// in "aaa". part must not be empty, because its length is what moves the search forward.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::string::size_type at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// Sends one raw first message to frontHub and returns all it writes back
// before it closes the connection.
std::string rawFirstMessage(const std::string& message) {
  int fd = platform::connectOwnHost(ports::kFrontHub);
  if (fd < 0) return "<no connection>";
  std::string reply;
  if (platform::sendAll(fd, message.data(), message.size()) < 0 ||
      !platform::recvUntilClose(fd, &reply, 65536)) {
    reply = "<receive failed>";
  }
  platform::closeSocket(fd);
  return reply;
}

// The service's answer in these tests. "hello back" is the mark by which they recognise it, and it
// is stored without a signature, so a signature found later was added on the way.
const char kAnswerEnvelope[] =
    "<?xml version=\"1.0\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><m:echoResponse xmlns:m=\"urn:test-service\"><text>hello back</text>"
    "</m:echoResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

// The expiry watch fake: REF answers "No Entry" unless told otherwise.
void scriptExpiryWatch(FrontHubSystem& system, const std::string& ref_answer) {
  system.expiryWatch.setScript([ref_answer](const FakeChannelPeer::Exchange& e) {
    if (contains(e.open_request, "OPERATION=REF")) return ref_answer;
    return std::string("TTL Table Push success");
  });
}

class FrontHubTest : public ::testing::Test {
 protected:
  static void startSystem(bool forwarder) {
    system_ = new FrontHubSystem;
    FrontHubSystem::Options options;
    options.signing = true;
    options.forwarder = forwarder;
    ASSERT_TRUE(system_->start(options));
  }
  static void TearDownTestSuite() {
    delete system_;
    system_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, system_);
    for (FakeChannelPeer* peer : {&system_->callHub, &system_->asyncCallHub, &system_->relayHub,
                                  &system_->replyStore, &system_->expiryWatch}) {
      peer->clear();
      peer->answer("success");
      // frontHub removes what it has handed on once its exchange is over:
      // the peers look at the files when they get them, as real ones do.
      peer->setSpoolFolder(system_->spoolDir());
    }
    system_->replyStore.answer("Spool Push success");
    scriptExpiryWatch(*system_, "No Entry");
    answer_id_ = system_->store(kAnswerEnvelope);
    // Each call gets an answer of its own, as from the real callHub: frontHub
    // removes the unsigned one once its signed copy has gone out.
    system_->callHub.setScript(
        [](const FakeChannelPeer::Exchange&) { return system_->store(kAnswerEnvelope); });
    system_->relayHub.answer(answer_id_);
  }

  static FrontHubSystem* system_;
  std::string answer_id_;
};

FrontHubSystem* FrontHubTest::system_ = nullptr;

// Whether unknown operations can be forwarded is fixed when the system starts, hence a suite for
// each setting. Here they end in OperationNotFound; in the forwarder suite they go on to relayHub.
class FrontHubLocalTest : public FrontHubTest {
 protected:
  static void SetUpTestSuite() { startSystem(false); }
};

class FrontHubForwarderTest : public FrontHubTest {
 protected:
  static void SetUpTestSuite() { startSystem(true); }
};

// The second request is well-formed but has an empty Body and no message id, so there is neither
// an operation to call nor an answer to fetch. With a message id the same empty Body is a poll, as
// PollIsAnsweredWithWhatReplyStoreGives shows.
TEST_F(FrontHubLocalTest, UnreadableRequestsGetRequestInvalidUnsigned) {
  for (const std::string& request :
       {std::string("this is not XML"), emptyBodyEnvelope("<qh:async>true</qh:async>")}) {
    SCOPED_TRACE(request);
    FrontHubSystem::Answer answer = system_->call(request);
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.extra);
    EXPECT_TRUE(contains(answer.text, "SOAP-ENV:Server.RequestInvalid"));
    EXPECT_FALSE(isSigned(answer.text));
  }
  // Nothing clears the fake inside the loop, so this zero covers both requests.
  EXPECT_EQ(0u, system_->callHub.exchangeCount());
}

// The three roots share the local name Envelope and differ in namespace: the SOAP 1.2 one, a
// made-up one and none at all. The namespace alone must decide, before the operation is looked up.
TEST_F(FrontHubLocalTest, OtherThanSoap11EnvelopesGetVersionMismatchUnsigned) {
  const std::string body = "<m:echo xmlns:m=\"urn:test-service\"><text>x</text></m:echo>";
  for (const std::string& root :
       {std::string("<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
                    "<env:Body>") +
            body + "</env:Body></env:Envelope>",
        std::string("<s:Envelope xmlns:s=\"urn:made-up\"><s:Body>") + body +
            "</s:Body></s:Envelope>",
        std::string("<Envelope><Body>") + body + "</Body></Envelope>"}) {
    SCOPED_TRACE(root);
    FrontHubSystem::Answer answer = system_->call(root);
    ASSERT_TRUE(answer.answered);
    EXPECT_TRUE(contains(answer.text, "<faultcode>SOAP-ENV:VersionMismatch</faultcode>"));
    EXPECT_FALSE(isSigned(answer.text));
  }
  EXPECT_EQ(0u, system_->callHub.exchangeCount());
}

// Covers the ways a connection can end without an opened channel. CLOSE is acknowledged,
// RELOAD_XML is dropped silently, and both reach the end lines of doProc. A message without CMD
// counts as a failed read, on which doProc returns before those lines.
TEST_F(FrontHubLocalTest, FirstMessagesOtherThanOpen) {
  const std::string kEndBegin = "FrontHub::doProc[close(sockfd) Begin]\n";
  const std::string kEndFinish = "FrontHub::doProc[close(sockfd) Finish]\n";
  const std::string kReadFailed = "*** E ***:FrontHub::doProc: read failed\n";
  struct Case {
    const char* message;
    const char* reply;
    int end_lines;
    int read_failed_lines;
  } cases[] = {
      {"CMD=CLOSE", "RESULT=SUCCESS", 1, 0},
      {"CMD=RELOAD_XML", "", 1, 0},        // no reply, connection closed
      {"OPERATION=POP:WAIT=5", "", 0, 1},  // no CMD at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // An earlier connection may still be logging its end: count from a
    // quiet log.
    const std::string before = system_->frontHubLog();
    EXPECT_EQ(c.reply, rawFirstMessage(c.message));
    // The listener closes the connection after doProc has logged.
    const std::string after = system_->frontHubLog();
    // The log keeps growing over the suite, so only the difference between the two snapshots
    // belongs to this message.
    EXPECT_EQ(c.end_lines, occurrences(after, kEndBegin) - occurrences(before, kEndBegin));
    EXPECT_EQ(c.end_lines, occurrences(after, kEndFinish) - occurrences(before, kEndFinish));
    EXPECT_EQ(c.read_failed_lines,
              occurrences(after, kReadFailed) - occurrences(before, kReadFailed));
  }
  EXPECT_EQ(0u, system_->callHub.exchangeCount());
  EXPECT_EQ(0u, system_->expiryWatch.exchangeCount());
}

// "maybe" shows that an unknown value is not refused: the request is handled just as with "false",
// through callHub and with the service's answer.
TEST_F(FrontHubLocalTest, AsyncOtherThanTrueIsSynchronous) {
  for (const char* value : {"false", "maybe"}) {
    SCOPED_TRACE(value);
    // Restarts the count, so that exactly one exchange is expected for each value. The answer set
    // in SetUp has to survive the clear, as "hello back" is still expected.
    system_->callHub.clear();
    FrontHubSystem::Answer answer =
        system_->call(requestEnvelope("echo", std::string("<qh:async>") + value + "</qh:async>"));
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.extra);
    EXPECT_EQ(1u, system_->callHub.exchangeCount());
    EXPECT_TRUE(contains(answer.text, "hello back"));
  }
}

// An answer is pushed to replyStore only at its origin, which an empty backward path marks. "No
// Entry" and a URL are both something else, so the message takes the normal route and fails on its
// operation, echoResponse. AnswerArrivingAtItsOriginIsPushed is the counterpart.
TEST_F(FrontHubLocalTest, AnswerWithABackwardPathOrNoEntryIsRoutedLikeARequest) {
  for (const char* backward : {"No Entry", "http://other.example/cgi-bin/entryGate"}) {
    SCOPED_TRACE(backward);
    scriptExpiryWatch(*system_, backward);
    system_->replyStore.clear();
    FrontHubSystem::Answer answer = system_->call(requestEnvelope(
        "echoResponse",
        "<qh:response_msg>true</qh:response_msg><qh:message_id>echo.h.9</qh:message_id>"));
    ASSERT_TRUE(answer.answered);
    // Not pushed: its operation is looked up, and nobody serves it here.
    EXPECT_TRUE(contains(answer.text, "SOAP-ENV:Server.OperationNotFound"));
    EXPECT_EQ(0u, system_->replyStore.exchangeCount());
  }
}

TEST_F(FrontHubLocalTest, UnknownOperationWithoutForwarderIsOperationNotFound) {
  FrontHubSystem::Answer answer = system_->call(requestEnvelope("nobodyServesThis", ""));
  ASSERT_TRUE(answer.answered);
  EXPECT_TRUE(contains(answer.text, "SOAP-ENV:Server.OperationNotFound"));
  // This fault goes out unsigned, unlike the timeout fault in the next test, so isSigned also
  // tells the two kinds of refusal apart.
  EXPECT_FALSE(isSigned(answer.text));
  EXPECT_EQ(0u, system_->relayHub.exchangeCount());
}

// An operation the catalog offers with nothing to call is not served:
// OperationNotFound at once, sync or async, instead of a Timeout or no
// answer at all, and the log names it.
TEST_F(FrontHubLocalTest, OperationWithoutCallableConnectionIsOperationNotFound) {
  for (const char* operation : {"lost", "piped"}) {
    for (const char* block : {"", "<qh:async>true</qh:async>"}) {
      SCOPED_TRACE(std::string(operation) + " " + block);
      FrontHubSystem::Answer answer = system_->call(requestEnvelope(operation, block));
      ASSERT_TRUE(answer.answered);
      EXPECT_TRUE(contains(answer.text, "SOAP-ENV:Server.OperationNotFound")) << answer.text;
      EXPECT_FALSE(isSigned(answer.text));
    }
    EXPECT_TRUE(contains(system_->frontHubLog(), std::string("*** E ***:MsgDrv::run: operation ") +
                                                     operation + " has the type "));
  }
  EXPECT_EQ(0u, system_->callHub.exchangeCount());
  EXPECT_EQ(0u, system_->asyncCallHub.exchangeCount());
  EXPECT_EQ(0u, system_->expiryWatch.exchangeCount());
}

TEST_F(FrontHubLocalTest, NoTtlAnywhereTimesOutAtOnce) {
  // Scripts outlive the test body on the fakes' threads: copy what they use.
  system_->callHub.setScript([id = answer_id_](const FakeChannelPeer::Exchange&) {
    // Half a second keeps the service's answer well behind a limit that expires at once, so the
    // timeout cannot lose the race.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return id;
  });
  FrontHubSystem::Answer answer = system_->call(requestEnvelope("noTtl", ""));
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(answer.extra);
  EXPECT_TRUE(contains(answer.text, "SOAP-ENV:Server.Timeout"));
  EXPECT_TRUE(isSigned(answer.text));
}

TEST_F(FrontHubLocalTest, SynchronousLocalCallIsAnsweredSigned) {
  const std::string unsigned_id = system_->store(kAnswerEnvelope);
  system_->callHub.answer(unsigned_id);
  std::string request_id;
  FrontHubSystem::Answer answer = system_->call(requestEnvelope("echo", ""), &request_id);
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(answer.extra);
  ASSERT_EQ(1u, system_->callHub.exchangeCount());
  EXPECT_EQ("CMD=OPEN", system_->callHub.exchanges()[0].open_request);
  EXPECT_EQ(request_id, system_->callHub.exchanges()[0].text);
  // The signed copy is stored under an id of its own; the request and the
  // unsigned answer are gone with the exchange, the copy is the client's.
  EXPECT_NE(unsigned_id, answer.id);
  EXPECT_TRUE(contains(answer.text, "hello back"));
  EXPECT_TRUE(isSigned(answer.text));
  EXPECT_FALSE(test::fileExists(system_->spoolDir() + unsigned_id));
  EXPECT_FALSE(test::fileExists(system_->spoolDir() + request_id));
  EXPECT_TRUE(test::fileExists(system_->spoolDir() + answer.id));
}

// A call that cannot be made (callHub not reached, or gone without an
// answer, as at the descriptor limit) is a server fault at once, never a
// closed channel.
TEST_F(FrontHubLocalTest, FailedServiceDriverCallIsAnInternalErrorAtOnce) {
  const struct {
    const char* name;
    bool down;
    const char* fault_string;
  } cases[] = {
      {"callHub down", true, "server connect to service driver failed"},
      {"callHub closes without an id", false, "server read from service driver failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.down) {
      system_->callHub.stop();
    } else {
      system_->callHub.answer(FakeChannelPeer::kNoAnswer);
    }
    auto begin = std::chrono::steady_clock::now();
    FrontHubSystem::Answer answer =
        system_->call(requestEnvelope("echo", "<qh:ttl type=\"second\">20</qh:ttl>"));
    auto took = std::chrono::steady_clock::now() - begin;
    if (c.down) {
      ASSERT_TRUE(system_->callHub.start());
    }
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.extra);
    EXPECT_TRUE(contains(answer.text, "Server.InternalError")) << answer.text;
    EXPECT_TRUE(contains(answer.text, c.fault_string)) << answer.text;
    EXPECT_TRUE(isSigned(answer.text));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
  }
}

TEST_F(FrontHubLocalTest, SlowServiceDriverTimesOutAfterTheEnvelopesTtl) {
  system_->callHub.setScript([id = answer_id_](const FakeChannelPeer::Exchange&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    return id;
  });
  auto begin = std::chrono::steady_clock::now();
  FrontHubSystem::Answer answer =
      system_->call(requestEnvelope("echo", "<qh:ttl type=\"second\">1</qh:ttl>"));
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(answer.extra);
  EXPECT_TRUE(contains(answer.text, "SOAP-ENV:Server.Timeout"));
  EXPECT_TRUE(isSigned(answer.text));
  // The lower bound allows 100 ms of tolerance below the one-second ttl. The upper bound lies
  // under the 3000 ms the fake sleeps, so an answer inside it cannot have waited for the service.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2800));
}

TEST_F(FrontHubLocalTest, ExactlyOneAnswerAtTheTimeLimit) {
  // The service driver answers right around the one-second limit.
  auto n = std::make_shared<std::atomic<int>>(0);
  system_->callHub.setScript([n](const FakeChannelPeer::Exchange&) {
    int i = (*n)++;
    std::this_thread::sleep_for(std::chrono::milliseconds(960 + (i % 9) * 10));
    return system_->store(kAnswerEnvelope);
  });
  std::vector<FrontHubSystem::Answer> answers(20);
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&answers, i] {
      answers[i] = system_->call(requestEnvelope("echo", "<qh:ttl>1</qh:ttl>"));
    });
  }
  for (std::thread& t : clients) t.join();
  for (const FrontHubSystem::Answer& answer : answers) {
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.extra);
    bool timed_out = contains(answer.text, "SOAP-ENV:Server.Timeout");
    bool served = contains(answer.text, "hello back");
    EXPECT_TRUE(timed_out != served) << answer.text;
  }
}

TEST_F(FrontHubLocalTest, AsynchronousRequestIsQueuedWithAReceipt) {
  std::string request_id;
  FrontHubSystem::Answer answer =
      system_->call(requestEnvelope("echo", "<qh:async>true</qh:async>"), &request_id);
  ASSERT_TRUE(answer.answered);
  const std::string msg_id = "echo." + getLocalhostName() + "." + request_id;
  EXPECT_TRUE(contains(answer.text, ">" + msg_id + "</")) << answer.text;
  EXPECT_TRUE(isSigned(answer.text));

  // The changed request travels under a new id: queue, then callHub.
  ASSERT_TRUE(system_->asyncCallHub.waitForExchanges(1, 10000));
  const std::string changed_id = system_->asyncCallHub.exchanges()[0].text;
  EXPECT_NE(request_id, changed_id);
  EXPECT_TRUE(contains(system_->asyncCallHub.exchanges()[0].stored, msg_id));
  // The request as it came is gone with the exchange, the changed one once
  // its queue has released it.
  EXPECT_FALSE(test::fileExists(system_->spoolDir() + request_id));
  ASSERT_TRUE(
      test::waitUntil([&] { return !test::fileExists(system_->spoolDir() + changed_id); }, 5000));
  // And expiryWatch got the same id to record.
  ASSERT_TRUE(system_->expiryWatch.waitForExchanges(1, 2000));
  auto pushes = system_->expiryWatch.exchanges();
  EXPECT_EQ("CMD=OPEN:OPERATION=PUSH", pushes.back().open_request);
  EXPECT_EQ(changed_id, pushes.back().text);
  EXPECT_EQ(0u, system_->callHub.exchangeCount());
}

TEST_F(FrontHubLocalTest, AsynchronousRequestWithAMessageIdIsAnsweredItsReceipt) {
  FrontHubSystem::Answer answer = system_->call(requestEnvelope(
      "echo", "<qh:message_id>echo.elsewhere.77</qh:message_id><qh:async>true</qh:async>"));
  ASSERT_TRUE(answer.answered);
  // The same receipt envelope as for an id the server gives.
  EXPECT_TRUE(test::wellFormedByXmllint(answer.text)) << answer.text;
  EXPECT_TRUE(contains(answer.text, ":message_id>echo.elsewhere.77</")) << answer.text;
  EXPECT_TRUE(contains(answer.text, "<SOAP-ENV:Body/>")) << answer.text;
  // Every envelope with a message id is looked up first.
  ASSERT_GE(system_->expiryWatch.exchangeCount(), 1u);
  EXPECT_EQ("CMD=OPEN:OPERATION=REF", system_->expiryWatch.exchanges()[0].open_request);
  EXPECT_EQ("echo.elsewhere.77", system_->expiryWatch.exchanges()[0].text);
  ASSERT_TRUE(system_->asyncCallHub.waitForExchanges(1, 10000));
}

TEST_F(FrontHubLocalTest, QueueDownIsAnInternalError) {
  system_->stopQueue(false);
  std::string request_id;
  FrontHubSystem::Answer answer =
      system_->call(requestEnvelope("echo", "<qh:async>true</qh:async>"), &request_id);
  ASSERT_TRUE(system_->startQueue(false));
  ASSERT_TRUE(answer.answered);
  EXPECT_TRUE(contains(answer.text, "Server.InternalError"));
  EXPECT_TRUE(contains(answer.text, "server connect to queue process failed"));
  EXPECT_TRUE(contains(answer.text, "echo not respond"));
  EXPECT_TRUE(isSigned(answer.text));
  // Recorded before the push (a queued request may be served and gone at
  // once); the entry of a request that was not queued just expires.
  EXPECT_EQ(1u, system_->expiryWatch.exchangeCount());
  // Not queued. The restarted queue may still hand on what an earlier test
  // queued and it had not yet marked done: only this request counts.
  for (const FakeChannelPeer::Exchange& e : system_->asyncCallHub.exchanges()) {
    EXPECT_NE(request_id, e.text);
  }
}

// Nothing is acknowledged that was not recorded: no receipt, nothing queued.
TEST_F(FrontHubLocalTest, RequestThatExpiryWatchDoesNotRecordIsAnInternalError) {
  struct Case {
    const char* name;
    std::string push_reply;  // expiryWatch's reply to the PUSH
    const char* fault_text;
  } cases[] = {
      {"failure reply", "TTL Table Push failed", "server record in expiry table failed"},
      {"no reply", FakeChannelPeer::kNoAnswer, "server record in expiry table failed"},
  };
  std::vector<std::string> request_ids;
  for (const Case& c : cases) {
    // The reply is copied: the fake's thread may run the script after this
    // iteration, and the test's stack is no place for it to read then.
    system_->expiryWatch.setScript([reply = c.push_reply](const FakeChannelPeer::Exchange& e) {
      return contains(e.open_request, "OPERATION=REF") ? std::string("No Entry") : reply;
    });
    std::string request_id;
    FrontHubSystem::Answer answer =
        system_->call(requestEnvelope("echo", "<qh:async>true</qh:async>"), &request_id);
    request_ids.push_back(request_id);
    ASSERT_TRUE(answer.answered) << c.name;
    EXPECT_TRUE(contains(answer.text, "Server.InternalError")) << c.name << answer.text;
    EXPECT_TRUE(contains(answer.text, c.fault_text)) << c.name << answer.text;
    EXPECT_FALSE(contains(answer.text, "message_id")) << c.name << answer.text;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A queue restarted by an earlier test may still hand on what that test
  // queued: only these requests count.
  for (const FakeChannelPeer::Exchange& e : system_->asyncCallHub.exchanges()) {
    for (const std::string& id : request_ids) EXPECT_NE(id, e.text);
  }
}

TEST_F(FrontHubLocalTest, PollIsAnsweredWithWhatReplyStoreGives) {
  system_->replyStore.answer(answer_id_);
  std::string poll_id;
  FrontHubSystem::Answer answer =
      system_->call(emptyBodyEnvelope("<qh:message_id>echo.h.1</qh:message_id>"), &poll_id);
  ASSERT_TRUE(answer.answered);
  ASSERT_EQ(1u, system_->replyStore.exchangeCount());
  EXPECT_EQ("CMD=OPEN:OPERATION=POP", system_->replyStore.exchanges()[0].open_request);
  // replyStore receives the id of the poll's envelope, not the message id asked for; that one
  // stands inside the envelope.
  EXPECT_EQ(poll_id, system_->replyStore.exchanges()[0].text);
  EXPECT_TRUE(contains(answer.text, "hello back"));
  EXPECT_TRUE(isSigned(answer.text));
}

// The poll was valid: the server failed it, and says so.
TEST_F(FrontHubLocalTest, PollThatReplyStoreDoesNotAnswerIsAnInternalError) {
  struct Case {
    const char* name;
    bool down;
    const char* fault_text;
  } cases[] = {
      {"down", true, "server connect to reply store failed"},
      {"closes without an answer", false, "server read from reply store failed"},
  };
  for (const Case& c : cases) {
    if (c.down) {
      system_->replyStore.stop();
    } else {
      system_->replyStore.answer(FakeChannelPeer::kNoAnswer);
    }
    FrontHubSystem::Answer answer =
        system_->call(emptyBodyEnvelope("<qh:message_id>echo.h.1</qh:message_id>"));
    if (c.down) {
      ASSERT_TRUE(system_->replyStore.start());
    }
    ASSERT_TRUE(answer.answered) << c.name;
    EXPECT_TRUE(contains(answer.text, "Server.InternalError")) << c.name << answer.text;
    EXPECT_TRUE(contains(answer.text, c.fault_text)) << c.name << answer.text;
    EXPECT_FALSE(contains(answer.text, "RequestInvalid")) << c.name;
    EXPECT_FALSE(isSigned(answer.text)) << c.name;
  }
}

TEST_F(FrontHubLocalTest, AnswerArrivingAtItsOriginIsPushed) {
  scriptExpiryWatch(*system_, FakeChannelPeer::kNoAnswer);  // empty backward path
  std::string arrived_id;
  FrontHubSystem::Answer answer =
      system_->call(requestEnvelope("echoResponse",
                                    "<qh:response_msg>true</qh:response_msg><qh:message_id>echo.h.9"
                                    "</qh:message_id>"),
                    &arrived_id);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ("success", answer.text);
  ASSERT_EQ(1u, system_->replyStore.exchangeCount());
  EXPECT_EQ("CMD=OPEN:OPERATION=PUSH", system_->replyStore.exchanges()[0].open_request);
  EXPECT_EQ(arrived_id, system_->replyStore.exchanges()[0].text);

  // Not recorded by replyStore: no "success" that lets the sender forget it.
  system_->replyStore.answer("Spool Push failed");
  answer = system_->call(requestEnvelope(
      "echoResponse",
      "<qh:response_msg>true</qh:response_msg><qh:message_id>echo.h.10</qh:message_id>"));
  ASSERT_TRUE(answer.answered);
  EXPECT_TRUE(contains(answer.text, "Server.InternalError")) << answer.text;
  EXPECT_TRUE(contains(answer.text, "server record in reply store failed")) << answer.text;
}

TEST_F(FrontHubLocalTest, CatalogDownIsAnInternalErrorNotOperationNotFound) {
  system_->stopCatalog();
  FrontHubSystem::Answer sync_answer = system_->call(requestEnvelope("echo", ""));
  std::string async_id;
  FrontHubSystem::Answer async_answer =
      system_->call(requestEnvelope("echo", "<qh:async>true</qh:async>"), &async_id);
  ASSERT_TRUE(system_->startCatalog());
  for (const FrontHubSystem::Answer& answer : {sync_answer, async_answer}) {
    ASSERT_TRUE(answer.answered);
    EXPECT_TRUE(contains(answer.text, "Server.InternalError")) << answer.text;
    EXPECT_TRUE(contains(answer.text, "server catalog not reachable")) << answer.text;
    EXPECT_FALSE(contains(answer.text, "OperationNotFound")) << answer.text;
  }
  EXPECT_EQ(0u, system_->callHub.exchangeCount());
  // Only this request counts (see QueueDownIsAnInternalError).
  for (const FakeChannelPeer::Exchange& e : system_->asyncCallHub.exchanges()) {
    EXPECT_NE(async_id, e.text);
  }
  // With the catalog back, the operation is found again.
  EXPECT_TRUE(contains(system_->call(requestEnvelope("echo", "")).text, "hello back"));
}

TEST_F(FrontHubLocalTest, ManyConcurrentRequestsEachGetOneAnswerAndNoDescriptorLeaks) {
  system_->callHub.setScript([](const FakeChannelPeer::Exchange&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return system_->store(kAnswerEnvelope);
  });
  // Settle what the first requests open for good.
  system_->call(requestEnvelope("echo", ""));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int before = test::descriptorCount(system_->frontHubPid());
  std::atomic<int> good{0}, bad{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 200; ++t) {
    clients.emplace_back([&] {
      FrontHubSystem::Answer answer = system_->call(requestEnvelope("echo", ""));
      if (answer.answered && !answer.extra && contains(answer.text, "hello back")) {
        ++good;
      } else {
        ++bad;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(200, good.load());
  EXPECT_EQ(0, bad.load());
  int after = -1;
  for (int i = 0; i < 50 && after != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = test::descriptorCount(system_->frontHubPid());
  }
  EXPECT_EQ(before, after);
}

TEST_F(FrontHubForwarderTest, UnknownOperationIsForwardedAndAnsweredUnsigned) {
  system_->relayHub.setScript([id = answer_id_](const FakeChannelPeer::Exchange&) {
    // Two seconds is longer than the ttl of 1 sent below, so a forwarding bound by that ttl would
    // time out here.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    return id;
  });
  std::string request_id;
  // The forwarding runs under 120 s whatever the envelope's ttl says.
  FrontHubSystem::Answer answer = system_->call(
      requestEnvelope("nobodyHere", "<qh:ttl type=\"second\">1</qh:ttl>"), &request_id);
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(answer.extra);
  // The same id comes back, so the forwarded answer is passed through as stored, with no signed
  // copy in between.
  EXPECT_EQ(answer_id_, answer.id);
  EXPECT_FALSE(isSigned(answer.text));
  ASSERT_EQ(1u, system_->relayHub.exchangeCount());
  EXPECT_EQ(request_id, system_->relayHub.exchanges()[0].text);
  EXPECT_EQ(0u, system_->callHub.exchangeCount());
}

TEST_F(FrontHubForwarderTest, OwnOnlyForwardPathEntryIsRemovedAndEndsTheRoad) {
  std::string request_id;
  FrontHubSystem::Answer answer = system_->call(
      requestEnvelope("nobodyHere",
                      "<qh:forwarder><qh:forward_path>http://me.example:80/cgi-bin/entryGate"
                      "</qh:forward_path><qh:hopcount>3</qh:hopcount></qh:forwarder>"),
      &request_id);
  ASSERT_TRUE(answer.answered);
  EXPECT_TRUE(contains(answer.text, "SOAP-ENV:Server.OperationNotFound"));
  EXPECT_EQ(0u, system_->relayHub.exchangeCount());
  // Nothing reads the rewritten request any more: it goes with the exchange.
  EXPECT_FALSE(test::fileExists(system_->spoolDir() + request_id));
}

TEST_F(FrontHubForwarderTest, OwnFirstForwardPathEntryIsRemovedAndTheRestForwarded) {
  std::string request_id;
  FrontHubSystem::Answer answer = system_->call(
      requestEnvelope("echo", std::string("<qh:forwarder><qh:forward_path>") +
                                  FrontHubSystem::kOwnUrl + "</qh:forward_path><qh:forward_path>" +
                                  FrontHubSystem::kOtherUrl + "</qh:forward_path></qh:forwarder>"),
      &request_id);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer_id_, answer.id);
  EXPECT_EQ(1u, system_->relayHub.exchangeCount());
  EXPECT_EQ(0u, system_->callHub.exchangeCount());
  const std::string rewritten = system_->relayHub.exchanges()[0].stored;
  EXPECT_FALSE(contains(rewritten, FrontHubSystem::kOwnUrl));
  EXPECT_TRUE(contains(rewritten, FrontHubSystem::kOtherUrl));
}

TEST_F(FrontHubForwarderTest, AsynchronousRequestsThatCannotGoOnAreRefused) {
  // The first request has no hops left. The second names this host behind another one, not at the
  // front of the path, where the entry would simply be removed.
  const std::string refused[] = {
      "<qh:async>true</qh:async><qh:forwarder><qh:hopcount>0</qh:hopcount></qh:forwarder>",
      std::string("<qh:async>true</qh:async><qh:forwarder><qh:forward_path>") +
          FrontHubSystem::kOtherUrl + "</qh:forward_path><qh:forward_path>" +
          FrontHubSystem::kOwnUrl + "</qh:forward_path></qh:forwarder>",
  };
  for (const std::string& block : refused) {
    SCOPED_TRACE(block);
    FrontHubSystem::Answer answer = system_->call(requestEnvelope("nobodyHere", block));
    ASSERT_TRUE(answer.answered);
    EXPECT_TRUE(contains(answer.text, "Server.NoOperationAndNoForward"));
    EXPECT_TRUE(contains(answer.text, "no operation found and no forwarding"));
    EXPECT_TRUE(contains(answer.text, "nobodyHere not respond"));
    EXPECT_TRUE(isSigned(answer.text));
  }
  // A hop left: the forward queue takes it on to relayHub.
  FrontHubSystem::Answer answer = system_->call(requestEnvelope(
      "nobodyHere",
      "<qh:async>true</qh:async><qh:forwarder><qh:hopcount>1</qh:hopcount></qh:forwarder>"));
  ASSERT_TRUE(answer.answered);
  // Only the start of the generated id is compared, up to the dot before the request id, which
  // this test does not fetch.
  EXPECT_TRUE(contains(answer.text, "nobodyHere." + getLocalhostName() + "."));
  ASSERT_TRUE(system_->relayHub.waitForExchanges(1, 10000));
}

}  // namespace
}  // namespace Quorvane
