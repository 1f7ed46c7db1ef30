/*
 * Checks the codes and values that query paths give, first through MsgAttrHandler with XmlQuery,
 * then with XmlQuery2 run directly on a parsed document. The tables pair a path with its return
 * code and the values appended, so a change in either shows up.
 */
#include "envelope/msg_attr_handler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "envelope/xml_modifier.h"
#include "testing/output_capture.h"

namespace {

using Quorvane::MsgAttrHandler;
using Quorvane::test::OutputCapture;
using List = std::vector<std::string>;

TEST(MsgAttrHandler, Queries) {
  MsgAttrHandler h;
  ASSERT_EQ(0, h.setMsg("<e:Envelope xmlns:e=\"urn:e\"><e:Body><m:op xmlns:m=\"urn:m\"/>"
                        "</e:Body><e:Tail a=\"'1'\"/></e:Envelope>"));
  // An element that is absent, or whose attribute has another value, gives -101, while a missing
  // attribute gives -103. A path that asks for nothing, such as "/Envelope/Body", still succeeds
  // with one empty string.
  struct Case {
    const char* path;
    int code;
    List values;
  } cases[] = {
      {"/Envelope/Body/?", 0, {"op"}},
      {"/Envelope/Body", 0, {""}},
      {"/Envelope/Nope=?", -101, {}},
      {"/Envelope/Tail,b=?", -103, {}},
      {"/Envelope/Tail,a=1", -101, {}},
      {"/Envelope/Tail,a=''1'',a=?", 0, {"'1'"}},  // one quote stripped each side
      {"/Envelope/Body/op,xmlns=?", 0, {"urn:m"}},
  };
  for (const Case& c : cases) {
    List values;
    EXPECT_EQ(c.code, h.queryXml(c.path, values)) << c.path;
    EXPECT_EQ(c.values, values) << c.path;
  }
  OutputCapture capture;
  List values;
  // This path does not compile; the exception from XmlQuery must arrive as a negative code with a
  // line logged.
  EXPECT_LT(h.queryXml("a,b", values), 0);
  EXPECT_FALSE(capture.text().empty());
}

TEST(MsgAttrHandler, WithoutDocument) {
  OutputCapture capture;
  MsgAttrHandler h;
  EXPECT_EQ(-1, h.setMsg(""));
  List values;
  // After the failed setMsg there is still no document, which reads the same as an element not
  // found.
  EXPECT_EQ(-101, h.queryXml("/Envelope/Body/?", values));
  EXPECT_EQ("*** E ***:MsgAttrHandler::setMsg: xmlParseMemory returned NULL\n", capture.text());
  // Placed after the log comparison, because this constructor logs a line of its own.
  EXPECT_THROW(MsgAttrHandler bad("<a"), std::runtime_error);
}

// XmlQuery2 reads like XmlQuery but keeps quotes and knows no xmlns.
TEST(XmlQuery2, GetValue) {
  Quorvane::internal::DocPtr doc = Quorvane::internal::parse(
      "<a xmlns=\"urn:d\"><b c=\"'1'\">x</b><b>y</b><d/><d c=\"2\"/></a>");
  ASSERT_TRUE(doc);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // The path c='1' matches the stored value with its quotes. For "/a/d,c=?" the first d lacks c,
  // and the answer is -103 although the second d has one.
  struct Case {
    const char* path;
    int code;
    List values;
  } cases[] = {
      {"/a/b=??", 0, {"x", "y"}},
      {"/a/b,c='1'=", 0, {""}},
      {"/a/b,c=1", -103, {}},  // first b differs, second lacks c
      {"/a/??", 0, {"b", "b", "d", "d"}},
      {"/a,xmlns=?", -103, {}},
      {"/a/d,c=?", -103, {}},
  };
  for (const Case& c : cases) {
    Quorvane::XmlQuery2 q(c.path);
    List values;
    EXPECT_EQ(c.code, q.getValue(doc.get(), root, values)) << c.path;
    EXPECT_EQ(c.values, values) << c.path;
  }
  OutputCapture capture;
  // Two steps ask for a value; the last one answers with "x" from the first b, and the earlier one
  // only causes the warning.
  Quorvane::XmlQuery2 q("/a=?/b=?");
  List values;
  EXPECT_EQ(0, q.getValue(doc.get(), root, values));
  EXPECT_EQ(List{"x"}, values);
  EXPECT_EQ("*** W ***:XmlQuery2::getValue: current instance is target, but next_ has...\n",
            capture.text());
}

}  // namespace
