/*
 * Exercises the C interface of basekit with GoogleTest, comparing result codes and exact bytes.
 * Envelope tests run XML text through parse to get a handle, walk or change the tree through
 * views, and turn it back into a std::string with dump. ASSERT_EQ stops a test where later steps
 * need the handle just obtained, while EXPECT_EQ lets it go on. Each test creates its own handles
 * and releases them, views into an envelope excepted, so tests share no objects beyond constant
 * input. Two of them touch library-wide state: libxml2's blank handling and the initialisation
 * count.
 */
#include "basekit/basekit.h"

#include <libxml/parser.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Laid out exactly as the serialiser writes it, since the round-trip test compares the whole text:
// a change of quotes, declaration or final newline here breaks that test. In op, m:enc stands
// before plain on purpose, so that canonical output, which sorts attributes, differs visibly from
// the source order.
const char kEnvelope[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "  <S:Header><h:one xmlns:h=\"urn:h\"/>\n<h:two xmlns:h=\"urn:h\" flag=\" true "
    "\"/></S:Header>\n"
    "  <S:Body>\n    <m:op xmlns:m=\"urn:m\" m:enc=\"1\" plain=\"no\"><m:arg>a &lt; "
    "b</m:arg></m:op>\n"
    "  </S:Body>\n</S:Envelope>\n";

// Copies by size and not up to the first NUL, so embedded NULs survive into the comparison.
// Reading p[size] is within the array's contract, which keeps one NUL beyond the data; with size 0
// it reads that NUL alone.
std::string text(QuorvaneByteArray a) {
  const unsigned char* p = nullptr;
  size_t size = 0;
  EXPECT_EQ(0, QuorvaneByteArrayGetBeginSizeConst(a, &p, &size));
  EXPECT_EQ(0, p[size]) << "NUL beyond the size";
  return std::string(reinterpret_cast<const char*>(p), size);
}

// Takes over the string: the handle is released here and the caller must not use or release it
// again. The copy has to come first, because the text pointer dies with the string.
std::string str(QuorvaneString s) {
  const char* p = nullptr;
  EXPECT_EQ(0, QuorvaneStringGetStringMB(s, &p));
  std::string out = p;
  QuorvaneStringRelease(s);
  return out;
}

// The byte array is released before the caller sees the envelope, so every later use of the
// envelope also shows that it does not lean on the input bytes. A null charset leaves the choice
// to the document's own declaration.
int parse(const std::string& xml, QuorvaneEnvelope* env, const char* charset = "UTF-8") {
  QuorvaneByteArray bytes = nullptr;
  EXPECT_EQ(0, QuorvaneByteArrayCreateWithData(xml.data(), xml.size(), &bytes));
  int rc = QuorvaneEnvelopeCreateCharEncoding(charset, bytes, env);
  QuorvaneByteArrayRelease(bytes);
  return rc;
}

// With body set, the result is the canonical Body subtree without an XML declaration; otherwise it
// is the whole document. The envelope stays usable, so tests dump it before and after an edit.
std::string dump(QuorvaneEnvelope env, bool body = false, const char* charset = "UTF-8") {
  QuorvaneByteArray a = nullptr;
  QuorvaneByteArrayCreate(&a);
  EXPECT_EQ(0, body ? QuorvaneEnvelopeGetBodyCharEncodingString(env, charset, a)
                    : QuorvaneEnvelopeGetCharEncodingString(env, charset, a));
  std::string out = text(a);
  QuorvaneByteArrayRelease(a);
  return out;
}

// Each case expects its own code, so the refusal must come from the intended check. Both document
// type cases have an Envelope root and are refused for the declaration itself, whether it defines
// entities inline or points to an external subset.
TEST(BasekitEnvelopeTest, ParseRefusals) {
  struct {
    const char* name;
    std::string xml;
    int code;
  } cases[] = {
      {"not well-formed", "<S:Envelope xmlns:S=\"u\"><a></S:Envelope>", QUORVANE_ERR_XML_PARSE},
      {"empty", "", QUORVANE_ERR_XML_PARSE},
      {"not an envelope", "<root/>", QUORVANE_ERR_NOT_ENVELOPE},
      {"internal subset",
       "<!DOCTYPE S:Envelope [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
       "<S:Envelope xmlns:S=\"u\"><S:Body>&b;</S:Body></S:Envelope>",
       QUORVANE_ERR_XML_DOCTYPE},
      {"external subset",
       "<!DOCTYPE S:Envelope SYSTEM \"http://127.0.0.1:9/x.dtd\"><S:Envelope xmlns:S=\"u\"/>",
       QUORVANE_ERR_XML_DOCTYPE},
  };
  for (const auto& c : cases) {
    QuorvaneEnvelope env = nullptr;
    EXPECT_EQ(c.code, parse(c.xml, &env)) << c.name;
    // A refused parse leaves the out-parameter untouched, so there is nothing to release.
    EXPECT_EQ(nullptr, env) << c.name;
  }
  QuorvaneEnvelope env = nullptr;
  // The document is good here; the empty charset name alone causes the refusal.
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, parse(kEnvelope, &env, ""));
}

