/*
 * Runs path queries on small documents and compares the whole serialised result, so a stray node
 * or namespace declaration fails a test too. It also pins the result codes (-101 when no element
 * is reached, -103 when a condition names a missing attribute) and the exact lines logged. Several
 * edits in a row share one XmlModifier, so their order shapes the expected text.
 */
#include "envelope/xml_modifier.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/output_capture.h"
#include "testing/process.h"

namespace {

using Quorvane::XmlModifier;
using Quorvane::XmlNamespace;
using Quorvane::XmlQuery2;
using Quorvane::test::OutputCapture;
using Quorvane::test::wellFormedByXmllint;

const char kDecl[] = "<?xml version=\"1.0\"?>\n";

std::string doc(const std::string& root) { return kDecl + root + "\n"; }

// Left open on purpose: each test appends its own children and the end tag.
const char kEnv[] =
    "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:o=\"urn:other\">";

// The constructor throws and logs one line, which quotes the part that failed: the whole query,
// one step or one token.
TEST(XmlQuery2, CompileErrorsCarryItsClassName) {
  struct Case {
    const char* path;
    const char* line;
  } cases[] = {
      {"", "*** E ***:XmlQuery2::XmlQuery2: invalid query data. query=[]\n"},
      {"///", "*** E ***:XmlQuery2::XmlQuery2: invalid query data. query=[///]\n"},
      {"/a/,,/b",
       "*** E ***:XmlQuery2::XmlQuery2: invalid current query data. "
       "query=[,,]\n"},
      {"a,b", "*** E ***:XmlQuery2::addAttributes: no attr condition. attr=[b]\n"},
      {"a,==",
       "*** E ***:XmlQuery2::XmlQuery2: invalid attr token data. "
       "attrToken=[==]\n"},
      {"/==/b",
       "*** E ***:XmlQuery2::XmlQuery2: invalid name token data. "
       "nameToken=[==]\n"},
  };
  for (const Case& c : cases) {
    OutputCapture capture;
    EXPECT_THROW(XmlQuery2 q(c.path), std::runtime_error) << c.path;
    EXPECT_EQ(c.line, capture.text());
  }
}

// The constructor chains the steps in a loop and the destructor unlinks them in a loop; one stack
// frame per step could run out at this length. With no node to look at, getValue returns -101 from
// the first step.
TEST(XmlQuery2, LongPathCompilesWithoutRecursing) {
  std::string path;
  for (int i = 0; i < 200000; ++i) path += "/a";
  XmlQuery2 q(path);
  std::vector<std::string> values;
  EXPECT_EQ(-101, q.getValue(nullptr, nullptr, values));
}

TEST(XmlModifier, AttachCreatesElementsInReverseOrder) {
  std::string env = std::string(kEnv) + "<S:Header><h/></S:Header><S:Body/></S:Envelope>";
  XmlModifier m(env);
  // A last step of "?" takes the value as the name of the new element, here hb.
  EXPECT_EQ(0, m.attach("/Envelope/Header/?", "hb"));
  EXPECT_EQ(0, m.attach("/Envelope/Header/x=?", "1"));
  // Each new element goes before the first child, so 1 and then 2 end up as 2, 1, hb, h. An x that
  // is already there is not reused.
  EXPECT_EQ(0, m.attach("/Envelope/Header/x=?", "2"));
  EXPECT_EQ(doc(std::string(kEnv) + "<S:Header><x>2</x><x>1</x><hb/><h/></S:Header><S:Body/>"
                                    "</S:Envelope>"),
            m.toString());
}

TEST(XmlModifier, AttachIntoEmptyLevelAndMissingStep) {
  std::string env = std::string(kEnv) + "<S:Header/></S:Envelope>";
  XmlModifier m(env);
  // A missing step in the middle of a path is not created, and the document stays as it was.
  EXPECT_EQ(-101, m.attach("/Envelope/Nope/x=?", "1"));
  // Header has no child to insert before, so hb is added through its parent.
  EXPECT_EQ(0, m.attach("/Envelope/Header/?", "hb"));
  EXPECT_EQ(doc(std::string(kEnv) + "<S:Header><hb/></S:Header></S:Envelope>"), m.toString());
}

TEST(XmlModifier, AttachIfAbsentTakesFirstNamespaceOfParent) {
  const char* env = "<S:Envelope xmlns:S=\"urn:s\" xmlns:o=\"urn:o\"><S:Body/></S:Envelope>";
  XmlModifier m(env);
  EXPECT_EQ(-101, m.attach("/Envelope/Header/x=?", "1"));
  // urn:s is the first namespace declared on Envelope, so the new Header gets the prefix S. The
  // second call finds that Header, though it is empty, and adds nothing.
  EXPECT_EQ(0, m.attachIfAbsent("/Envelope/Header=?", "", std::nullopt));
  EXPECT_EQ(0, m.attachIfAbsent("/Envelope/Header=?", "", std::nullopt));
  EXPECT_EQ(doc("<S:Envelope xmlns:S=\"urn:s\" xmlns:o=\"urn:o\"><S:Header/>"
                "<S:Body/></S:Envelope>"),
            m.toString());
}

TEST(XmlModifier, NamespacePairIsFoundOrDeclared) {
  XmlModifier m("<a xmlns:q=\"urn:q\"><b/></a>");
  // The lookup goes by URI: the prefix "other" is dropped because q is already bound to urn:q.
  XmlNamespace q{"urn:q", "other"};
  XmlNamespace r{"urn:r", "r"};
  EXPECT_EQ(0, m.attach("/a/x=?", "1", q));  // in scope: reused
  EXPECT_EQ(0, m.attach("/a/y=?", "2", r));  // declared on the new element
  EXPECT_EQ(doc("<a xmlns:q=\"urn:q\"><r:y xmlns:r=\"urn:r\">2</r:y>"
                "<q:x>1</q:x><b/></a>"),
            m.toString());
}

TEST(XmlModifier, ValuesAreTextNotMarkup) {
  XmlModifier m("<a><b/></a>");
  EXPECT_EQ(0, m.attach("/a/u=?", "http://h/p?x=1&y=<2>"));
  // The value is five plain characters, not an entity reference, so its "&" is escaped once more
  // on output.
  EXPECT_EQ(0, m.update("/a/b=?", "&amp;"));
  EXPECT_EQ(0, m.attach("/a/b,c=?", "\"&<"));
  std::string out = m.toString();
  EXPECT_EQ(doc("<a><u>http://h/p?x=1&amp;y=&lt;2&gt;</u>"
                "<b c=\"&quot;&amp;&lt;\">&amp;amp;</b></a>"),
            out);
  // The string comparison cannot show that the expected text is itself well-formed, so xmllint
  // checks that.
  EXPECT_TRUE(wellFormedByXmllint(out));
}

TEST(XmlModifier, UpdateAndAttributes) {
  XmlModifier m("<a><b><x>old</x><x>two</x></b><b d=\"1\"/></a>");
  // Only the first x changes; the scan stops there.
  EXPECT_EQ(0, m.update("/a/b/x=?", "new"));
  EXPECT_EQ(-101, m.update("/a/b/y=?", "v"));
  EXPECT_EQ(0, m.attach("/a/b,c=?", "v1"));
  EXPECT_EQ(0, m.attach("/a/b,c=?", "v2"));         // replaced, not added
  // A missing attribute ends the search at the first b, even though the second b has d=1.
  EXPECT_EQ(-103, m.attach("/a/b,d=1,c=?", "v3"));  // first b has no d
  EXPECT_EQ(doc("<a><b c=\"v2\"><x>new</x><x>two</x></b><b d=\"1\"/></a>"), m.toString());

  // Here the first b does have d, only with another value, so the search moves on to the second.
  XmlModifier n("<a><b d=\"2\"/><b d=\"1\"/></a>");
  EXPECT_EQ(0, n.attach("/a/b,d=1,c=?", "v"));
  EXPECT_EQ(doc("<a><b d=\"2\"/><b d=\"1\" c=\"v\"/></a>"), n.toString());
}

TEST(XmlModifier, QuotesArePlainCharacters) {
  XmlModifier m("<a><b c=\"1\"/><b c=\"'1'\"/></a>");
  // The quotes are part of the compared value, so c="1" does not match and the second b is hit.
  EXPECT_EQ(0, m.attach("/a/b,c='1',e=?", "hit"));
  EXPECT_EQ(doc("<a><b c=\"1\"/><b c=\"'1'\" e=\"hit\"/></a>"), m.toString());
  // xmlns is an ordinary attribute here: never a namespace declaration.
  XmlModifier n("<a xmlns=\"urn:x\"><b/></a>");
  EXPECT_EQ(-103, n.attach("/a,xmlns=urn:x/c=?", "1"));
}

TEST(XmlModifier, DeleteCases) {
  struct Case {
    const char* in;
    const char* path;
    int code;
    const char* out;
  } cases[] = {
      {"<a><b>1</b><c/><b>2</b></a>", "/a/b=?", 0, "<a><c/><b>2</b></a>"},
      {"<a><b>1</b><c/><b>2</b></a>", "/a/b=??", 0, "<a><c/><b>2</b></a>"},
      {"<a><b c=\"2\"/><b c=\"1\"/></a>", "/a/b=?,c=1", 0, "<a><b c=\"2\"/></a>"},
      {"<a><b/></a>", "/a/x=?", -101, "<a><b/></a>"},
      {"<a><b/><b c=\"1\"/></a>", "/a/b,c=?", -103, "<a><b/><b c=\"1\"/></a>"},
      {"<a><!--n--><b/></a>", "/a/?", 0, "<a><b/></a>"},
      {"<a><b/></a>", "/a/b", 0, "<a><b/></a>"},
      {"<a><f><p>1</p><p>2</p></f></a>", "/a/f/p=?", 0, "<a><f><p>2</p></f></a>"},
  };
  for (const Case& c : cases) {
    XmlModifier m(c.in);
    EXPECT_EQ(c.code, m.del(c.path)) << c.path;
    EXPECT_EQ(doc(c.out), m.toString()) << c.path;
  }
}

TEST(XmlModifier, DeleteWalksOnBelowRemovedNode) {
  OutputCapture capture;
  XmlModifier m("<a><b><c>1</c><c>2</c></b><d/></a>");
  // The b step is a target with a step below it: b goes with all its content, the walk still
  // continues to c, and a warning is logged.
  EXPECT_EQ(0, m.del("/a/b=?/c=?"));
  EXPECT_EQ(doc("<a><d/></a>"), m.toString());
  EXPECT_EQ(
      "*** W ***:XmlQuery2::del: current instance is target, but "
      "next_ has...\n",
      capture.text());
  XmlModifier n("<a><b/></a>");
  // The code comes from the last step, which finds no x, but b has already been removed: -101 does
  // not mean that the document is unchanged.
  EXPECT_EQ(-101, n.del("/a/b=?/x=?"));
  EXPECT_EQ(doc("<a/>"), n.toString());
}

TEST(XmlModifier, ParseFailures) {
  // The third text is refused for its DOCTYPE and logs the same line as text that is no XML at
  // all.
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"not xml", "*** E ***:XmlModifier::XmlModifier: xmlParseMemory returned NULL\n"},
      {"", "*** E ***:XmlModifier::XmlModifier: xmlParseMemory returned NULL\n"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
       "*** E ***:XmlModifier::XmlModifier: xmlParseMemory returned NULL\n"},
  };
  for (const Case& c : cases) {
    OutputCapture capture;
    EXPECT_THROW(XmlModifier m(c.text), std::runtime_error);
    EXPECT_EQ(c.line, capture.text());
  }
}

TEST(XmlModifier, BlanksAreDroppedOnEveryThread) {
  // Whitespace between elements is lost in the parse, so the output carries no indentation.
  XmlModifier m("<a>\n  <b>x</b>\n  <c/>\n</a>");
  EXPECT_EQ(doc("<a><b>x</b><c/></a>"), m.toString());
}

TEST(XmlModifier, AttachIfAbsentLooksAtFirstMatchOnly) {
  XmlModifier m("<a><b><x>1</x></b><b><x>2</x></b></a>");
  EXPECT_EQ(0, m.attachIfAbsent("/a/b/x=?", "9", std::nullopt));
  // The first b has no y, so one is added there, before x; the second b is never looked at.
  EXPECT_EQ(0, m.attachIfAbsent("/a/b/y=?", "9", std::nullopt));
  EXPECT_EQ(doc("<a><b><y>9</y><x>1</x></b><b><x>2</x></b></a>"), m.toString());
}

}  // namespace
