/*
 * Pins down how XmlQuery compiles path strings and walks a parsed document, down to exact log
 * lines and result codes. The compile tests go through compile(), which needs no document. Most
 * evaluation tests go through evaluate(), which parses the text into a Doc, compiles the query and
 * collects values. Both helpers capture stderr around the work, so logging can be compared as
 * whole strings. In these cases 0 stands for a completed walk, -101 for a step with no matching
 * element, and -103 for reaching an element that lacks the asked attribute.
 */
#include "core/xmlquery/xml_query.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/xmlquery/libxml_setup.h"

namespace Quorvane {
namespace {

using Values = std::vector<std::string>;

// Owns one parsed tree for the length of a scope. Pointers from get() and root() are valid only
// while the Doc lives, and it is to be passed by reference, since a copy would free the same tree
// again.
class Doc {
 public:
  explicit Doc(const std::string& xml) {
    ensureLibxml();
    // If xmlReadMemory returns null, the accessors and the destructor still work, because libxml2
    // accepts a null document in both calls; evaluate() then reports it through get().
    doc_ = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "test.xml", nullptr,
                         xmlParseOptions());
  }
  ~Doc() { xmlFreeDoc(doc_); }
  xmlDocPtr get() const { return doc_; }
  xmlNodePtr root() const { return xmlDocGetRootElement(doc_); }

