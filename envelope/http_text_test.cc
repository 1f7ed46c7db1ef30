/*
 * Pins the exact bytes of the request and response texts, the cut back to the envelope, and the
 * number formatting behind Content-Length. Log output is captured, since building the texts parses
 * the envelope and may log lines.
 */
#include "envelope/http_text.h"

#include <gtest/gtest.h>

#include <string>

#include "envelope/to_string.h"
#include "testing/output_capture.h"

namespace {

using Quorvane::test::OutputCapture;

TEST(AttachHeaderForService, ExactText) {
  std::string env =
      "<x:Envelope xmlns:x=\"http://schemas.xmlsoap.org/soap/envelope/\"><x:Body>"
      "<q:getQuote xmlns:q=\"urn:q\"><s>\xC3\xA4\xC3\xB6</s></q:getQuote></x:Body>"
      "</x:Envelope>";
  OutputCapture capture;
  EXPECT_EQ(
      "POST getQuote HTTP/1.1\r\nContent-Type: text/xml; charset=UTF-8\r\n"
      "Content-Length: " +
          toString(static_cast<unsigned int>(env.size())) + "\r\n\r\n" + env,
      attachHeaderForService(env));
  EXPECT_EQ(std::string::npos, capture.text().find("ERROR"));
  // The two letters in s take two bytes each, so the length is 146 bytes for 144 characters.
  EXPECT_NE(std::string::npos, attachHeaderForService(env).find("Content-Length: 146\r\n"));
}

TEST(AttachHeaderForSrvDrv, ExactText) {
  // The root is E, so no operation is found and a line is logged, yet the reply stays the same.
  // Its length is 3+6+5+7+4 = 25.
  std::string env = "<E><Body><op/></Body></E>";
  OutputCapture capture;
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n"
      "Content-Length: 25\r\n\r\n" +
          env,
      attachHeaderForSrvDrv(env));
}

TEST(RemoveHeaderForService, CutsAtFirstAngle) {
  // The stated length of 9 is not compared with the 8 bytes that follow.
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n<a>x</a>";
  EXPECT_EQ("<a>x</a>", removeHeaderForService(answer));
  std::string plain = "Error page";
  OutputCapture capture;
  EXPECT_EQ("", removeHeaderForService(plain));
  EXPECT_EQ("HTTP Message does not contain SOAP Message !\n", capture.text());
}

TEST(ToString, Values) {
  EXPECT_EQ("-5", toString(-5));
  EXPECT_EQ("0", toString(0));
  EXPECT_EQ("4294967295", toString(4294967295u));
}

}  // namespace
