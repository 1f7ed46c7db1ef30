#include "envelope/operation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/output_capture.h"

namespace {

using Quorvane::testing::OutputCapture;
using List = std::vector<std::string>;

std::string env(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:a=\"urn:first\" xmlns:b=\"urn:second\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

TEST(ExtractOperationAndParam, Cases) {
  struct Case {
    std::string text;
    bool ok;
    List op, names, values;
    std::string ns;
    std::string log;
  } cases[] = {
      {env("<q:getQuote xmlns:q=\"urn:q\"><symbol>ABC</symbol><date>d1</date></q:getQuote>"),
       true, {"getQuote"}, {"symbol", "date"}, {"ABC", "d1"}, "urn:q", ""},
      {env("<op><item>1</item><item>2</item></op>"), true, {"op"}, {"item", "item"},
       {"1", "1"}, "http://schemas.xmlsoap.org/soap/envelope/", ""},
      {env("<op/>"), true, {"op"}, {}, {}, "http://schemas.xmlsoap.org/soap/envelope/",
       "*** ERROR: params not exists ***\n"},
      {env("<op><p><x>1</x></p></op>"), true, {"op"}, {"p"}, {""}, "http://schemas.xmlsoap.org/soap/envelope/", ""},
      // Comments and text before the operation are passed over.
      {env("<!-- note --><op><!-- c --><p>v</p></op>"), true, {"op"}, {"p"}, {"v"},
       "http://schemas.xmlsoap.org/soap/envelope/", ""},
      {env(""), false, {}, {}, {}, "old", "*** ERROR: operation not exists ***\n"},
      {env("<!-- only a comment -->"), false, {}, {}, {}, "old",
       "*** ERROR: operation not exists ***\n"},
      {"<Envelope><Body><op/></Body></Envelope>", true, {"op"}, {}, {}, "old",
       "*** WARNING: no namespace ***\n*** ERROR: params not exists ***\n"},
      {"junk", false, {}, {}, {}, "old",
       "*** E ***:MsgAttrHandler::setMsg: xmlParseMemory returned NULL\n"
       "*** ERROR: operation not exists ***\n"},
  };
  for (const Case& c : cases) {
    List op = {"x"}, names = {"x"}, values = {"x"};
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

TEST(ExtractOperationAndParam, NamespaceFromNearestDeclaringAncestor) {
  std::string text =
      "<s:Envelope xmlns:s=\"urn:s\"><s:Body xmlns:z=\"urn:z1\" xmlns:y=\"urn:z2\">"
      "<op/></s:Body></s:Envelope>";
  List op, names, values;
  std::string ns;
  OutputCapture capture;
  EXPECT_TRUE(extractOperationAndParam(text, op, names, values, &ns));
  EXPECT_EQ("urn:z1", ns);
  EXPECT_TRUE(extractOperationAndParam(text, op, names, values, nullptr));
}

}  // namespace
