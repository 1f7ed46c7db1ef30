/*
 * Calls treatServiceAnswer directly with raw answers held in strings and checks the text it
 * returns. One side of each call is a request, built with or without a header block; the other is
 * a service answer, mostly without a block of its own, so that an id, path or ttl found in the
 * result must have come from the request. Results are compared byte for byte where the whole text
 * is known, and otherwise searched or read back through the header reader.
 */
#include "callhub/answer_treatment.h"

#include <string>
#include <vector>

#include "envelope/header_reader.h"
#include "gtest/gtest.h"

namespace Quorvane {
namespace {

const char kEnvelopeStart[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">";

// An empty header_block leaves out the whole SOAP header, not just its content, so request("")
// carries neither message id nor routing and the treatment has nothing to add to the answer.
std::string request(const std::string& header_block) {
  std::string header;
  if (!header_block.empty()) {
    header =
        "<SOAP-ENV:Header><qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\">" +
        header_block + "</qh:quorvane-header-block></SOAP-ENV:Header>";
  }
  return std::string(kEnvelopeStart) + header +
         "<SOAP-ENV:Body><m:echo xmlns:m=\"urn:t\"><text>x</text></m:echo></SOAP-ENV:Body>"
         "</SOAP-ENV:Envelope>";
}

// Starts at its first "<" and has no XML declaration and no header, so with request("") it must
// come back unchanged and can serve as the expected value too.
const char kAnswer[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><m:echoResponse xmlns:m=\"urn:t\"><text>x</text></m:echoResponse>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

TEST(AnswerTreatment, ConvertsFromTheCharsetOfTheContentTypeLine) {
  // The e acute is the single byte E9 in ISO-8859-1 and must become the two bytes C3 A9. The "<"
  // after \xE9 is no hex digit, so the escape ends where it should.
  std::string raw =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"ISO-8859-1\"\r\n\r\n"
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><a>caf\xE9</a></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  std::string stored = treatServiceAnswer(raw, request(""), {});
  EXPECT_EQ(stored.compare(0, 5, "<?xml"), 0) << stored;
  EXPECT_NE(stored.find("encoding=\"UTF-8\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("caf\xC3\xA9"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("HTTP/1.1"), std::string::npos);
}

// The bytes of an ASCII text in UTF-16, big- or little-endian.
std::string utf16(const std::string& ascii, bool big_endian) {
  std::string out;
  for (char c : ascii) {
    // "<" (3C) becomes 3C 00 little-endian and 00 3C big-endian. The zero is appended as a char,
    // since a string literal would end at it.
    out += big_endian ? '\0' : c;
    out += big_endian ? c : '\0';
  }
  return out;
}

TEST(AnswerTreatment, Utf16AnswerIsConvertedWholeWithOrWithoutTheParameter) {
  const std::string document = std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + kAnswer;
  const std::string expected = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + kAnswer;
  for (bool big_endian : {false, true}) {
    const std::string bom = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    // Without the charset parameter, or without a header at all, the byte order mark has to
    // decide; together with both byte orders this makes six cases.
    for (const char* header :
         {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"UTF-16\"\r\n\r\n", ""}) {
      std::string raw = header + bom + utf16(document, big_endian);
      // Full equality also catches a byte order mark or a zero byte left in the text, which a
      // search for a part of it would miss.
      EXPECT_EQ(expected, treatServiceAnswer(raw, request(""), {})) << big_endian << " " << header;
    }
  }
}

TEST(AnswerTreatment, CutsAtTheFirstAngleBracket) {
  struct Case {
    std::string raw;
  } cases[] = {
      {kAnswer},
      {std::string("Content-Type: text/xml\r\n\r\n") + kAnswer},
      {std::string("some words first ") + kAnswer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(treatServiceAnswer(c.raw, request(""), {}), kAnswer) << c.raw;
  }
}

TEST(AnswerTreatment, NoEnvelopeAtAllBecomesResponseIsEmpty) {
  for (const std::string& raw : {std::string(), std::string("plain text, no markup\r\n")}) {
    std::string stored = treatServiceAnswer(raw, request(""), {});
    EXPECT_NE(stored.find("SOAP-ENV:Server.ResponseIsEmpty"), std::string::npos) << stored;
    // The fault that replaces the answer must itself begin with markup, like any stored answer.
    EXPECT_EQ(stored.find('<'), 0u);
  }
}

TEST(AnswerTreatment, AnswerGetsTheRequestsMessageIdUnlessItHasOne) {
  std::string with_id = request("<message_id>echo.host.42</message_id>");
  EXPECT_EQ(getMsgIDContent(treatServiceAnswer(kAnswer, with_id, {})), "echo.host.42");

  std::string own =
      std::string(kEnvelopeStart) +
      "<SOAP-ENV:Header><qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\">"
      "<message_id>own.id</message_id></qh:quorvane-header-block></SOAP-ENV:Header>"
      "<SOAP-ENV:Body><r/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The request's echo.host.42 must not replace an id that the service set itself.
  EXPECT_EQ(getMsgIDContent(treatServiceAnswer(own, with_id, {})), "own.id");
}

TEST(AnswerTreatment, FinalReceiverOfAForwardedRequestSendsTheAnswerBack) {
  const std::string me = "http://me:8080/cgi-bin/entryGate";
  std::string forwarded = request(
      "<message_id>echo.h.1</message_id><async>true</async>"
      "<forwarder><forward_path>http://a/cgi</forward_path><forward_path>" +
      me +
      "</forward_path></forwarder><ttl type=\"second\">30</ttl>"
      "<backward_path>http://origin/cgi-bin/entryGate</backward_path>");
  // The last forward_path equals the one entry of own_urls, which makes this server the final
  // receiver; the first forward_path alone would not.
  std::string stored = treatServiceAnswer(kAnswer, forwarded, {me});
  std::string back;
  EXPECT_TRUE(getBackwardPath(stored, back));
  EXPECT_EQ(back, "http://origin/cgi-bin/entryGate");
  EXPECT_TRUE(isItResponseMessage(stored));
  bool has_ttl = false;
  unsigned int ttl = 0;
  std::string type;
  // The results come back through the arguments, so the values set before the call make a missing
  // ttl fail the checks.
  getTTLInfo(stored, has_ttl, ttl, type);
  EXPECT_TRUE(has_ttl);
  EXPECT_EQ(ttl, 30u);

  // Not the last hop: the answer stays as it is but for its message id.
  std::string passing = treatServiceAnswer(kAnswer, forwarded, {"http://a/cgi"});
  EXPECT_FALSE(isItResponseMessage(passing));
}

}  // namespace
}  // namespace Quorvane
