// callHub on its own channels: the real keepers, id source and both callHub
// instances, with this test standing in for frontHub and the request
// queue, and for replyStore and the forward queue that the asynchronous
// instance pushes its answers to.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/common/constants.h"
#include "core/common/ports.h"
#include "e2e/server_rig.h"
#include "e2e/shared_rig_test.h"
#include "e2e/test_envelopes.h"
#include "gtest/gtest.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/channels/testing/fake_channel_peer.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace e2e {
namespace {

// Named as the last forward_path of a request, this address makes the server under test its final
// receiver.
const char kOwnUrl[] = "http://localhost:8080/cgi-bin/entryGate";

// The request must contain the exact tag "<SOAP-ENV:Body>" and have no SOAP header yet. If the tag
// is missing, find() returns npos and insert() throws std::out_of_range.
std::string withHeader(const std::string& request, const std::string& block) {
  std::string out = request;
  size_t body = out.find("<SOAP-ENV:Body>");
  out.insert(
      body, "<SOAP-ENV:Header><qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\">" +
                block + "</qh:quorvane-header-block></SOAP-ENV:Header>\n");
  return out;
}

class CallHubTest : public SharedRigTest {
 protected:
  // Runs once for the suite, so the tests share the started processes, while the two fake peers
  // are made anew for each test in SetUp.
  static void SetUpTestSuite() {
    ServerRig::Options options;
    // frontHub, the queues, replyStore, relayHub and lighttpd are ours.
    options.skip_ports = {ports::kFrontHub,     ports::kRelayHub,   ports::kForwardQueue,
                          ports::kRequestQueue, ports::kReplyStore, ports::kExpiryWatch,
                          options.http_port};
    // The extra service is appended to the usual descriptions because the other tests still call
    // those. The list must be complete before startRig() takes the options.
    options.ssml = testServiceDescriptions();
    // An operation whose connection names a method callHub cannot call.
    options.ssml.push_back(
        {"unusable.ssml",
         "<SSML><service nsuri=\"urn:quorvane:test:unusable\">"
         "<operation type=\"pipe\">piped</operation><connection name=\"pipe\">"
         "<synchronizedTTL>10</synchronizedTTL><asynchronizedTTL>10</asynchronizedTTL><FIFO/>"
         "</connection></service></SSML>"});
    startRig(options);
  }
  void SetUp() override {
    SharedRigTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check the peers
    // would be started beside a rig that is not up.
    if (HasFatalFailure()) return;
    reply_store_.reset(new test::FakeChannelPeer(ports::kReplyStore));
    // Each peer has its own success word: the reply store must say "Spool Push success", and a
    // bare "success" from it makes callHub push again. The answer is set before start() so that
    // the first push already meets it.
    reply_store_->answer("Spool Push success");
    ASSERT_TRUE(reply_store_->start());
    forward_queue_.reset(new test::FakeChannelPeer(ports::kForwardQueue));
    forward_queue_->answer("success");
    ASSERT_TRUE(forward_queue_->start());
  }

  // One exchange with a callHub instance: the request stored under a
  // fresh id, its id written, the answer read.
  std::string call(bool async, const std::string& request, const char* operation = nullptr) {
    std::string id = "request-" + std::to_string(++requests_);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so need a void
    // function.
    EXPECT_TRUE(rig_->putSpool(id, request));
    std::string reply;
    // The async flag selects the instance to call; the operation stays null except in the give-up
    // test. An empty reply still counts as kOk, which the unknown-operation test relies on.
    ExchangeResult result = exchangeOnce(
        std::unique_ptr<ChannelSelector>(new SrvDrvChnlSelector(async, operation)), id, &reply);
    EXPECT_EQ(result, ExchangeResult::kOk);
    return reply;
  }