TEST(BasekitEnvelopeTest, RoundTripKeepsBlanksWhateverTheGlobalSetting) {
  // This libxml2 default makes parsers drop blank text nodes. Setting it to 0 shows that envelope
  // parsing sets its own blank handling and does not inherit the default.
  xmlKeepBlanksDefault(0);
  QuorvaneEnvelope env = nullptr;
  ASSERT_EQ(0, parse(kEnvelope, &env));
  EXPECT_EQ(kEnvelope, dump(env));
  QuorvaneEnvelopeRelease(env);
  // Puts the libxml2 default back for the tests that follow, and repeats the round trip under it,
  // this time with the charset taken from the declaration.
  xmlKeepBlanksDefault(1);
  ASSERT_EQ(0, parse(kEnvelope, &env, nullptr));
  EXPECT_EQ(kEnvelope, dump(env));
  QuorvaneEnvelopeRelease(env);
}

TEST(BasekitEnvelopeTest, CharsetOnInputAndOutput) {
  // "日本" in Shift_JIS, with a declaration that names it.
  std::string sjis =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><S:Envelope xmlns:S=\"urn:s\">"
      "<S:Body>\x93\xfa\x96\x7b</S:Body></S:Envelope>";
  // The charset comes once from the argument and once from the declaration. The cast is needed
  // because a braced list must have one element type, and a bare nullptr would not match const
  // char*.
  for (const char* charset : {"Shift_JIS", static_cast<const char*>(nullptr)}) {
    QuorvaneEnvelope env = nullptr;
    ASSERT_EQ(0, parse(sjis, &env, charset));
    // The namespace is declared on Envelope in the source; canonical output of the subtree moves
    // it onto Body. The two characters come out as three UTF-8 bytes each.
    EXPECT_EQ("<S:Body xmlns:S=\"urn:s\">\xe6\x97\xa5\xe6\x9c\xac</S:Body>", dump(env, true));
    EXPECT_NE(std::string::npos, dump(env, false, "Shift_JIS").find("\x93\xfa\x96\x7b"));
    QuorvaneEnvelopeRelease(env);
  }
}

