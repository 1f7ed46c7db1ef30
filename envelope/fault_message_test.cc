/*
 * Pins the fault builders to exact bytes. Expected envelopes are put together by wrapping the
 * Fault children in a fixed head and tail, and are compared with what createSOAPFaultMessage,
 * faultEnvelopeText and the ready-made makers return. The ready-made faults name the local host in
 * their detail, so the expected text takes that name at run time. The built envelopes also go
 * through wellFormedByXmllint, which would catch an expected text that is itself malformed.
 */
#include "envelope/fault_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "envelope/local_host.h"
#include "testing/output_capture.h"
#include "testing/process.h"

namespace {

using Quorvane::test::OutputCapture;
using Quorvane::test::wellFormedByXmllint;

// The only line break before the tail is the one after the declaration; from the Envelope tag to
// the closing newline in kTail all is one line. A change of spacing or attribute order in the
// builder fails every comparison here.
const char kHead[] =
    "<?xml version=\"1.0\"?>\n"
    "<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body><SOAP-ENV:Fault>";
const char kTail[] = "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

std::string fault(const std::string& inner) { return kHead + inner + kTail; }

// An empty actor drops the faultactor element, while an empty detail still gives an empty element.
// Input is taken as plain text, so an ampersand that already belongs to a reference is escaped
// again. The literal holding the control byte is split because "b" is a hex digit and would
// otherwise be read as part of the escape before it.
TEST(CreateSoapFaultMessage, Variants) {
  struct Case {
    const char* code;
    const char* text;
    const char* actor;
    const char* detail;
    std::string expected;
  } cases[] = {
      {"c", "s", "", "d",
       fault("<faultcode>c</faultcode>"
             "<faultstring>s</faultstring>"
             "<detail>d</detail>")},
      {"Server.InternalError", "boom", "server", "d",
       fault("<faultcode>Server.InternalError</faultcode>"
             "<faultstring>boom</faultstring>"
             "<faultactor>server</faultactor>"
             "<detail>d</detail>")},
      {"c", "s", "", "",
       fault("<faultcode>c</faultcode>"
             "<faultstring>s</faultstring>"
             "<detail/>")},
      // Markup characters stay text.
      {"c", "a&b<c>", "", "x&amp;y",
       fault("<faultcode>c</faultcode>"
             "<faultstring>a&amp;b&lt;c&gt;</faultstring>"
             "<detail>x&amp;amp;y</detail>")},
      // A document without an encoding carries other characters as references.
      {"c\r\n", "\"quoted\" 'and' caf\xC3\xA9", "a", "d",
       fault("<faultcode>c&#xD;\n</faultcode>"
             "<faultstring>\"quoted\" 'and' caf&#xE9;</faultstring>"
             "<faultactor>a</faultactor>"
             "<detail>d</detail>")},
      // Characters XML does not allow (a control byte, a surrogate, U+FFFF)
      // become U+FFFD, so a text from a peer cannot spoil the envelope; a
      // byte that starts no UTF-8 sequence stands for itself.
      {"c",
       "a\x01"
       "b\x7F",
       "", "\xED\xA0\x80\xEF\xBF\xBF\xFF",
       fault("<faultcode>c</faultcode>"
             "<faultstring>a&#xFFFD;b\x7F</faultstring>"
             "<detail>&#xFFFD;&#xFFFD;&#xFF;</detail>")},
  };
  for (const Case& c : cases) {
    std::string got = createSOAPFaultMessage(c.code, c.text, c.actor, c.detail);
    EXPECT_EQ(c.expected, got);
    EXPECT_TRUE(wellFormedByXmllint(got)) << got;
    // The text builder writes the same bytes without libxml2.
    EXPECT_EQ(c.expected, faultEnvelopeText(c.code, c.text, c.actor, c.detail));
  }
}

// None of the expected texts has a faultactor, so this also checks that the makers pass no actor.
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
      {makeNoEntryMessage, "SOAP-ENV:Server.NoEntry", "No Corresponding Entry in Response Spool"},
      {makeResponseIsEmptyMessage, "SOAP-ENV:Server.ResponseIsEmpty",
       "Response from Service is Empty"},
      {makeLimitSizeOverMessage, "SOAP-ENV:Server.LimitSizeOver", "Message Size over Limit 1MB"},
      {makeVersionMismatchMessage, "SOAP-ENV:VersionMismatch",
       "Envelope is not a SOAP 1.1 Envelope"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that a logged line is charged to the maker that wrote it.
    OutputCapture capture;
    std::string got = c.make();
    // The first piece must be a std::string: two character pointers cannot be joined with +.
    EXPECT_EQ(fault(std::string("<faultcode>") + c.code + "</faultcode><faultstring>" + c.text +
                    "</faultstring><detail>This FAULT is "
                    "created by " +
                    host + ".</detail>"),
              got);
    EXPECT_EQ("", capture.text());  // the builders log nothing
    EXPECT_TRUE(wellFormedByXmllint(got));
  }
}

// ExactTexts fetches the name before it starts to capture, so a line logged by that call would
// show up only here.
TEST(LocalHostName, CanonicalNameWithoutLog) {
  OutputCapture capture;
  std::string name = getLocalhostName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ("", capture.text());
}

}  // namespace
