/*
 * Pins the exact request text, the refusal of a target or SOAPAction that would break its line,
 * and the cut at the first angle bracket. Output is captured so that the logged line can be
 * compared along with the result.
 */
#include "envelope/wire_message.h"

#include <gtest/gtest.h>

#include "testing/output_capture.h"

namespace {

using Quorvane::test::OutputCapture;

TEST(CreateHttpMessage, ExactText) {
  EXPECT_EQ(
      "POST /cgi-bin/q.cgi HTTP/1.0\nSOAPAction: \"urn:a#op\"\n"
      "Content-Length: 5\n\n<a/>x",
      createHTTPMessage("/cgi-bin/q.cgi", "<a/>x", "urn:a#op"));
  EXPECT_EQ("POST / HTTP/1.0\nSOAPAction: \"\"\nContent-Length: 0\n\n",
            createHTTPMessage("/", "", ""));
}

TEST(CreateHttpMessage, CountsBytesOfMultiByteBody) {
  // The characters take 2, 3 and 4 bytes, and the tags add 3 and 4: 9 + 7 gives the Content-Length
  // of 16.
  const std::string body = "<a>\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80</a>";  // 3 chars, 9 bytes
  EXPECT_EQ("POST /p HTTP/1.0\nSOAPAction: \"\"\nContent-Length: 16\n\n" + body,
            createHTTPMessage("/p", body, ""));
}

TEST(CreateHttpMessage, RefusesTargetsThatAddLines) {
  for (const char* target : {"/p HTTP/1.0\r\nX-Evil: 1\r\n", "/p\n", "/a b", "/a\tb", "/a\x7f"}) {
    OutputCapture capture;
    EXPECT_EQ("", createHTTPMessage(target, "<a/>", ""));
    EXPECT_NE(std::string::npos, capture.text().find("createHTTPMessage"));
  }
  OutputCapture capture;
  EXPECT_EQ("", createHTTPMessage("/p", "<a/>", "x\r\nHost: evil"));
}

TEST(RemoveHttpHeader, CutsAtFirstAngle) {
  // The third case shows that a "<" inside a header line already counts as the start of the
  // envelope.
  struct Case {
    std::string in, out;
    bool logs;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n<a/>", "<a/>", false},
      {"<a/>", "<a/>", false},
      {"X-Note: <b>\r\n\r\n<a/>", "<b>\r\n\r\n<a/>", false},
      {"Internal Server Error", "", true},
      {"", "", true},
  };
  for (Case& c : cases) {
    OutputCapture capture;
    EXPECT_EQ(c.out, removeHTTPHeader(c.in));
    EXPECT_EQ(c.logs ? "HTTP Message does not contain SOAP Message !\n" : "", capture.text());
  }
}

}  // namespace