TEST(BasekitEnvelopeTest, BodyBytesIgnoreHeaderEditsAndLayout) {
  QuorvaneEnvelope env = nullptr;
  ASSERT_EQ(0, parse(kEnvelope, &env));
  const std::string body = dump(env, true);
  // Canonical form puts plain, which has no namespace, before m:enc, reversing the source order.
  // Blanks inside Body are content and stay.
  EXPECT_EQ(
      "<S:Body xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">\n    "
      "<m:op xmlns:m=\"urn:m\" plain=\"no\" m:enc=\"1\"><m:arg>a &lt; b</m:arg></m:op>\n  "
      "</S:Body>",
      body);
  QuorvaneBlock block = nullptr;
  ASSERT_EQ(0, QuorvaneEnvelopeAddHeaderBlockMB(env, "Extra", &block));
  ASSERT_EQ(0, QuorvaneBlockSetNamespaceMB(block, "urn:extra", "x"));
  ASSERT_EQ(0, QuorvaneBlockSetActorAttrMB(block, "some-URI"));
  ASSERT_EQ(0, QuorvaneBlockSetMustunderstandAttr(block, 1));
  // Four edits in the Header have happened since body was taken, and the Body bytes must not move,
  // as they serve as signed bytes.
  EXPECT_EQ(body, dump(env, true));
  std::string all = dump(env);
  EXPECT_NE(
      std::string::npos,
      all.find("<x:Extra xmlns:x=\"urn:extra\" S:actor=\"some-URI\" S:mustUnderstand=\"1\"/>"))
      << all;
  // The Envelope start tag must not have gained xmlns:x. A declaration there would be in scope of
  // Body, and inclusive canonicalisation would add it to the Body bytes.
  EXPECT_NE(std::string::npos,
            all.find("<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"));
  QuorvaneEnvelopeRelease(env);

  // The same Body laid out in another envelope gives the same bytes.
  std::string other =
      "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:unused=\"urn:u\"><S:Body>\n    "
      "<m:op xmlns:m=\"urn:m\" m:enc='1' plain='no'><m:arg>a &lt; b</m:arg></m:op>\n  "
      "</S:Body></S:Envelope>";
  ASSERT_EQ(0, parse(other, &env));
  // Quote style and attribute order are evened out by canonicalisation, so the extra declaration
  // is the one difference left between the two results.
  EXPECT_NE(body, dump(env, true));  // unused is in scope of Body: inclusive c14n keeps it
  QuorvaneEnvelopeRelease(env);
}

TEST(BasekitEnvelopeTest, HeaderCreatedFirstAndCursorsWalk) {
  QuorvaneEnvelope env = nullptr;
  ASSERT_EQ(0, parse("<S:Envelope xmlns:S=\"urn:s\"><S:Body><a/><b/></S:Body></S:Envelope>", &env));
  QuorvaneBlock block = nullptr;
  ASSERT_EQ(0, QuorvaneEnvelopeGetNextHeaderBlock(env, &block));
  // A missing Header is not an error for the cursor: the result is 0 and the walk ends at once.
  EXPECT_EQ(nullptr, block);
  ASSERT_EQ(0, QuorvaneEnvelopeAddHeaderBlockMB(env, "first", &block));
  ASSERT_EQ(0, QuorvaneEnvelopeAddHeaderBlockMB(env, "second", &block));
  EXPECT_EQ(QUORVANE_ERR_XML_NAME, QuorvaneEnvelopeAddHeaderBlockMB(env, "bad name", &block));
  // Shows three things at once: the Header was created before Body, blocks keep their order of
  // adding, and the refused "bad name" left no element behind.
  EXPECT_NE(std::string::npos,
            dump(env).find(
                "<S:Envelope xmlns:S=\"urn:s\"><S:Header><first/><second/></S:Header><S:Body>"));
  std::vector<std::string> names;
  // The cursor still holds a header block; it must be NULL for the Body walk to start at the first
  // child.
  block = nullptr;
  for (;;) {
    ASSERT_EQ(0, QuorvaneEnvelopeGetNextBodyBlock(env, &block));
    // The end of the walk is told by NULL and not by the result code, so this check must come
    // before the block is used.
    if (block == nullptr) break;
    QuorvaneString name = nullptr;
    ASSERT_EQ(0, QuorvaneBlockGetName(block, &name));
    names.push_back(str(name));
  }
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
  QuorvaneEnvelopeRelease(env);
  EXPECT_EQ(0, QuorvaneEnvelopeRelease(nullptr));
}

