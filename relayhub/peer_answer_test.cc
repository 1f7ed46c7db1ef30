/*
 * Feeds hand-made HTTP answers and post results to the functions that judge a next server's
 * answer, with no network involved. Tables pair a status and body, or an outcome, with the
 * expected verdict; the acknowledgement table chains readPeerAnswer() into isAcknowledgement(), as
 * the second needs the verdict of the first. The last tests check line ends and the text of the
 * fault.
 */
#include "relayhub/peer_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace Quorvane {
namespace {

// Holds CR LF between tags and also inside the text of an element, so the line end test covers
// both places.
const char kEnvelope[] =
    "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<m:r xmlns:m=\"urn:t\"><v>two\r\nlines</v></m:r></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
const char kFault[] =
    "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>bad</faultstring>"
    "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

// Sets a good status and both lengths for every outcome, so a failed exchange has to be recognised
// by its outcome alone; the numbers 40 and 400 should show up only in the kShort text.
HttpPostResult failed(HttpPostResult::Outcome outcome) {
  HttpPostResult result;
  result.outcome = outcome;
  result.status = 200;
  result.received = 40;
  result.announced = 400;
  return result;
}

struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  bool ok;
  const char* problem;  // a part of the problem text when not ok
};

TEST(PeerAnswer, WhatPassesAndWhatIsAFault) {
  // An HTML page has a "<" too, so with an error status it gets as far as the fault check and is
  // turned down there.
  const std::string page = "<html><body>Not Found</body></html>";
  const AnswerCase cases[] = {
      {"2xx envelope", 200, kEnvelope, true, ""},
      {"202 envelope", 202, kEnvelope, true, ""},
      {"500 SOAP fault", 500, kFault, true, ""},
      {"404 page", 404, page, false, "HTTP status 404"},
      {"500 page", 500, page, false, "HTTP status 500"},
      {"500 no body", 500, "", false, "HTTP status 500"},
      {"302 no body", 302, "", false, "HTTP status 302"},
      {"no <", 200, "success", false, "without envelope"},
  };
  for (const AnswerCase& c : cases) {
    HttpPostResult result;
    result.outcome = HttpPostResult::Outcome::kAnswered;
    result.status = c.status;
    result.body = c.body;
    // Runs each case through both overloads, since a kAnswered result must give the same verdict
    // as its bare status and body.
    for (const PeerAnswer& answer : {readPeerAnswer(c.status, c.body), readPeerAnswer(result)}) {
      EXPECT_EQ(c.ok, answer.ok) << c.name << ": " << answer.problem;
      if (c.ok) {
        EXPECT_EQ('<', answer.envelope.front()) << c.name;
      } else {
        EXPECT_NE(std::string::npos, answer.problem.find(c.problem))
            << c.name << ": " << answer.problem;
        EXPECT_EQ("", answer.envelope) << c.name;
      }
    }
  }
}

TEST(PeerAnswer, ExchangesWithoutACompleteAnswerAreFaults) {
  using Outcome = HttpPostResult::Outcome;
  // 8388608 is kPeerAnswerLimit, 8 x 1024 x 1024. The texts are compared whole, so a new wording
  // or limit in the code has to be matched here.
  struct Case {
    Outcome outcome;
    const char* problem;
  } cases[] = {
      {Outcome::kRefused, "connection refused or host unknown"},
      {Outcome::kNotConnected, "connection refused or host unknown"},
      {Outcome::kTooLong, "answer longer than 8388608 bytes"},
      {Outcome::kShort,
       "answer shorter than its Content-Length (40 of 400 bytes), HTTP status 200"},
      {Outcome::kEmpty, "empty answer"},
      {Outcome::kNoHeader, "answer without HTTP header"},
      {Outcome::kBadHeader, "answer without HTTP status line"},
      {Outcome::kBroken, "connection broken"},
  };
  for (const Case& c : cases) {
    PeerAnswer answer = readPeerAnswer(failed(c.outcome));
    EXPECT_FALSE(answer.ok);
    // The status is 200 in each of these results, yet without a complete answer it must not count
    // as success.
    EXPECT_FALSE(answer.acknowledgement);
    EXPECT_EQ(c.problem, answer.problem);
  }
}

TEST(PeerAnswer, PlainSuccessIsAnAcknowledgementOnlyWithA2xx) {
  PeerAnswer success = readPeerAnswer(200, "success");
  EXPECT_FALSE(success.ok);
  EXPECT_TRUE(success.acknowledgement);
  PeerAnswer error = readPeerAnswer(500, "success");
  EXPECT_FALSE(error.acknowledgement);
  EXPECT_FALSE(readPeerAnswer(200, "<a/>").acknowledgement);
}

// A receipt as the next server answers a forwarded asynchronous request.
std::string receipt(const std::string& id, const std::string& body = "") {
  // The id is the only thing in the header block, and the default empty body leaves the Body
  // element empty, which marks the envelope as a receipt.
  return "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header>"
         "<qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\"><qh:message_id>" +
         id + "</qh:message_id></qh:quorvane-header-block></SOAP-ENV:Header><SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

TEST(PeerAnswer, AcknowledgementsAreTheRoadsOwnTakenAnswers) {
  // The bare id case passes because a 2xx without "<" sets the flag; its text is not compared with
  // async_msg_id. The receipt with status 500 fails earlier: it is an envelope but no SOAP fault,
  // so readPeerAnswer() leaves ok false.
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool backwarding;
    std::string async_msg_id;
    bool acknowledgement;
  } cases[] = {
      {"success on the backward road", 200, "success", true, "", true},
      {"success for a synchronous request", 200, "success", false, "", false},
      {"receipt of the forwarded id", 200, receipt("op.a.1"), false, "op.a.1", true},
      {"bare id of an older server", 200, "op.a.1", false, "op.a.1", true},
      {"receipt of another id", 200, receipt("op.a.2"), false, "op.a.1", false},
      {"an answer with a Body", 200, receipt("op.a.1", "<m:r xmlns:m=\"urn:m\"/>"), false, "op.a.1",
       false},
      {"receipt for a synchronous request", 200, receipt("op.a.1"), false, "", false},
      {"receipt with an error status", 500, receipt("op.a.1"), false, "op.a.1", false},
      {"error page", 500, "op.a.1", false, "op.a.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.acknowledgement,
              isAcknowledgement(readPeerAnswer(c.status, c.body), c.backwarding, c.async_msg_id))
        << c.name;
  }
}

TEST(PeerAnswer, PeerLineEndsGoBackToLineFeeds) {
  PeerAnswer answer = readPeerAnswer(200, kEnvelope);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(std::string::npos, answer.envelope.find('\r'));
  EXPECT_NE(std::string::npos, answer.envelope.find("<v>two\nlines</v>"));
  // A lone CR is the service's own byte and stays.
  EXPECT_EQ("a\rb\nc", crLfToLf("a\rb\r\nc"));
}

TEST(PeerAnswer, FaultNamesTheNextServerAndTheFailure) {
  std::string fault =
      makeNextServerFault("http://b.example:8080/cgi-bin/entryGate", "HTTP status 404");
  // The angle brackets around the code pin it as the whole text of an element, not just a part of
  // a longer one.
  EXPECT_NE(std::string::npos, fault.find(">SOAP-ENV:Server.NextServerFailed<"));
  EXPECT_NE(std::string::npos,
            fault.find("next server http://b.example:8080/cgi-bin/entryGate: HTTP status 404"));
}

}  // namespace
}  // namespace Quorvane
