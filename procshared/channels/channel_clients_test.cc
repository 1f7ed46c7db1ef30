/*
 * Runs the channel clients and ChannelCall against a FakeChannelPeer that listens inside the test
 * process. One table of clients drives both the exchange test and the request text test, so a
 * client added there is covered by both. The other tests stop an exchange at a chosen step, or
 * repeat exchanges and compare the number of open descriptors. The port numbers are fixed, so
 * these tests need those ports free on the machine.
 */
#include "procshared/channels/channel_clients.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "procshared/channels/channel_call.h"
#include "procshared/channels/testing/fake_channel_peer.h"
#include "testing/output_capture.h"

namespace Quorvane {
namespace {

using test::FakeChannelPeer;

struct ClientCase {
  const char* name;
  // A factory and not an object, because exchangeOnce takes ownership of its client and each test
  // needs a fresh one.
  std::function<std::unique_ptr<ChannelSelector>()> make;
  int port;
  const char* open_request;
};

// The expected requests are those for timeout 0, hence without WAIT. SrvDrvChnlSelector has two
// rows, one for each port its flag can pick.
const ClientCase kClients[] = {
    {"Forwarder", [] { return std::make_unique<ForwarderChnlSelector>(); }, 7106, "CMD=OPEN"},
    {"FwdQueuePush", [] { return std::make_unique<FwdQueuePushChnlSelector>(); }, 7110,
     "CMD=OPEN:OPERATION=PUSH"},
    {"ReqQueuePush", [] { return std::make_unique<ReqQueuePushChnlSelector>(); }, 7111, "CMD=OPEN"},
    {"ResSpoolPop", [] { return std::make_unique<ResSpoolPopChnlSelector>(); }, 7112,
     "CMD=OPEN:OPERATION=POP"},
    {"ResSpoolPush", [] { return std::make_unique<ResSpoolPushChnlSelector>(); }, 7112,
     "CMD=OPEN:OPERATION=PUSH"},
    {"SrvDrvSync", [] { return std::make_unique<SrvDrvChnlSelector>(false); }, 7102, "CMD=OPEN"},
    {"SrvDrvAsync", [] { return std::make_unique<SrvDrvChnlSelector>(true); }, 7103, "CMD=OPEN"},
    {"TTLTablePush", [] { return std::make_unique<TTLTablePushChnlSelector>(); }, 7113,
     "CMD=OPEN:OPERATION=PUSH"},
    {"TTLTableRef", [] { return std::make_unique<TTLTableRefChnlSelector>(); }, 7113,
     "CMD=OPEN:OPERATION=REF"},
    {"MsgDrv", [] { return std::make_unique<MsgDrvChnlSelector>(); }, 7101, "CMD=OPEN"},
};

TEST(ChannelClientsTest, EachClientReachesItsPortWithItsOpenRequest) {
  for (const ClientCase& c : kClients) {
    SCOPED_TRACE(c.name);
    // Lives for one row only. Ports 7112 and 7113 occur in two rows each, so the peer of one row
    // has to give up its port before the next one starts.
    FakeChannelPeer peer(c.port);
    peer.answer(std::string("answer-of-") + c.name);
    ASSERT_TRUE(peer.start());
    std::string reply;
    ASSERT_EQ(ExchangeResult::kOk, exchangeOnce(c.make(), "spool-42", &reply));
    EXPECT_EQ(std::string("answer-of-") + c.name, reply);
    ASSERT_EQ(1u, peer.exchangeCount());
    EXPECT_EQ(c.open_request, peer.exchanges()[0].open_request);
    EXPECT_EQ("spool-42", peer.exchanges()[0].text);
    // kOk does not prove this, since ChannelCall::close() passes no result on; only the peer's
    // count shows that one close request arrived.
    EXPECT_EQ(1u, peer.closeCount());
  }
}

TEST(ChannelClientsTest, RequestTexts) {
  for (const ClientCase& c : kClients) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ChannelSelector> client = c.make();
    EXPECT_EQ(c.open_request, client->makeOpenRequest(0));
    EXPECT_EQ("CMD=CLOSE", client->makeCloseRequest());
  }
  // The loop uses timeout 0 only, so WAIT is checked here, with and without an operation and with
  // a negative value.
  EXPECT_EQ("CMD=OPEN:OPERATION=REF:WAIT=5", TTLTableRefChnlSelector().makeOpenRequest(5));
  EXPECT_EQ("CMD=OPEN:WAIT=-1", ForwarderChnlSelector().makeOpenRequest(-1));
  EXPECT_EQ("CMD=OPEN:OPERATION=PUSH:WAIT=30", FwdQueuePushChnlSelector().makeOpenRequest(30));
}

TEST(ChannelCallTest, FailuresStopAtTheirStep) {
  // Not empty, so that the final check shows that a read took place: read() clears the reply
  // first, while a failed open or write returns before it.
  std::string reply = "untouched";
  // Nobody listens.
  EXPECT_EQ(ExchangeResult::kOpenFailed,
            exchangeOnce(std::make_unique<ForwarderChnlSelector>(), "id", &reply));

  // Created only now, because the case above needs port 7106 without a listener.
  FakeChannelPeer peer(7106);
  ASSERT_TRUE(peer.start());
  // An empty text cannot be exchanged: it would leave both sides waiting.
  EXPECT_EQ(ExchangeResult::kWriteFailed,
            exchangeOnce(std::make_unique<ForwarderChnlSelector>(), "", &reply));
  // A peer that closes without answering gives an empty answer.
  peer.answer(FakeChannelPeer::kNoAnswer);
  EXPECT_EQ(ExchangeResult::kOk,
            exchangeOnce(std::make_unique<ForwarderChnlSelector>(), "id", &reply));
  EXPECT_EQ("", reply);
}

TEST(ChannelCallTest, NoDescriptorLeaksWhateverTheCloseGives) {
  FakeChannelPeer peer(7112);
  peer.answer("ok");
  ASSERT_TRUE(peer.start());
  const char* closeReplies[] = {"RESULT=SUCCESS", "RESULT=FAILURE", FakeChannelPeer::kNoAnswer,
                                "RESULT=STRANGE"};
  // Warm up anything the first exchange allocates for good.
  std::string reply;
  exchangeOnce(std::make_unique<ResSpoolPushChnlSelector>(), "id", &reply);
  // The peer lives in this process: count only once its side is closed too.
  ASSERT_TRUE(peer.waitUntilIdle(10000));
  // Client and peer share this process, so a descriptor left open on either side shows up in the
  // count.
  const int before = test::descriptorCount(::getpid());
  for (const char* closeReply : closeReplies) {
    SCOPED_TRACE(closeReply);
    peer.setCloseReply(closeReply);
    // Repetition makes a small leak plain: one descriptor lost per exchange would add 100 for each
    // close reply.
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(ExchangeResult::kOk,
                exchangeOnce(std::make_unique<ResSpoolPushChnlSelector>(), "id", &reply));
    }
    // Given up after the open: the socket is closed without a close request.
    for (int i = 0; i < 50; ++i) {
      ChannelCall call(std::make_unique<ResSpoolPushChnlSelector>());
      ASSERT_TRUE(call.open());
    }
  }
  // A connection given up after the open keeps its peer thread in recv until the closed socket is
  // noticed; counting before that would include descriptors about to go.
  ASSERT_TRUE(peer.waitUntilIdle(10000));
  EXPECT_EQ(before, test::descriptorCount(::getpid()));
}

}  // namespace
}  // namespace Quorvane