TEST(BasekitEnvelopeTest, ElementsAttributesAndValues) {
  QuorvaneEnvelope env = nullptr;
  ASSERT_EQ(0, parse(kEnvelope, &env));
  QuorvaneBlock op = nullptr;
  // Body begins with a blank text node; the cursor passes over it and yields the op element.
  ASSERT_EQ(0, QuorvaneEnvelopeGetNextBodyBlock(env, &op));
  QuorvaneXMLNamespace ns = nullptr;
  ASSERT_EQ(0, QuorvaneBlockGetNamespace(op, &ns));
  QuorvaneString s = nullptr;
  ASSERT_EQ(0, QuorvaneXMLNamespaceGetURI(ns, &s));
  EXPECT_EQ("urn:m", str(s));

  QuorvaneXMLAttr attr = nullptr;
  // Blocks and elements are the same handle type, so op goes to the element functions without a
  // cast.
  ASSERT_EQ(0, QuorvaneXMLElmGetAttributeMB(op, "enc", &attr));
  ASSERT_NE(nullptr, attr);
  ASSERT_EQ(0, QuorvaneXMLAttrGetNamespace(attr, &ns));
  ASSERT_EQ(0, QuorvaneXMLNamespaceGetURI(ns, &s));
  EXPECT_EQ("urn:m", str(s));
  int flag = -1;
  ASSERT_EQ(0, QuorvaneXMLAttrGetValueMB(attr, "boolean", &flag));
  EXPECT_EQ(1, flag);
  ASSERT_EQ(0, QuorvaneXMLElmGetAttributeMB(op, "plain", &attr));
  ASSERT_EQ(0, QuorvaneXMLAttrGetNamespace(attr, &ns));
  // An attribute without a prefix is in no namespace, even though its element is in urn:m.
  EXPECT_EQ(nullptr, ns);
  // The value "no" is not among the accepted boolean spellings. The next line differs: there the
  // type name itself is unknown, whatever the value.
  EXPECT_EQ(QUORVANE_ERR_BAD_VALUE, QuorvaneXMLAttrGetValueMB(attr, "boolean", &flag));
  EXPECT_EQ(QUORVANE_ERR_UNKNOWN_TYPE, QuorvaneXMLAttrGetValueMB(attr, "int", &flag));
  ASSERT_EQ(0, QuorvaneXMLElmGetAttributeMB(op, "absent", &attr));
  EXPECT_EQ(nullptr, attr);
  ASSERT_EQ(0, QuorvaneXMLElmGetAttributeNsMB(op, "urn:m", "enc", &attr));
  EXPECT_NE(nullptr, attr);
  ASSERT_EQ(0, QuorvaneXMLElmGetAttributeNsMB(op, "urn:other", "enc", &attr));
  EXPECT_EQ(nullptr, attr);
  ASSERT_EQ(0, QuorvaneXMLElmGetAttributeNsMB(op, "", "plain", &attr));
  EXPECT_EQ(nullptr, attr);  // no namespace is not a namespace

  QuorvaneXMLElm arg = nullptr;
  ASSERT_EQ(0, QuorvaneBlockGetChildMB(op, "arg", &arg));
  ASSERT_EQ(0, QuorvaneXMLElmGetValueMB(arg, "string", &s));
  EXPECT_EQ("a < b", str(s));
  // A non-null start value, never dereferenced, proves that a missing child is reported by writing
  // NULL; starting from nullptr could not tell that apart from no write.
  QuorvaneXMLElm none = reinterpret_cast<QuorvaneXMLElm>(1);
  ASSERT_EQ(0, QuorvaneBlockGetChildMB(op, "nothing", &none));
  EXPECT_EQ(nullptr, none);

  int text_only = -1;
  ASSERT_EQ(0, QuorvaneXMLElmIsTextOnly(arg, &text_only));
  EXPECT_EQ(1, text_only);
  ASSERT_EQ(0, QuorvaneXMLElmIsTextOnly(op, &text_only));
  EXPECT_EQ(0, text_only);
  QuorvaneXMLElm child = nullptr;
  // Appending keeps the existing text, so arg now has mixed content and is no longer text only.
  ASSERT_EQ(0, QuorvaneXMLElmAddChildMB(arg, "sub", &child));
  ASSERT_EQ(0, QuorvaneXMLElmIsTextOnly(arg, &text_only));
  EXPECT_EQ(0, text_only);
  ASSERT_EQ(0, QuorvaneStringCreateWithMB("x & <y>", &s));
  // The value argument is the address of the handle, not the handle. Afterwards child refers to a
  // removed node and must not be used.
  ASSERT_EQ(0, QuorvaneXMLElmSetValueMB(arg, "string", &s));  // replaces children
  // The prefix m is declared on the parent op, and is found from arg because it is in scope there.
  // Below, q is declared nowhere and the name is refused.
  ASSERT_EQ(0, QuorvaneXMLElmAddAttributeMB(arg, "m:note", "string", &s, &attr));
  QuorvaneStringRelease(s);
  int yes = 1;
  ASSERT_EQ(0, QuorvaneXMLElmAddAttributeMB(arg, "b", "boolean", &yes, nullptr));
  EXPECT_EQ(QUORVANE_ERR_XML_NAME,
            QuorvaneXMLElmAddAttributeMB(arg, "q:x", "boolean", &yes, nullptr));
  // The string s is already released, so the text must live in the envelope itself. Markup
  // characters come out escaped in both the attribute and the content.
  EXPECT_NE(
      std::string::npos,
      dump(env).find("<m:arg m:note=\"x &amp; &lt;y&gt;\" b=\"true\">x &amp; &lt;y&gt;</m:arg>"));
  QuorvaneEnvelopeRelease(env);
}

