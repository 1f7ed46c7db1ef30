// A poll through the web server while a service call is running: the
// poll's table keeper must not wait for the call. Its own server, so the
// slow call is the first one that callHub serves and its worker holds the
// first of callHub's worker mutexes.

#include <chrono>
#include <string>
#include <thread>

#include "e2e/server_rig.h"
#include "e2e/test_envelopes.h"
#include "gtest/gtest.h"

namespace Quorvane {
namespace e2e {
namespace {

TEST(PollDuringAServiceCall, IsAnsweredWithoutWaitingForTheCall) {
  ServerRig rig;
  ASSERT_TRUE(rig.start(ServerRig::Options())) << rig.error();

  HttpReply slow;
  std::thread caller([&] { slow = rig.post(slowRequest(5)); });
  // Long enough for the call to have reached the service.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto begin = std::chrono::steady_clock::now();
  const HttpReply poll = rig.post(pollRequest("poll.during.slow.call.1"));
  const auto took = std::chrono::steady_clock::now() - begin;
  caller.join();

  EXPECT_TRUE(poll.ok) << poll.raw_head;
  EXPECT_NE(std::string::npos, poll.body.find("SOAP-ENV:Server.NoEntry")) << poll.body;
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_NE(std::string::npos, slow.body.find("SOAP-ENV:Server.Timeout")) << slow.body;
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
