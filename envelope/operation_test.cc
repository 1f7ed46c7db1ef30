/*
 * Runs the extraction and the root check over small envelopes and compares results, output lists
 * and log text. The env helper supplies a SOAP 1.1 Envelope and Body around a given operation;
 * cases that need another root, other declarations or broken text spell out the whole string.
 * Output variables start with marker values, so a test can tell cleared, written and untouched
 * apart.
 */
#include "envelope/operation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/output_capture.h"

namespace {

using Quorvane::test::OutputCapture;
using List = std::vector<std::string>;

// Declares urn:first and urn:second on the Envelope but no default namespace. A wrong pick of the
// first declaration would therefore show, and an unprefixed operation is in no namespace.
std::string env(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:a=\"urn:first\" xmlns:b=\"urn:second\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

TEST(ExtractOperationAndParam, Cases) {
  struct Case {
    std::string text;
    // False covers a missing operation and text that does not parse; an operation without
    // parameters is still true.
    bool ok;
    // A value is the parameter's direct text only, so p holding <x>1</x> gives "" and not "1".
    List op, names, values;
    std::string ns;
    // Compared as a whole, so the order of lines counts: "junk" logs the parse failure first and
    // the missing operation second.
    std::string log;
  } cases[] = {
      {env("<q:getQuote xmlns:q=\"urn:q\"><symbol>ABC</symbol><date>d1</date></q:getQuote>"),
       true,
       {"getQuote"},
       {"symbol", "date"},
       {"ABC", "d1"},
       "urn:q",
       ""},
      // An operation in no namespace leaves the text as it was.
      {env("<op><item>1</item><item>2</item></op>"),
       true,
       {"op"},
       {"item", "item"},
       {"1", "1"},
       "old",
       "*** WARNING: no namespace ***\n"},
      {env("<op/>"),
       true,
       {"op"},
       {},
       {},
       "old",
       "*** WARNING: no namespace ***\n*** ERROR: params not exists ***\n"},
      {env("<a:op><p><x>1</x></p></a:op>"), true, {"op"}, {"p"}, {""}, "urn:first", ""},
      // Comments and text before the operation are passed over.
      {env("<!-- note --><b:op><!-- c --><p>v</p></b:op>"),
       true,
       {"op"},
       {"p"},
       {"v"},
       "urn:second",
       ""},
      {env(""), false, {}, {}, {}, "old", "*** ERROR: operation not exists ***\n"},
      {env("<!-- only a comment -->"),
       false,
       {},
       {},
       {},
       "old",
       "*** ERROR: operation not exists ***\n"},
      {"<Envelope><Body><op/></Body></Envelope>",
       true,
       {"op"},
       {},
       {},
       "old",
       "*** WARNING: no namespace ***\n*** ERROR: params not exists ***\n"},
      {"junk",
       false,
       {},
       {},
       {},
       "old",
       "*** E ***:MsgAttrHandler::setMsg: xmlParseMemory returned NULL\n"
       "*** ERROR: operation not exists ***\n"},
  };
  for (const Case& c : cases) {
    // The "x" entries must be gone even when extraction fails, which proves the lists are emptied
    // before the early returns.
    List op = {"x"}, names = {"x"}, values = {"x"};
    // "old" has to survive wherever the operation is in no namespace or does not exist.
    std::string ns = "old";
    OutputCapture capture;
    EXPECT_EQ(c.ok, extractOperationAndParam(c.text, op, names, values, &ns)) << c.text;
    EXPECT_EQ(c.op, op) << c.text;
    EXPECT_EQ(c.names, names) << c.text;
    EXPECT_EQ(c.values, values) << c.text;
    EXPECT_EQ(c.ns, ns) << c.text;
    EXPECT_EQ(c.log, capture.text()) << c.text;
  }
}

// The namespace is the one the operation element is in, wherever it is
// declared and whatever is declared before it.
TEST(ExtractOperationAndParam, NamespaceIsTheOperationElementsOwn) {
  // Each text declares some other namespace before or beside the right one, so taking the first
  // declaration, or looking only at the operation element, would fail a case.
  struct Case {
    std::string text;
    std::string ns;
  } cases[] = {
      // gSOAP: every namespace on the Envelope, SOAP-ENV first.
      {"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:m=\"urn:m\">"
       "<SOAP-ENV:Body><m:echo><text>x</text></m:echo></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       "urn:m"},
      {env("<m:echo xmlns:xsi=\"urn:xsi\" xmlns:m=\"urn:m\"><text>x</text></m:echo>"), "urn:m"},
      // The default namespace in scope, declared on an ancestor.
      {"<s:Envelope xmlns:s=\"urn:s\"><s:Body xmlns:z=\"urn:z1\" xmlns=\"urn:d\">"
       "<op/></s:Body></s:Envelope>",
       "urn:d"},
      {env("<op xmlns=\"urn:own\" xmlns:y=\"urn:y\"/>"), "urn:own"},
  };
  for (const Case& c : cases) {
    List op, names, values;
    std::string ns = "old";
    OutputCapture capture;
    EXPECT_TRUE(extractOperationAndParam(c.text, op, names, values, &ns)) << c.text;
    EXPECT_EQ(c.ns, ns) << c.text;
    // Searches for one phrase instead of expecting an empty log, because the operations without
    // parameters log a line about that.
    EXPECT_EQ(capture.text().find("no namespace"), std::string::npos) << c.text;
  }
  List op, names, values;
  OutputCapture capture;
  // With a null ns the namespace step is skipped altogether, and the operation is still found.
  EXPECT_TRUE(extractOperationAndParam(cases[0].text, op, names, values, nullptr));
}

TEST(IsOtherThanSoap11Envelope, Roots) {
  // Three things must hold for false on a parsed text: the local name Envelope, a namespace, and
  // the SOAP 1.1 URI. The prefix is free, as the case with a default namespace shows; the right
  // URI on s:Other is not enough.
  struct Case {
    const char* text;
    bool other;
  } cases[] = {
      {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>",
       false},
      {"<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body/></Envelope>", false},
      {"<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
       true},
      {"<e:Envelope xmlns:e=\"urn:made-up\"><e:Body/></e:Envelope>", true},
      {"<Envelope><Body/></Envelope>", true},
      {"<s:Other xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"/>", true},
      // Not XML at all is for the readers to report.
      {"junk", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.other, isOtherThanSoap11Envelope(c.text)) << c.text;
}

}  // namespace