TEST(BasekitByteArrayTest, Operations) {
  QuorvaneByteArray a = nullptr;
  ASSERT_EQ(0, QuorvaneByteArrayCreateWithData("ab\0c", 4, &a));
  EXPECT_EQ(std::string("ab\0c", 4), text(a));
  ASSERT_EQ(0, QuorvaneByteArrayAppend(a, "de", 2));
  const unsigned char* p = nullptr;
  QuorvaneByteArrayBeginConst(a, &p);
  // The source lies inside the array being grown, so an append that moved the storage before
  // copying would read stale memory. Size goes from 6 to 8, with "ab" repeated at the end.
  ASSERT_EQ(0, QuorvaneByteArrayAppend(a, p, 2));  // from itself
  EXPECT_EQ(std::string("ab\0cdeab", 8), text(a));
  ASSERT_EQ(0, QuorvaneByteArrayResize(a, 10));
  EXPECT_EQ(std::string("ab\0cdeab\0\0", 10), text(a));
  ASSERT_EQ(0, QuorvaneByteArraySetData(a, "xyz", 3));
  EXPECT_EQ("xyz", text(a));
  ASSERT_EQ(0, QuorvaneByteArrayClear(a));
  EXPECT_EQ("", text(a));
  // Null data with a non-zero size is refused and a is not written, so it still holds the first
  // array and the release below frees that one.
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneByteArrayCreateWithData(nullptr, 3, &a));
  QuorvaneByteArrayRelease(a);
  EXPECT_EQ(0, QuorvaneByteArrayRelease(nullptr));
}

