/*
 * Checks readPeerAnswer, crLfToLf and makeNextServerFault on texts in memory, without a network.
 * The http helper builds well-formed or deliberately mismatched answers, and a table of cases
 * pairs each raw answer with its verdict. Further tests cover the acknowledgement flag, line ends,
 * surplus bytes and the fault text.
 */
#include "relayhub/peer_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace Quorvane {
namespace {

// The CR LF inside the v element shows that line ends within the content are converted too, not
// just those around the markup.
const char kEnvelope[] =
    "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<m:r xmlns:m=\"urn:t\"><v>two\r\nlines</v></m:r></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
const char kFault[] =
    "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>bad</faultstring>"
    "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

// A length of -2 means the body's real size, any other negative value leaves the header out, and a
// value from 0 up is written as given. The truncated case uses this to announce more bytes than it
// sends.
std::string http(const std::string& status, const std::string& body, long long length = -2) {
  std::string head = "HTTP/1.0 " + status + "\r\nContent-Type: text/xml\r\n";
  if (length == -2) length = static_cast<long long>(body.size());
  if (length >= 0) head += "Content-Length: " + std::to_string(length) + "\r\n";
  return head + "\r\n" + body;
}

struct AnswerCase {
  const char* name;
  std::string raw;
  bool ok;
  const char* problem;  // a part of the problem text when not ok
};

TEST(PeerAnswer, WhatPassesAndWhatIsAFault) {
  const std::string page = "<html><body>Not Found</body></html>";
  const std::string envelope = kEnvelope;
  // The LF case has a body of exactly 4 bytes, matching its Content-Length. The bare "<a/>" fails
  // on the missing header before its "<" is ever looked for.
  const AnswerCase cases[] = {
      {"2xx envelope", http("200 OK", envelope), true, ""},
      {"202 envelope", http("202 Accepted", envelope), true, ""},
      {"no Content-Length", http("200 OK", envelope, -1), true, ""},
      {"LF header block", "HTTP/1.1 200 OK\nContent-Length: 4\n\n<a/>", true, ""},
      {"500 SOAP fault", http("500 Internal Server Error", kFault), true, ""},
      {"404 page", http("404 Not Found", page), false, "HTTP status 404"},
      {"500 page", http("500 Internal Server Error", page), false, "HTTP status 500"},
      {"500 no body", http("500 Internal Server Error", ""), false, "HTTP status 500"},
      {"truncated", http("200 OK", envelope.substr(0, 40), envelope.size()), false,
       "shorter than its Content-Length"},
      {"no <", http("200 OK", "success"), false, "without envelope"},
      {"no status line", "<a/>", false, "HTTP header"},
      {"bad status line", "HTTP/1.0 OK\r\n\r\n<a/>", false, "status line"},
      {"empty", "", false, "empty"},
  };
  for (const AnswerCase& c : cases) {
    PeerAnswer answer = readPeerAnswer(c.raw);
    EXPECT_EQ(c.ok, answer.ok) << c.name << ": " << answer.problem;
    if (c.ok) {
      EXPECT_EQ('<', answer.envelope.front()) << c.name;
    } else {
      // The problem is matched as a part of the text, since some messages also carry byte counts
      // or the status.
      EXPECT_NE(std::string::npos, answer.problem.find(c.problem))
          << c.name << ": " << answer.problem;
      EXPECT_EQ("", answer.envelope) << c.name;
    }
  }
}

TEST(PeerAnswer, PlainSuccessIsAnAcknowledgementOnlyWithA2xx) {
  PeerAnswer success = readPeerAnswer(http("200 OK", "success"));
  EXPECT_FALSE(success.ok);
  EXPECT_TRUE(success.acknowledgement);
  PeerAnswer error = readPeerAnswer(http("500 Internal Server Error", "success"));
  EXPECT_FALSE(error.acknowledgement);
  // An answer with an envelope is ok and not an acknowledgement, so the two flags aren't set
  // together.
  EXPECT_FALSE(readPeerAnswer(http("200 OK", "<a/>")).acknowledgement);
}

TEST(PeerAnswer, PeerLineEndsGoBackToLineFeeds) {
  PeerAnswer answer = readPeerAnswer(http("200 OK", kEnvelope));
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(std::string::npos, answer.envelope.find('\r'));
  EXPECT_NE(std::string::npos, answer.envelope.find("<v>two\nlines</v>"));
  // A lone CR is the service's own byte and stays.
  EXPECT_EQ("a\rb\nc", crLfToLf("a\rb\r\nc"));
}

TEST(PeerAnswer, BodyPastContentLengthIsDropped) {
  // The 8 bytes of "trailing" come after the announced 4 and must not reach the envelope.
  PeerAnswer answer = readPeerAnswer(http("200 OK", "<a/>", 4) + "trailing");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ("<a/>", answer.envelope);
}

TEST(PeerAnswer, FaultNamesTheNextServerAndTheFailure) {
  std::string fault =
      makeNextServerFault("http://b.example:8080/cgi-bin/entryGate", "HTTP status 404");
  EXPECT_NE(std::string::npos, fault.find(">SOAP-ENV:Server.NextServerFailed<"));
  EXPECT_NE(std::string::npos,
            fault.find("next server http://b.example:8080/cgi-bin/entryGate: HTTP status 404"));
}

}  // namespace
}  // namespace Quorvane
