#include "envelope/fault_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "envelope/local_host.h"
#include "testing/output_capture.h"
#include "testing/process.h"

namespace {

using Quorvane::testing::OutputCapture;
using Quorvane::testing::wellFormedByXmllint;

const char kHead[] =
    "<?xml version=\"1.0\"?>\n"
    "<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body><SOAP-ENV:Fault>";
const char kTail[] = "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

std::string fault(const std::string& inner) { return kHead + inner + kTail; }

TEST(CreateSoapFaultMessage, Variants) {
  struct Case {
    const char* code;
    const char* text;
    const char* actor;
    const char* detail;
    std::string expected;
  } cases[] = {
      {"c", "s", "", "d",
       fault("<SOAP-ENV:faultcode>c</SOAP-ENV:faultcode>"
             "<SOAP-ENV:faultstring>s</SOAP-ENV:faultstring>"
             "<SOAP-ENV:detail>d</SOAP-ENV:detail>")},
      {"Server.InternalError", "boom", "server", "d",
       fault("<SOAP-ENV:faultcode>Server.InternalError</SOAP-ENV:faultcode>"
             "<SOAP-ENV:faultstring>boom</SOAP-ENV:faultstring>"
             "<SOAP-ENV:faultactor>server</SOAP-ENV:faultactor>"
             "<SOAP-ENV:detail>d</SOAP-ENV:detail>")},
      {"c", "s", "", "",
       fault("<SOAP-ENV:faultcode>c</SOAP-ENV:faultcode>"
             "<SOAP-ENV:faultstring>s</SOAP-ENV:faultstring>"
             "<SOAP-ENV:detail/>")},
      // Markup characters stay text.
      {"c", "a&b<c>", "", "x&amp;y",
       fault("<SOAP-ENV:faultcode>c</SOAP-ENV:faultcode>"
             "<SOAP-ENV:faultstring>a&amp;b&lt;c&gt;</SOAP-ENV:faultstring>"
             "<SOAP-ENV:detail>x&amp;amp;y</SOAP-ENV:detail>")},
      // A document without an encoding carries other characters as references.
      {"c\r\n", "\"quoted\" 'and' caf\xC3\xA9", "a", "d",
       fault("<SOAP-ENV:faultcode>c&#xD;\n</SOAP-ENV:faultcode>"
             "<SOAP-ENV:faultstring>\"quoted\" 'and' caf&#xE9;</SOAP-ENV:faultstring>"
             "<SOAP-ENV:faultactor>a</SOAP-ENV:faultactor>"
             "<SOAP-ENV:detail>d</SOAP-ENV:detail>")},
  };
  for (const Case& c : cases) {
    std::string got = createSOAPFaultMessage(c.code, c.text, c.actor, c.detail);
    EXPECT_EQ(c.expected, got);
    EXPECT_TRUE(wellFormedByXmllint(got)) << got;
    // The text builder writes the same bytes without libxml2.
    EXPECT_EQ(c.expected, faultEnvelopeText(c.code, c.text, c.actor, c.detail));
  }
}

TEST(ReadyMadeFaults, ExactTexts) {
  const std::string host = getLocalhostName();
  struct Case {
    std::function<std::string()> make;
    const char* code;
    const char* text;
  } cases[] = {
      {makeTimeoutMessage, "SOAP-ENV:Server.Timeout", "Time Out occured in Server"},
      {makeOperationNotFoundMessage, "SOAP-ENV:Server.OperationNotFound",
       "Request Operation is not Treated in Server"},
      {makeInvalidRequestMessage, "SOAP-ENV:Server.RequestInvalid",
       "Request from Client is Invalid"},
      {makeNoEntryMessage, "SOAP-ENV:Server.NoEntry",
       "No Corresponding Entry in Response Spool"},
      {makeResponseIsEmptyMessage, "SOAP-ENV:Server.ResponseIsEmpty",
       "Response from Service is Empty"},
      {makeLimitSizeOverMessage, "SOAP-ENV:Server.LimitSizeOver",
       "Message Size over Limit 1MB"},
  };
  for (const Case& c : cases) {
    OutputCapture capture;
    std::string got = c.make();
    EXPECT_EQ(fault(std::string("<SOAP-ENV:faultcode>") + c.code +
                    "</SOAP-ENV:faultcode><SOAP-ENV:faultstring>" + c.text +
                    "</SOAP-ENV:faultstring><SOAP-ENV:detail>This FAULT is "
                    "created by " + host + ".</SOAP-ENV:detail>"),
              got);
    EXPECT_EQ("", capture.text());  // the builders log nothing
    EXPECT_TRUE(wellFormedByXmllint(got));
  }
}

TEST(LocalHostName, CanonicalNameWithoutLog) {
  OutputCapture capture;
  std::string name = getLocalhostName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ("", capture.text());
}

}  // namespace
