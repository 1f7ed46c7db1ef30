/*
 * Checks the two free functions of the relay job that need neither a channel nor a peer: the
 * decision that a request can go nowhere, and the recording of a relay's passage. The decision is
 * driven by a table of cases. The passage tests build an envelope text, run recordRelayPassage()
 * on it and inspect the result with the header readers or by searching the text. No Forwarder is
 * constructed.
 */
#include "relayhub/forwarder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "envelope/header_reader.h"
#include "testing/envelope_text.h"

namespace Quorvane {
namespace {

TEST(RelayCanGoNowhereTest, DecidesByForwarderForwardPathAndHopCount) {
  struct Case {
    bool forwarder, forward_path, has_hop;
    unsigned int hop;
    bool nowhere;
  };
  // The last hop values stand on both sides of the sign bit: 0x80000000 reads as -2147483648 and
  // is used up, while 0x7fffffff reads as 2147483647 and may travel on.
  const Case cases[] = {
      {false, false, false, 0, true},  // no forwarder, no forward path
      {true, false, false, 0, false},  // the forwarder takes it
      {false, true, false, 0, false},  // the forward path names the next server
      {true, true, true, 1, false},
      {true, true, true, 0, true},  // used up, whatever else is configured
      {false, true, true, 0, true},
      {true, false, true, 0, true},
      {true, true, true, 0xffffffffu, true},  // "-1": used up, not 4294967295 hops
      {true, true, true, 0x80000000u, true},
      {true, true, true, 0x7fffffffu, false},
      {false, false, true, 5, true},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT line, so the trace is what identifies the failing row.
    SCOPED_TRACE(::testing::Message()
                 << c.forwarder << c.forward_path << c.has_hop << " " << c.hop);
    EXPECT_EQ(c.nowhere, relayCanGoNowhere(c.forwarder, c.forward_path, c.has_hop, c.hop));
  }
}

// The body text "hi" gives a test something outside the header block that must survive the
// rewriting.
std::string envelopeWith(const std::string& block) {
  return test::soapEnvelopeWithBlock(block,
                                     "<m:echo xmlns:m=\"urn:test\"><text>hi</text></m:echo>");
}

const char kOwnUrl[] = "http://relay.example/cgi-bin/entryGate";

TEST(RecordRelayPassageTest, RecordsPassageAndLowersHopCount) {
  std::string envelope = envelopeWith(
      "<forwarder><forward_path>http://a.example/g</forward_path>"
      "<forward_path>http://b.example/g</forward_path><hopcount>3</hopcount></forwarder>"
      "<received_path><time>old-id</time><url>http://before.example/g</url></received_path>"
      "<backward_path>http://before.example/g</backward_path>");
  recordRelayPassage(envelope, "20240101-000042", kOwnUrl, true);

  bool has_fwd = false, has_hop = false;
  unsigned int hop = 99;
  std::vector<std::string> paths;
  getFwdInfoFromHeader(envelope, has_fwd, paths, has_hop, hop);
  EXPECT_TRUE(has_fwd);
  // Both entries are still expected: recording the passage does not remove the hop about to be
  // used.
  EXPECT_EQ((std::vector<std::string>{"http://a.example/g", "http://b.example/g"}), paths);
  EXPECT_TRUE(has_hop);
  EXPECT_EQ(2u, hop);

  // The new record stands first: time, then url.
  bool has_received = false;
  std::vector<std::string> urls;
  getReceivedPathInfo(envelope, has_received, urls);
  ASSERT_TRUE(has_received);
  // Only the new record's url is expected from the reader, although the block came with an older
  // record too.
  EXPECT_EQ((std::vector<std::string>{kOwnUrl}), urls);
  size_t record = envelope.find("received_path><time>20240101-000042</time><url>");
  ASSERT_NE(std::string::npos, record) << envelope;
  EXPECT_LT(record, envelope.find("<time>old-id</time>"));

  std::string backward;
  ASSERT_TRUE(getBackwardPath(envelope, backward));
  EXPECT_EQ(kOwnUrl, backward);
  // The closing tag is part of the search because the same URL also stands in the older
  // received_path record, where it is no error.
  EXPECT_EQ(std::string::npos, envelope.find("http://before.example/g</backward_path>"));
  EXPECT_NE(std::string::npos, envelope.find("<text>hi</text>"));
}

TEST(RecordRelayPassageTest, WithoutHopCountAddsNone) {
  // An empty block still counts as a header block, so the passage is recorded, unlike in the last
  // test, which has no block.
  std::string envelope = envelopeWith("");
  recordRelayPassage(envelope, "id-7", kOwnUrl, false);
  // Both flags start true and are expected false, so a reader that left them unwritten would fail
  // the test.
  bool has_fwd = true, has_hop = true;
  unsigned int hop = 99;
  std::vector<std::string> paths;
  getFwdInfoFromHeader(envelope, has_fwd, paths, has_hop, hop);
  EXPECT_FALSE(has_fwd);
  EXPECT_FALSE(has_hop);
  std::string backward;
  ASSERT_TRUE(getBackwardPath(envelope, backward));
  EXPECT_EQ(kOwnUrl, backward);
  EXPECT_NE(std::string::npos, envelope.find("<time>id-7</time>"));
}

TEST(RecordRelayPassageTest, HopCountOneBecomesZeroAndZeroMinusOne) {
  // Starting from 0 is tested directly here, though run() refuses such a request earlier. The text
  // is searched because the reader returns the count as unsigned, which would hide the minus sign.
  for (const char* start : {"1", "0"}) {
    std::string envelope =
        envelopeWith(std::string("<forwarder><hopcount>") + start + "</hopcount></forwarder>");
    recordRelayPassage(envelope, "id", kOwnUrl, true);
    EXPECT_NE(std::string::npos, envelope.find(std::string("<hopcount>") +
                                               (start[0] == '1' ? "0" : "-1") + "</hopcount>"))
        << envelope;
  }
}

// The URL must come back equal after a round trip through the header reader; a raw "&" or "<" in
// the text would not be well-formed XML.
TEST(RecordRelayPassageTest, UrlWithMarkupCharactersIsEscapedText) {
  std::string envelope = envelopeWith("");
  const std::string url = "http://relay.example/gate?a=1&b=<2>";
  recordRelayPassage(envelope, "id", url, false);
  std::string backward;
  ASSERT_TRUE(getBackwardPath(envelope, backward));
  EXPECT_EQ(url, backward);
}

TEST(RecordRelayPassageTest, EnvelopeWithoutHeaderBlockOrNotXmlIsLeftAlone) {
  const std::string no_block =
      "<?xml version=\"1.0\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><m:echo xmlns:m=\"urn:test\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  // Three inputs: XML without the block, text that is not XML, and an empty string. Passing true
  // for the hop count sends them through the lowering step as well.
  for (const std::string& original : {no_block, std::string("not < xml &"), std::string()}) {
    std::string envelope = original;
    recordRelayPassage(envelope, "id", kOwnUrl, true);
    EXPECT_EQ(std::string::npos, envelope.find("received_path"));
    EXPECT_EQ(std::string::npos, envelope.find("backward_path"));
  }
}

}  // namespace
}  // namespace Quorvane