  // GoogleTest builds a new fixture object for each test, so the ids start again at request-1 in
  // every test.
  int requests_ = 0;
  std::unique_ptr<test::FakeChannelPeer> reply_store_;
  std::unique_ptr<test::FakeChannelPeer> forward_queue_;
};

TEST_F(CallHubTest, SynchronousInstanceAnswersTheStoredAnswersId) {
  std::string id = call(false, echoRequest("sync call"));
  ASSERT_FALSE(id.empty());
  // The synchronous reply is not the answer itself but the id under which callHub stored it in the
  // spool.
  std::string answer = rig_->getSpool(id);
  EXPECT_NE(answer.find("sync call"), std::string::npos) << answer;
  EXPECT_EQ(answer.find('<'), 0u) << answer;  // the service's header is cut off
  EXPECT_EQ(reply_store_->exchangeCount(), 0u);
}

TEST_F(CallHubTest, SynchronousInstanceAnswersNothingForAnUnknownOperation) {
  // The same request sent to the asynchronous instance leaves an OperationNotFound fault; here the
  // caller gets an empty reply and no stored fault.
  EXPECT_EQ(call(false, unknownOperationRequest()), "");
}

// Nothing to call: the client is told the operation is not served here
// (it used to get no answer at all), and an asynchronous one finds the
// fault by its message id.
TEST_F(CallHubTest, OperationWithoutCallableConnectionIsOperationNotFound) {
  // Namespace and element name match the service added in SetUpTestSuite, so the operation is
  // described and it is its connection that cannot be used. That sets this case apart from an
  // unknown operation, which gets an empty reply from the synchronous instance.
  const std::string request =
      "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<m:piped xmlns:m=\"urn:quorvane:test:unusable\"><text>x</text></m:piped>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  std::string id = call(false, request);
  ASSERT_FALSE(id.empty());
  EXPECT_NE(rig_->getSpool(id).find("SOAP-ENV:Server.OperationNotFound"), std::string::npos);

  // "success" says that the result was handed on, not that the service worked: here the result is
  // a fault.
  EXPECT_EQ(call(true, withHeader(request, "<message_id>piped.host.80</message_id>")), "success");
  ASSERT_EQ(reply_store_->exchangeCount(), 1u);
  std::string fault = rig_->getSpool(reply_store_->exchanges()[0].text);
  EXPECT_NE(fault.find("SOAP-ENV:Server.OperationNotFound"), std::string::npos) << fault;
  EXPECT_NE(fault.find("piped.host.80"), std::string::npos) << fault;
}

TEST_F(CallHubTest, TimeoutFaultIsAnsweredOnceAndTheServiceLeftBehind) {
  std::string id = call(false, slowRequest(1));
  EXPECT_NE(rig_->getSpool(id).find("SOAP-ENV:Server.Timeout"), std::string::npos);
  // A call made right after the timeout must be served as usual; the service left behind may
  // neither block the instance nor disturb the next answer.
  std::string next = call(false, echoRequest("next one"));
  EXPECT_NE(rig_->getSpool(next).find("next one"), std::string::npos);
}

TEST_F(CallHubTest, AsynchronousAnswerGoesToTheReplyStoreWithItsMessageId) {
  std::string request = withHeader(echoRequest("async call"),
                                   "<message_id>echo.host.77</message_id><async>true</async>");
  EXPECT_EQ(call(true, request), "success");
  // No waiting is needed before counting, since callHub replies "success" only after the push was
  // accepted. The count is asserted first because exchanges()[0] needs an entry.
  ASSERT_EQ(reply_store_->exchangeCount(), 1u);
  test::FakeChannelPeer::Exchange push = reply_store_->exchanges()[0];
  EXPECT_EQ(push.open_request, "CMD=OPEN:OPERATION=PUSH");
  // What is pushed is a spool id again; the answer's text stays in the spool and is read from
  // there.
  std::string answer = rig_->getSpool(push.text);
  EXPECT_NE(answer.find("async call"), std::string::npos) << answer;
  // The id comes from the request's header block, and it is what a later poll finds the answer by.
  EXPECT_NE(answer.find("echo.host.77"), std::string::npos) << answer;
  // The request names no forwarder, so its answer stays with the reply store.
  EXPECT_EQ(forward_queue_->exchangeCount(), 0u);
}

TEST_F(CallHubTest, AsynchronousRequestWithoutAnswerStillLeavesAFaultForItsPoll) {
  std::string request = withHeader(unknownOperationRequest(),
                                   "<message_id>nothing.host.78</message_id><async>true</async>");
  // The caller sees the same "success" as for a good answer, so the stored fault is the only way
  // the client can learn of the failure.
  EXPECT_EQ(call(true, request), "success");
  ASSERT_EQ(reply_store_->exchangeCount(), 1u);
  std::string fault = rig_->getSpool(reply_store_->exchanges()[0].text);
  EXPECT_NE(fault.find("SOAP-ENV:Server.OperationNotFound"), std::string::npos) << fault;
  EXPECT_NE(fault.find("nothing.host.78"), std::string::npos) << fault;
}

TEST_F(CallHubTest, AsynchronousTimeoutFaultCarriesTheMessageId) {
  // The block has no async element and the result is pushed all the same: the instance that is
  // called decides this, not the header.
  std::string request = slowRequest(1, "<message_id>slow.host.79</message_id>");
  EXPECT_EQ(call(true, request), "success");
  ASSERT_EQ(reply_store_->exchangeCount(), 1u);
  std::string fault = rig_->getSpool(reply_store_->exchanges()[0].text);
  EXPECT_NE(fault.find("SOAP-ENV:Server.Timeout"), std::string::npos) << fault;
  EXPECT_NE(fault.find("slow.host.79"), std::string::npos) << fault;
}

TEST_F(CallHubTest, AsynchronousServiceFaultsCarryTheMessageId) {
  struct Case {
    std::string request;
    const char* fault_code;
  } cases[] = {
      {missingProgramRequest(), "Service.ServiceProcessNotExecuted"},
      {socketRequest("socketDown"), "Service.ConnectionNotEstablished"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    // n++ numbers the ids from 90 and leaves n at the count of pushes due so far, as the peer is
    // not cleared between cases. The first case uses fault.host.90 and expects 1 push, read at
    // index 0; the second uses fault.host.91 and expects 2, read at index 1.
    const std::string id = "fault.host." + std::to_string(90 + n++);
    std::string request = withHeader(c.request, "<message_id>" + id +
                                                    "</message_id><async>true</async>"
                                                    "<ttl type=\"second\">20</ttl>");
    EXPECT_EQ(call(true, request), "success") << c.fault_code;
    ASSERT_EQ(reply_store_->exchangeCount(), n) << c.fault_code;
    std::string fault = rig_->getSpool(reply_store_->exchanges()[n - 1].text);
    EXPECT_NE(fault.find(c.fault_code), std::string::npos) << fault;
    EXPECT_NE(fault.find(id), std::string::npos) << fault;
  }
}

TEST_F(CallHubTest, FinalReceiverOfAForwardedRequestPushesToTheForwardQueue) {
  std::string request = withHeader(
      echoRequest("forwarded"),
      std::string("<message_id>echo.origin.80</message_id><async>true</async>"
                  "<forwarder><forward_path>http://origin/cgi-bin/entryGate</forward_path>"
                  "<forward_path>") +
          kOwnUrl +
          "</forward_path></forwarder>"
          "<ttl type=\"second\">30</ttl>"
          "<backward_path>http://origin/cgi-bin/entryGate</backward_path>");
  EXPECT_EQ(call(true, request), "success");
  // An answer on its way back is not also kept here for a poll: one push goes out, to the forward
  // queue.
  EXPECT_EQ(reply_store_->exchangeCount(), 0u);
  ASSERT_EQ(forward_queue_->exchangeCount(), 1u);
  test::FakeChannelPeer::Exchange push = forward_queue_->exchanges()[0];
  EXPECT_EQ(push.open_request, "CMD=OPEN:OPERATION=PUSH");
  std::string answer = rig_->getSpool(push.text);
  EXPECT_NE(answer.find("forwarded"), std::string::npos) << answer;
  EXPECT_NE(answer.find("http://origin/cgi-bin/entryGate"), std::string::npos) << answer;
  EXPECT_NE(answer.find("response_msg"), std::string::npos) << answer;
}

// replyStore away for a moment (a restart): the answer waits for it, and
// the caller gets "success" only once the answer is pushed.
TEST_F(CallHubTest, PushWaitsForTheReplyStoreToComeBack) {
  reply_store_.reset();  // nobody listens on 7112
  std::string request =
      withHeader(echoRequest("not lost"), "<message_id>echo.host.81</message_id>");
  std::string reply;
  // call() blocks until the answer is pushed, so it needs a thread of its own while this one
  // brings the peer back.
  std::thread caller([&] { reply = call(true, request); });
  // With the default limits of RetrySchedule the pauses are 500, 1000 and 2000 ms, so pushes fall
  // at about 0, 0.5, 1.5 and 3.5 seconds. Two seconds therefore cover several failed tries and
  // still leave one to come.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(reply, "");
  reply_store_.reset(new test::FakeChannelPeer(ports::kReplyStore));
  reply_store_->answer("Spool Push success");
  ASSERT_TRUE(reply_store_->start());
  caller.join();
  EXPECT_EQ(reply, "success");
  // The new peer counts from zero, and the tries made while nobody listened never reached it, so
  // one push is expected.
  ASSERT_EQ(reply_store_->exchangeCount(), 1u);
  EXPECT_NE(rig_->getSpool(reply_store_->exchanges()[0].text).find("not lost"), std::string::npos);
  std::string log = test::readFile(rig_->root() + "/Quorvane/var/log/callHub_async.log");
  EXPECT_NE(log.find("SrvDrv::asyncResponse: answer not handed on; retried after 500 ms\n"),
            std::string::npos)
      << log;
  // A peer that is away for a moment is logged as a retry, not as a failed open.
  EXPECT_EQ(log.find("SrvDrv::asyncResponse: Chnl open failed"), std::string::npos) << log;
}

// An answer that the peer did not record durably is pushed again: only
// the peer's own success reply counts.
TEST_F(CallHubTest, AnAnswerIsPushedAgainUntilThePeerHasRecordedIt) {
  struct Case {
    const char* name;
    // Three replies that must not count: an open failure, silence, and the word that would be
    // success from the forward queue but is not from the reply store.
    std::string first_reply;
  } cases[] = {
      {"failure reply", "Spool Push failed"},
      {"no reply", test::FakeChannelPeer::kNoAnswer},
      {"the forward queue's word", "success"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // All cases share one peer, so the exchanges of the case before must go, or the count of 2
    // below would not hold.
    reply_store_->clear();
    // The script is copied per connection: the count lives outside it.
    auto pushes = std::make_shared<std::atomic<int>>(0);
    // Holding c by reference works because the cases outlive the loop and call() returns only
    // after the last push of its case.
    reply_store_->setScript([&c, pushes](const test::FakeChannelPeer::Exchange&) {
      // The first push gets the reply under test and each later one the real success, so exactly
      // two pushes show one refusal and one retry.
      return ++*pushes == 1 ? c.first_reply : std::string("Spool Push success");
    });
    const std::string id = "echo.host." + std::to_string(82 + n++);
    std::string request =
        withHeader(echoRequest("recorded"), "<message_id>" + id + "</message_id>");
    EXPECT_EQ(call(true, request), "success") << c.name;
    ASSERT_EQ(reply_store_->exchangeCount(), 2u) << c.name;
    // Both pushes carry the same spool id: the retry offers the answer already stored and does not
    // store a second one.
    EXPECT_EQ(reply_store_->exchanges()[0].text, reply_store_->exchanges()[1].text) << c.name;
  }
  std::string log = test::readFile(rig_->root() + "/Quorvane/var/log/callHub_async.log");
  EXPECT_NE(log.find("SrvDrv::asyncResponse: answer not handed on; retried after 500 ms\n"),
            std::string::npos)
      << log;
}

// The request queue gives a request up: callHub stores its fault, with the
// message id, so that the poll ends; the service is not called.
TEST_F(CallHubTest, AGivenUpRequestGetsAnInternalErrorForItsPoll) {
  std::string request = withHeader(echoRequest("never called"),
                                   "<message_id>echo.host.85</message_id><async>true</async>");
  // The request goes in as usual, but the channel is opened with the give-up operation, which
  // doProc turns into the driver's give-up flag.
  EXPECT_EQ(call(true, request, channel::kGiveUp), "success");
  ASSERT_EQ(reply_store_->exchangeCount(), 1u);
  std::string fault = rig_->getSpool(reply_store_->exchanges()[0].text);
  EXPECT_NE(fault.find("Server.InternalError"), std::string::npos) << fault;
  EXPECT_NE(fault.find("server gave the request up"), std::string::npos) << fault;
  EXPECT_NE(fault.find("echo.host.85"), std::string::npos) << fault;
  // The echo service repeats the request's text, so its absence shows that the fault does not come
  // from a service call.
  EXPECT_EQ(fault.find("never called"), std::string::npos) << fault;
  // The synchronous instance knows no such thing.
  std::string id = call(false, echoRequest("sync call"), channel::kGiveUp);
  // doProc sets the flag only when async_ is true, so here the same operation leads to a normal
  // call.
  EXPECT_NE(rig_->getSpool(id).find("sync call"), std::string::npos);
}

// catalogKeeper away (a restart): no OperationNotFound for a service that
// exists. The synchronous caller gets a server fault; the asynchronous
// request waits for the catalog and is then served.
TEST_F(CallHubTest, CatalogDownIsNoOperationNotFound) {
  ASSERT_TRUE(rig_->killProgram(ports::kCatalogKeeper));
  std::string id = call(false, echoRequest("catalog away"));
  std::string fault = rig_->getSpool(id);
  EXPECT_NE(fault.find("Server.InternalError"), std::string::npos) << fault;
  EXPECT_NE(fault.find("server catalog not reachable"), std::string::npos) << fault;

  std::string request = withHeader(echoRequest("served later"),
                                   "<message_id>echo.host.86</message_id><async>true</async>");
  std::string reply;
  std::thread caller([&] { reply = call(true, request); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Nothing may be pushed while the catalog is away: a fault stored now would end the client's
  // poll although the service exists.
  EXPECT_EQ(reply_store_->exchangeCount(), 0u);
  // The keeper must be back before the join, because the caller's thread is held until the request
  // is served or given up.
  ASSERT_TRUE(rig_->restartProgram(ports::kCatalogKeeper)) << rig_->error();
  caller.join();
  EXPECT_EQ(reply, "success");
  ASSERT_EQ(reply_store_->exchangeCount(), 1u);
  std::string answer = rig_->getSpool(reply_store_->exchanges()[0].text);
  EXPECT_NE(answer.find("served later"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("OperationNotFound"), std::string::npos) << answer;
}

// The command line picks the instance. Runs after the suite above has
// stopped its processes: no settingsKeeper answers, so the log files are
// the fallback ones under the run-time root.
class CallHubStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempDir("qv_callhub_start");
    ASSERT_FALSE(root_.empty());
    // The log directory is made beforehand so that the started program finds a place for its
    // fallback log.
    std::filesystem::create_directories(root_ + "/Quorvane/var/log");
    // Set in the test's own environment, which the programs started below inherit.
    setenv("QUORVANE_ROOT", root_.c_str(), 1);
    program_ = ServerRig::findProgram("callHub");
    ASSERT_FALSE(program_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    // This overload reports errors through ec and does not throw, so files that cannot be removed
    // do not fail the test.
    std::filesystem::remove_all(root_, ec);
  }
  std::string fallbackLog(const std::string& name) const {
    // The fallback names are the bare log names, without the ".log" ending of the files read in
    // the suite above.
    return test::readFile(root_ + "/Quorvane/var/log/" + name);
  }
  std::string root_;
  std::string program_;
};

TEST_F(CallHubStartTest, WithoutArgumentItLogsTheCountAndEnds) {
  std::string out;
  EXPECT_EQ(test::runCommand({program_}, &out), 1) << out;
  // argc counts the program's own name, hence 1 without arguments. main() picks the asynchronous
  // name only from argc 3 on, so the message lands in the synchronous log.
  EXPECT_EQ(fallbackLog("callHub_sync"), "invalid initial argument. argc=(1)\nexit.\n");
}

TEST_F(CallHubStartTest, SecondArgumentSelectsTheInstance) {
  // The args leave out the program's name: {"x"} gives argc 2 and so the synchronous instance,
  // {"x", "0"} gives argc 3 but atoi 0 and so the same one, and {"x", "1"} gives the asynchronous
  // one.
  struct Case {
    std::vector<std::string> args;
    int port;
    const char* log;
  } cases[] = {
      {{"x"}, ports::kCallHubSync, "callHub_sync"},
      {{"x", "0"}, ports::kCallHubSync, "callHub_sync"},
      {{"x", "1"}, ports::kCallHubAsync, "callHub_async"},
  };
  for (const Case& c : cases) {
    pid_t pid = test::startProgram(program_, c.args);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::waitForPort(c.port, 30000)) << c.args.size();
    // The other instance's port must be closed. No wait is needed, as the process runs a single
    // CallHub and its own port is already open.
    EXPECT_FALSE(test::waitForPort(
        c.port == ports::kCallHubSync ? ports::kCallHubAsync : ports::kCallHubSync, 0));
    // Stopped before the next case, since the first two listen on the same port.
    test::stopProgram(pid);
    EXPECT_TRUE(std::ifstream(root_ + "/Quorvane/var/log/" + c.log).good()) << c.log;
  }
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