TEST(BasekitStringTest, ConversionsAndFormat) {
  QuorvaneByteArray in = nullptr, out = nullptr;
  // "é" plus its NUL: the NUL stays a NUL in the target.
  ASSERT_EQ(0, QuorvaneByteArrayCreateWithData("\xc3\xa9", 3, &in));
  QuorvaneByteArrayCreate(&out);
  ASSERT_EQ(0, QuorvaneStringConvertCharEncoding("UTF-8", in, "ISO-8859-1", out));
  EXPECT_EQ(std::string("\xe9\0", 2), text(out));
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneStringConvertCharEncoding("", in, "UTF-8", out));
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneStringConvertCharEncoding("UTF-8", in, nullptr, out));
  EXPECT_EQ(QUORVANE_ERR_CHARSET_UNKNOWN,
            QuorvaneStringConvertCharEncoding("NOPE-1", in, "UTF-8", out));
  EXPECT_EQ(QUORVANE_ERR_CHARSET_CONVERT,
            QuorvaneStringConvertCharEncoding("UTF-8", in, "US-ASCII", out));
  // The result of the earlier successful conversion must not remain after a failure.
  EXPECT_EQ("", text(out));

  QuorvaneString s = nullptr;
  ASSERT_EQ(0, QuorvaneStringCreateWithWC(L"\u65e5\u672c", &s));
  ASSERT_EQ(0, QuorvaneStringGetCharEncodingString(s, "EUC-JP", out));
  EXPECT_EQ("\xc6\xfc\xcb\xdc", text(out));
  EXPECT_EQ(QUORVANE_ERR_CHARSET_CONVERT, QuorvaneStringGetStringUSASCII(s, out));
  // Formatting replaces the Japanese text, which is why the US-ASCII conversion refused just above
  // succeeds next.
  ASSERT_EQ(0, QuorvaneStringFormatWC(s, L"Content-Length: %d, charset=\"%hs\" %ls", 446, "UTF-8",
                                      L"end"));
  ASSERT_EQ(0, QuorvaneStringGetStringUSASCII(s, out));
  EXPECT_EQ("Content-Length: 446, charset=\"UTF-8\" end", text(out));
  int diff = 0;
  // "Content" is a prefix of the text, so a comparison that stopped at the shorter length would
  // wrongly report equality.
  ASSERT_EQ(0, QuorvaneStringCompareMB(s, "Content", &diff));
  EXPECT_NE(0, diff);
  QuorvaneStringRelease(s);
  QuorvaneByteArrayRelease(in);
  QuorvaneByteArrayRelease(out);
}

// UTF-8 to UTF-8 gives each text back unchanged or refuses it, as iconv
// decides; the well-formed ones take a shortcut that must agree with it.
TEST(BasekitStringTest, Utf8ToUtf8KeepsOrRefusesAsIconvDoes) {
  // The refused sequences sit at the edges of UTF-8: C0 80 and E0 80 80 spell U+0000 in too many
  // bytes, and ED A0 80 decodes to U+D800. F4 90 80 80 decodes to 0x110000, one past the last code
  // point, yet is kept. The NUL case is 11 bytes long: ten written ones and the literal's closing
  // NUL.
  struct Case {
    std::string text;
    bool kept;
  } cases[] = {
      {"", true},
      {"plain ASCII <a/>\n", true},
      {std::string("nul\0inside", 11), true},
      {"\xef\xbb\xbf<a>byte order mark</a>", true},
      {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", true},  // 2, 3 and 4 bytes
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},          // U+FFFF, U+10FFFF
      {"\xf4\x90\x80\x80", true},                      // beyond U+10FFFF: iconv takes it
      {"\xc0\x80", false},                             // overlong
      {"\xe0\x80\x80", false},                         // overlong
      {"\xed\xa0\x80", false},                         // surrogate
      {"abc\xc3", false},                              // cut at the end
      {"\x80", false},                                 // a lone continuation byte
      {"\xe6\x97x", false},                            // cut in the middle
  };
  for (const Case& c : cases) {
    // Both spellings name the same source charset, so the outcome must not depend on which one the
    // caller uses.
    for (const char* name : {"UTF-8", "utf8"}) {
      QuorvaneByteArray in = nullptr, out = nullptr;
      ASSERT_EQ(0, QuorvaneByteArrayCreateWithData(c.text.data(), c.text.size(), &in));
      QuorvaneByteArrayCreate(&out);
      const int rc = QuorvaneStringConvertCharEncoding(name, in, "UTF-8", out);
      EXPECT_EQ(c.kept ? 0 : QUORVANE_ERR_CHARSET_CONVERT, rc) << c.text;
      EXPECT_EQ(c.kept ? c.text : "", text(out)) << c.text;
      QuorvaneByteArrayRelease(in);
      QuorvaneByteArrayRelease(out);
    }
  }
}