 private:
  xmlDocPtr doc_;
};

// Evaluates query over xml; *log receives the error stream.
int evaluate(const std::string& xml, const std::string& query, Values* values,
             std::string* log = nullptr) {
  Doc doc(xml);
  EXPECT_NE(nullptr, doc.get());
  // Capturing starts after the parse, so *log holds what compiling and getValue() write and
  // nothing the parser may print.
  testing::internal::CaptureStderr();
  XmlQuery compiled(query);
  int result = compiled.getValue(doc.get(), doc.root(), *values);
  std::string err = testing::internal::GetCapturedStderr();
  if (log != nullptr) *log = err;
  return result;
}

// Compiles query and returns the error stream; *threw tells whether it failed.
std::string compile(const std::string& query, bool* threw) {
  testing::internal::CaptureStderr();
  *threw = false;
  try {
    // The object dies inside the try block, so output from its destructor would land in the
    // captured text too.
    XmlQuery compiled(query);
  } catch (const std::exception&) {
    *threw = true;
  }
  return testing::internal::GetCapturedStderr();
}

// Each row pairs a bad query with the one line it must log before the constructor throws. The
// bracketed text is the piece being handled at that moment, not always the whole query: for
// a/b='x/c it is /b='x/c, as the first step was already split off. Quotes shield a slash but not a
// comma, so a='x,y' breaks into a='x and y', and the latter has no condition.
TEST(XmlQueryCompile, MalformedPathsWriteTheirLine) {
  const struct {
    const char* query;
    const char* line;
  } cases[] = {
      {"", "*** E ***:XmlQuery::XmlQuery: invalid query data. query=[]\n"},
      {"/", "*** E ***:XmlQuery::XmlQuery: invalid query data. query=[/]\n"},
      {"///", "*** E ***:XmlQuery::XmlQuery: invalid query data. query=[///]\n"},
      {"/a/,,/b", "*** E ***:XmlQuery::XmlQuery: invalid current query data. query=[,,]\n"},
      {"a,b", "*** E ***:XmlQuery::addAttributes: no attr condition. attr=[b]\n"},
      {"a,b=", "*** E ***:XmlQuery::addAttributes: no attr condition. attr=[b]\n"},
      {"a,=b", "*** E ***:XmlQuery::addAttributes: no attr condition. attr=[b]\n"},
      {"a,==", "*** E ***:XmlQuery::XmlQuery: invalid attr token data. attrToken=[==]\n"},
      {"/==/b", "*** E ***:XmlQuery::XmlQuery: invalid name token data. nameToken=[==]\n"},
      {"a='x/b", "*** E ***:XmlQuery::XmlQuery: invalid query data. query=[a='x/b]\n"},
      {"a/b='x/c", "*** E ***:XmlQuery::XmlQuery: invalid query data. query=[/b='x/c]\n"},
      {"a='x,y'", "*** E ***:XmlQuery::addAttributes: no attr condition. attr=[y']\n"},
      // The deepest malformed step is the one reported.
      {"/==/,/c,d", "*** E ***:XmlQuery::addAttributes: no attr condition. attr=[d]\n"},
      {"a/,,/==", "*** E ***:XmlQuery::XmlQuery: invalid name token data. nameToken=[==]\n"},
      // A step that cannot be split is met before any step is parsed.
      {"/==/b='x/c", "*** E ***:XmlQuery::XmlQuery: invalid query data. query=[/b='x/c]\n"},
  };
  for (const auto& c : cases) {
    bool threw = false;
    EXPECT_EQ(c.line, compile(c.query, &threw)) << c.query;
    EXPECT_TRUE(threw) << c.query;
  }
}

TEST(XmlQueryCompile, AcceptedForms) {
  for (const char* query : {"a", "/a", "a/", "//a//", ",a", "a,,,b=1", "a=", "a==", "a='x",
                            "a='x/y'/b", "a=''", "a='", "?", "??",
                            "a=?"
                            "?/b=?"}) {
    // Starts at the value the test rejects, so the check passes only if compile() really resets
    // it.
    bool threw = true;
    EXPECT_EQ("", compile(query, &threw)) << query;
    EXPECT_FALSE(threw) << query;
  }
}

TEST(XmlQueryCompile, IsMulti) {
  EXPECT_TRUE(XmlQuery("/SSML/service/operation=??").isMulti());
  EXPECT_FALSE(XmlQuery("/server_conf/log/path=?").isMulti());
  EXPECT_TRUE(XmlQuery("/a/??").isMulti());
  EXPECT_TRUE(XmlQuery("/a/b,c=??").isMulti());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(XmlQuery("/a/b").isMulti());
  EXPECT_EQ("*** W ***:XmlQuery::isMulti: target not found.\n",
            testing::internal::GetCapturedStderr());
}

// The irregular parts each serve a row below: the second spool must not be entered, the empty
// hostname yields an empty value, h2&amp;3 comes back as h2&3, and the empty path still matches.
// The indentation between elements must not appear among the results.
const char kServerConf[] =
    "<?xml version=\"1.0\"?>\n"
    "<server_conf>\n"
    "  <log><path>/var/log/q</path></log>\n"
    "  <spool><soap_message><path>/spool/</path></soap_message></spool>\n"
    "  <spool><async_table><path>/second/</path></async_table></spool>\n"
    "  <backward>\n"
    "    <protocol>http</protocol>\n"
    "    <hostname>h1</hostname>\n"
    "    <hostname></hostname>\n"
    "    <hostname>h2&amp;3</hostname>\n"
    "  </backward>\n"
    "  <ssml><path/></ssml>\n"
    "</server_conf>\n";

TEST(XmlQueryEval, ServerConf) {
  const struct {
    const char* query;
    int result;
    Values values;
  } cases[] = {
      {"/server_conf/log/path=?", 0, {"/var/log/q"}},
      {"server_conf//log/", 0, {""}},  // a last step without marker: one empty value
      {"/server_conf/backward/hostname=?", 0, {"h1"}},
      {"/server_conf/backward/hostname=??", 0, {"h1", "", "h2&3"}},
      {"/server_conf/backward/hostname=h2&3", 0, {""}},
      {"/server_conf/backward/hostname=''", 0, {""}},
      {"/server_conf/backward/hostname=x", -101, {}},
      {"/server_conf/ssml/path=?", 0, {""}},
      {"/server_conf/nothing/path=?", -101, {}},
      // Only the first spool is descended into.
      {"/server_conf/spool/async_table/path=?", -101, {}},
      {"/other/log/path=?", -101, {}},
      {"/server_conf/?", 0, {"log"}},
      {"/server_conf/??", 0, {"log", "spool", "spool", "backward", "ssml"}},
      {"/server_conf/?/path=?", 0, {"log"}},
      {"/server_conf/backward/??", 0, {"protocol", "hostname", "hostname", "hostname"}},
  };
  for (const auto& c : cases) {
    // Fresh for each row, because getValue() appends to the vector it is given.
    Values values;
    std::string log;
    EXPECT_EQ(c.result, evaluate(kServerConf, c.query, &values, &log)) << c.query;
    EXPECT_EQ(c.values, values) << c.query;
    EXPECT_EQ("", log) << c.query;
  }
}

// A value marker on a step that has further steps is logged and otherwise passed by: the walk goes
// on from the first a, and only b1 is reported, not the text ax. Doubling the marker on that step
// does not widen the walk to the second a.
TEST(XmlQueryEval, TargetBeforeLastStepWarns) {
  const char xml[] = "<r><a>ax<b>b1</b></a><a><b>b2</b></a></r>";
  Values values;
  std::string log;
  EXPECT_EQ(0, evaluate(xml, "/r/a=?/b=?", &values, &log));
  EXPECT_EQ(Values{"b1"}, values);
  EXPECT_EQ("*** W ***:XmlQuery::getValue: current instance is target, but next_ has...\n", log);
  values.clear();
  EXPECT_EQ(0, evaluate(xml,
                        "/r/a=?"
                        "?/b=?",
                        &values, &log));
  EXPECT_EQ(Values{"b1"}, values);  // the first a only
}

// The walk does not back up. The first a matches its step, has no b, and the query fails although
// the second a would have led to x.
TEST(XmlQueryEval, FirstMatchOnlyEvenWhenNothingBelow) {
  Values values;
  EXPECT_EQ(-101, evaluate("<r><a/><a><b>x</b></a></r>", "/r/a/b=?", &values));
  EXPECT_TRUE(values.empty());
}

// Separates two outcomes for an attribute condition: a different value moves on to the next
// sibling, while a missing attribute stops the walk with -103.
TEST(XmlQueryEval, AttributeConditions) {
  const char xml[] =
      "<SSML>"
      "<service nsuri='urn:a/b'><operation>op1</operation><operation>op2</operation></service>"
      "</SSML>";
  Values values;
  EXPECT_EQ(0, evaluate(xml, "/SSML/service,nsuri='urn:a/b'/operation=??", &values));
  EXPECT_EQ((Values{"op1", "op2"}), values);

  // A service without nsuri before the matching one ends the walk.
  values.clear();
  EXPECT_EQ(-103, evaluate("<SSML><service/><service nsuri='u'><operation>o</operation>"
                           "</service></SSML>",
                           "/SSML/service,nsuri=u/operation=?", &values));
  EXPECT_TRUE(values.empty());

  // First a has x 2 (passed over), second lacks x (-103), third never tried.
  values.clear();
  EXPECT_EQ(-103, evaluate("<r><a x='2'/><a/><a x='1'/></r>", "/r/a,x=1", &values));

  // The first c is passed over because c0 differs from conn1. The second is entered, and the
  // marker on the last step reports the attribute of exec instead of its text.
  values.clear();
  EXPECT_EQ(0, evaluate("<r><c name='c0'/><c name='conn1'><StdIO><exec prog='p1'/></StdIO>"
                        "</c></r>",
                        "/r/c,name=conn1/StdIO/exec,prog=?", &values));
  EXPECT_EQ(Values{"p1"}, values);

  // Multi with an attribute marker keeps what was found before a -103.
  values.clear();
  EXPECT_EQ(-103, evaluate("<r><a x='1'/><a x='2'/><a/></r>", "/r/a,x=??", &values));
  EXPECT_EQ((Values{"1", "2"}), values);
}

// Steps match names without their prefix, so Envelope finds e:Envelope. For xmlns the declaration
// on m:op itself comes before the one inherited from the root, hence urn:op and not urn:env. With
// no namespace in scope the result is -103, as for a missing attribute.
TEST(XmlQueryEval, XmlnsConditionTakesFirstNamespaceInScope) {
  const char xml[] =
      "<e:Envelope xmlns:e='urn:env'><e:Body><m:op xmlns:m='urn:op'/></e:Body></e:Envelope>";
  Values values;
  EXPECT_EQ(0, evaluate(xml, "/Envelope/Body/op,xmlns=?", &values));
  EXPECT_EQ(Values{"urn:op"}, values);
  values.clear();
  EXPECT_EQ(0, evaluate(xml, "/Envelope/Body/?", &values));
  EXPECT_EQ(Values{"op"}, values);
  values.clear();
  EXPECT_EQ(-103, evaluate("<a><b/></a>", "/a/b,xmlns=?", &values));
}

// Quotes decide where a step ends. With them a is compared with x/y and matches; in /r/a==x/y/b=?
// the slash ends the step, so a is compared with x alone and fails.
TEST(XmlQueryEval, ValuesAndQuotes) {
  const struct {
    const char* query;
    int result;
    Values values;
  } cases[] = {
      {"/r/a='x/y'/b=?", 0, {"in"}}, {"/r/a==x/y/b=?", -101, {}}, {"/r/e=''", 0, {""}},
      {"/r/e='", 0, {""}},           {"/r/e=?", 0, {""}},         {"/r/e=x", -101, {}},
      {"/r/q=''x''", 0, {""}},    // one quote stripped at each end: value 'x'
      {"/r/t=x=y", 0, {""}},      // value x, the rest ignored
      {"/r/n=?", 0, {"onetwo"}},  // nested elements contribute nothing
  };
  const char xml[] = "<r><a>x/y<b>in</b></a><e/><q>'x'</q><t>x</t><n>one<i>no</i>two</n></r>";
  for (const auto& c : cases) {
    Values values;
    EXPECT_EQ(c.result, evaluate(xml, c.query, &values)) << c.query;
    EXPECT_EQ(c.values, values) << c.query;
  }
}

// One compiled query can be run repeatedly, and results add up behind what the caller already had.
// A null start node counts as nothing found.
TEST(XmlQueryEval, AppendsAndNullLevel) {
  Doc doc("<r><a>1</a></r>");
  XmlQuery q("/r/a=?");
  Values values{"kept"};
  EXPECT_EQ(0, q.getValue(doc.get(), doc.root(), values));
  EXPECT_EQ(0, q.getValue(doc.get(), doc.root(), values));
  EXPECT_EQ((Values{"kept", "1", "1"}), values);
  EXPECT_EQ(-101, q.getValue(doc.get(), nullptr, values));
}

TEST(XmlQueryEval, LongPathCompilesAndFreesWithoutTrouble) {
  // Far more steps than a stack of one frame per step would hold.
  std::string query;
  for (int i = 0; i < 200000; ++i) query += "/a";
  XmlQuery q(query);
  Values values;
  // Only two levels deep, so the walk runs out of elements at the third of the 200000 steps.
  Doc doc("<a><a/></a>");
  EXPECT_EQ(-101, q.getValue(doc.get(), doc.root(), values));

  bool threw = false;
  // Sends the same length through the failing constructor, with the malformed step at the far end.
  // Only the presence of a message is checked here.
  EXPECT_NE("", compile(query + "/,", &threw));
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace Quorvane
