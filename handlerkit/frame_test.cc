/*
 * Pins the framing functions to literal texts and numbers. The fault document is examined first as
 * bytes and then by xmllint, which is run through the shell and so must be installed. Lengths and
 * charsets go through tables whose failure messages print the input text, so a broken row can be
 * told from its neighbours.
 */
#include "handlerkit/frame.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"

namespace Quorvane {
namespace handlerkit {
namespace {

TEST(FaultDocumentTest, FixedSizeAndCode) {
  const std::string no_handler = faultDocument(-1);
  EXPECT_EQ(446u, no_handler.size());
  EXPECT_NE(std::string::npos, no_handler.find("<faultstring>QUORVANE Service error, Error "
                                               "code:ffffffff</faultstring>"));
  const std::string five = faultDocument(5);
  EXPECT_EQ(446u, five.size());
  // The colon before and the "<" after the digits prove that exactly eight are written, leading
  // zeros included.
  EXPECT_NE(std::string::npos, five.find("Error code:00000005<"));
  EXPECT_NE(std::string::npos, faultDocument(0x20000001).find("code:20000001<"));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(0, no_handler.rfind("<?xml version=\"1.0\"?>\n", 0));
  EXPECT_EQ('\n', no_handler.back());
  EXPECT_EQ(std::string::npos, no_handler.find('\r'));
  EXPECT_EQ(std::string::npos, no_handler.find('\0'));
}

TEST(FaultDocumentTest, IsWellFormedForXmllint) {
  // Must be a writable array, since mkstemp replaces the six X characters in place with the name
  // it chose.
  char path[] = "/tmp/hk_faultXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  const std::string doc = faultDocument(-1);
  fwrite(doc.data(), 1, doc.size(), f);
  fclose(f);
  std::string cmd = std::string("xmllint --noout ") + path + " 2>/dev/null";
  // Zero means that the shell found xmllint and that it accepted the document; a missing program
  // fails here too.
  EXPECT_EQ(0, std::system(cmd.c_str()));
  std::string xpath = std::string("xmllint --xpath 'string(//faultcode)' ") + path + " 2>/dev/null";
  FILE* p = popen(xpath.c_str(), "r");
  char buf[128] = {0};
  size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  pclose(p);
  // Built from the byte count that fread returned; the line ends printed after the value are then
  // stripped so that it compares equal.
  std::string got(buf, n);
  while (!got.empty() && got.back() == '\n') got.pop_back();
  EXPECT_EQ("SOAP-ENV:Server", got);
  unlink(path);
}

TEST(LengthTest, ParsesLikeAtolWithinLimits) {
  // The rows around the limit are 1048576, the largest value accepted, and 1048577, the first
  // refused. 4294967296 is 2 to the power 32: where long has 64 bits it parses fully and is
  // stopped by the limit, where long has 32 bits by the overflow test.
  struct Case {
    const char* text;
    bool ok;
    long value;
  } cases[] = {
      {"12", true, 12},
      {"  \t 12\r\n", true, 12},
      {"+7", true, 7},
      {"0", true, 0},
      {"", true, 0},
      {"abc", true, 0},
      {"12abc", true, 12},
      {"-0", true, 0},
      {"1048576", true, 1048576},
      {"1048577", false, 0},
      {"-5", false, 0},
      {"99999999999999999999999", false, 0},
      {"4294967296", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -99, so a successful parse that forgot to store its value would show up.
    long value = -99;
    LengthResult r = parseLength(c.text, std::string(c.text).size(), &value);
    EXPECT_EQ(c.ok, r == LengthResult::kOk) << c.text;
    // The value is compared only on success, because a refusal doesn't write it.
    if (c.ok) {
      EXPECT_EQ(c.value, value) << c.text;
    }
  }
}

TEST(LengthTest, ContentLengthOfHeaderBlock) {
  long n = -1;
  EXPECT_EQ(LengthResult::kOk,
            contentLengthOfHeader("POST x HTTP/1.1\r\nContent-Length: 250\r\n\r\n", &n));
  EXPECT_EQ(250, n);
  // The field is matched after a line break only, and exactly.
  EXPECT_EQ(LengthResult::kOk, contentLengthOfHeader("Content-Length: 9\r\n\r\n", &n));
  // n still held 250 from the call before, so this also shows that a missing field stores 0.
  EXPECT_EQ(0, n);
  EXPECT_EQ(LengthResult::kOk, contentLengthOfHeader("POST x\r\ncontent-length: 9\r\n\r\n", &n));
  EXPECT_EQ(0, n);
  EXPECT_EQ(LengthResult::kOutOfRange,
            contentLengthOfHeader("POST x\r\nContent-Length: 2000000\r\n\r\n", &n));
}

TEST(CharsetTest, QuotedAndBareValues) {
  // An unclosed quote runs to the end of the text, and a value in single quotes may contain a
  // double quote. charsetOf returns such a value as it is; refusing it is left to isSafeCharset.
  struct Case {
    const char* text;
    const char* charset;
  } cases[] = {
      {"Content-Type: text/xml; charset=\"Shift_JIS\"\r\n", "Shift_JIS"},
      {"Content-Type: text/xml; charset='EUC-JP'\r\n", "EUC-JP"},
      {"Content-Type: text/xml; charset=UTF-8\r\nX: 1", "UTF-8"},
      {"Content-Type: text/xml; charset=\"open", "open"},
      {"Content-Type: text/xml\r\n", ""},
      {"charset=", ""},
      {"a charset='x\"y' b", "x\"y"},
      {"Content-Type: text/xml; charset=utf-8; action=\"x\"\r\n", "utf-8"},
      {"Content-Type: text/xml; charset=utf-8;\r\n", "utf-8"},
      {"Content-Type: text/xml; charset=utf-8;action=x", "utf-8"},
      // As the server reads them: the parameter's name in any case.
      {"text/xml; Charset=ISO-8859-1", "ISO-8859-1"},
      {"text/xml; CHARSET=\"EUC-JP\"", "EUC-JP"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.charset, charsetOf(c.text)) << c.text;
}

TEST(CharsetTest, OnlyCharsetNamesAreSafe) {
  // Empty counts as safe, as answerHeader then leaves the parameter out.
  EXPECT_TRUE(isSafeCharset(""));
  EXPECT_TRUE(isSafeCharset("ISO-8859-1"));
  EXPECT_TRUE(isSafeCharset("Shift_JIS"));
  EXPECT_FALSE(isSafeCharset("UTF-8\r\nX-Evil: 1"));
  EXPECT_FALSE(isSafeCharset("a\"b"));
  EXPECT_FALSE(isSafeCharset("a b"));
  // The length 3 is needed: built from the bare literal, the string would end at the NUL and only
  // "a" would be tested, which is accepted.
  EXPECT_FALSE(isSafeCharset(std::string("a\0b", 3)));
}

TEST(AnswerHeaderTest, CharsetInDoubleQuotesOrNone) {
  EXPECT_EQ("Content-Type: text/xml; charset=\"EUC-JP\"\r\nContent-Length: 12\r\n\r\n",
            answerHeader("EUC-JP", 12));
  EXPECT_EQ("Content-Type: text/xml\r\nContent-Length: 446\r\n\r\n", answerHeader("", 446));
}

}  // namespace
}  // namespace handlerkit
}  // namespace Quorvane