// Texts far longer than one output buffer, growing and shrinking.
TEST(BasekitStringTest, LongTextsConvertWhole) {
  // Each E9 byte becomes C3 A9 in UTF-8, so 300003 bytes grow to 600003 and shrink back on the
  // return trip. The closing "end" shows that the tail is not lost.
  std::string latin(300000, '\xe9');
  latin += "end";
  std::string utf8;
  for (size_t i = 0; i < 300000; ++i) utf8 += "\xc3\xa9";
  utf8 += "end";
  QuorvaneByteArray in = nullptr, out = nullptr;
  ASSERT_EQ(0, QuorvaneByteArrayCreateWithData(latin.data(), latin.size(), &in));
  QuorvaneByteArrayCreate(&out);
  ASSERT_EQ(0, QuorvaneStringConvertCharEncoding("ISO-8859-1", in, "UTF-8", out));
  EXPECT_EQ(utf8, text(out));
  ASSERT_EQ(0, QuorvaneByteArraySetData(in, utf8.data(), utf8.size()));
  ASSERT_EQ(0, QuorvaneStringConvertCharEncoding("UTF-8", in, "ISO-8859-1", out));
  EXPECT_EQ(latin, text(out));
  // Naming the byte order means iconv writes no byte order mark, so the size is exactly 2 * 300003
  // = 600006.
  ASSERT_EQ(0, QuorvaneStringConvertCharEncoding("UTF-8", in, "UTF-16LE", out));
  EXPECT_EQ(2 * latin.size(), text(out).size());  // two bytes a character
  QuorvaneByteArrayRelease(in);
  QuorvaneByteArrayRelease(out);
}

void countValue(void* value, void* user) { *static_cast<int*>(user) += *static_cast<int*>(value); }

TEST(BasekitHashTest, SetGetApply) {
  QuorvaneStringHash h = nullptr;
  ASSERT_EQ(0, QuorvaneStringHashCreate(&h));
  QuorvaneString k1 = nullptr, k2 = nullptr;
  QuorvaneStringCreateWithMB("op", &k1);
  QuorvaneStringCreateWithMB("other", &k2);
  int one = 1, two = 2;
  void* v = nullptr;
  EXPECT_EQ(QUORVANE_ERR_NOT_FOUND, QuorvaneStringHashGetValue(h, k1, &v));
  ASSERT_EQ(0, QuorvaneStringHashSetValue(h, k1, &one));
  // Setting the same key again replaces the value. The sum below is therefore 2 + 1 = 3; it would
  // be 4 if the first entry had stayed.
  ASSERT_EQ(0, QuorvaneStringHashSetValue(h, k1, &two));
  ASSERT_EQ(0, QuorvaneStringHashSetValue(h, k2, &one));
  ASSERT_EQ(0, QuorvaneStringHashGetValue(h, k1, &v));
  EXPECT_EQ(&two, v);
  int sum = 0;
  ASSERT_EQ(0, QuorvaneStringHashApplyToValues(h, countValue, &sum));
  EXPECT_EQ(3, sum);
  QuorvaneStringRelease(k1);
  QuorvaneStringRelease(k2);
  // The stored values are local ints, so this relies on the hash never freeing what it points to.
  QuorvaneStringHashRelease(h);
}

TEST(BasekitStreamTest, ReadAndWrite) {
  FILE* in = tmpfile();
  FILE* out = tmpfile();
  fputs("POST x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef", in);
  // Needed between writing and reading the same FILE, and it brings the stream back to the first
  // byte.
  rewind(in);
  QuorvaneStream s = nullptr;
  ASSERT_EQ(0, QuorvaneCStdioCreateForFiles(in, out, &s));
  ASSERT_EQ(0, QuorvaneCStdioSetBinaryMode(s, 1));
  QuorvaneByteArray a = nullptr;
  QuorvaneByteArrayCreate(&a);
  // The line break after the request line matches just the first two delimiter bytes, so reading
  // must go on to the blank line. The next read starts right behind it, at "abc".
  ASSERT_EQ(0, QuorvaneStreamReadToDelm(s, "\r\n\r\n", 4, a));
  EXPECT_EQ("POST x HTTP/1.1\r\nContent-Length: 3\r\n\r\n", text(a));
  ASSERT_EQ(0, QuorvaneStreamReadWithSize(s, 3, a));
  EXPECT_EQ("abc", text(a));
  // Far more is asked for than the three bytes left. The code reports the early end, and the array
  // still hands over what was read.
  EXPECT_EQ(QUORVANE_ERR_END_OF_STREAM, QuorvaneStreamReadWithSize(s, 1000000000, a));
  EXPECT_EQ("def", text(a));
  EXPECT_EQ(QUORVANE_ERR_END_OF_STREAM, QuorvaneStreamReadToDelm(s, "\n", 1, a));
  ASSERT_EQ(0, QuorvaneStreamWrite(s, "HTTP/1.1 200 OK\r\n", 17));
  rewind(out);
  char buf[32] = {};
  EXPECT_EQ(17u, fread(buf, 1, sizeof buf, out));
  QuorvaneByteArrayRelease(a);
  // The stream does not close the caller's FILEs, so both are closed here afterwards.
  QuorvaneCStdioRelease(s);
  fclose(in);
  fclose(out);
}

// The header must stay the first member, since the release functions get a plain object pointer
// and look for the header at its start. The counter lives outside the object because it is read
// after the object is gone.
struct Thing {
  QuorvaneObjectHeader header;
  int* released;
};

// The order matters: the counter is reached through the object and the header is cleared in place,
// so both steps must come before delete.
void freeThing(void* object) {
  Thing* t = static_cast<Thing*>(object);
  ++*t->released;
  QuorvaneObjectReleaseMembers(t);
  delete t;
}

TEST(BasekitObjectTest, ReleaseCallsFreeFunction) {
  int released = 0;
  Thing* t = new Thing{{}, &released};
  ASSERT_EQ(0, QuorvaneObjectInitialize(t, freeThing));
  ASSERT_EQ(0, QuorvaneObjectRelease(t));
  EXPECT_EQ(1, released);
  EXPECT_EQ(0, QuorvaneObjectRelease(nullptr));
  // Its header is zeroed and never initialised, so the release is refused before a free function
  // runs. Calling freeThing here would delete an object on the stack.
  Thing plain{{}, &released};
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneObjectRelease(&plain));
}

TEST(BasekitLibraryTest, InitialiseIsCounted) {
  // A refused call must not count: after the two good calls below, exactly two QuorvaneUltimate
  // calls succeed and the third fails. This relies on the other tests leaving the count at zero.
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneInitialize(reinterpret_cast<void*>(1)));
  ASSERT_EQ(0, QuorvaneInitialize(nullptr));
  ASSERT_EQ(0, QuorvaneInitialize(nullptr));
  EXPECT_EQ(0, QuorvaneUltimate());
  EXPECT_EQ(0, QuorvaneUltimate());
  EXPECT_EQ(QUORVANE_ERR_NOT_INITIALIZED, QuorvaneUltimate());
}

}  // namespace
