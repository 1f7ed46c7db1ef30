/*
 * Checks charset detection, conversion, declaration rewriting and the reading of a CGI body,
 * mostly with tables of inputs and expected results. Conversions are compared with the iconv tool
 * as well as with fixed UTF-8 texts. The CGI cases act through process-wide state, the environment
 * variables and descriptor 0, so each test sets what it needs and clears it afterwards. Where log
 * lines matter, the capture of the error stream starts just before the call under test and is
 * finished right after it. Output strings often start as "old", which shows whether a call left
 * them alone.
 */
#include "envelope/charset/charset.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "testing/files.h"
#include "testing/output_capture.h"

namespace Quorvane {
namespace {

using Quorvane::test::readFile;

// Runs iconv(1) on data; the outside reference for our conversions.
std::string iconvTool(const std::string& from, const std::string& to, const std::string& data) {
  // A writable array, because mkstemp puts the unique name over the X characters. The text travels
  // in a file, so it may hold NUL bytes and needs no shell quoting.
  char tmpl[] = "/tmp/charset_test_XXXXXX";
  int fd = mkstemp(tmpl);
  // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value and so don't compile
  // in a function that returns a string.
  EXPECT_EQ(static_cast<ssize_t>(data.size()), write(fd, data.data(), data.size()));
  close(fd);
  std::string out_path = std::string(tmpl) + ".out";
  std::string cmd = "iconv -f " + from + " -t " + to + " " + tmpl + " > " + out_path;
  EXPECT_EQ(0, system(cmd.c_str()));
  std::string out = readFile(out_path);
  unlink(tmpl);
  unlink(out_path.c_str());
  return out;
}

// Collects the error stream of the code under test.
using StderrCapture = Quorvane::test::OutputCapture;

// UTF-8 bytes written as escapes, 28 in all: nine characters of three bytes each and one ASCII
// blank. Kanji, hiragana, katakana and a full-width letter are all present, and Shift_JIS and
// EUC-JP can both express them.
const char kJapanese[] =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad"
    "\xe3\x82\xb9\xe3\x83\x88 \xef\xbc\xa1";  // 日本語のテキスト Ａ

// Each sample goes from UTF-8 to the foreign charset with iconv and back with both convertEncoding
// overloads, so a mistake can't cancel itself out in a round trip through our own code.
TEST(ConvertEncodingTest, MatchesIconvTool) {
  struct {
    const char* charset;
    std::string utf8;
  } cases[] = {{"Shift_JIS", kJapanese},
               {"EUC-JP", kJapanese},
               {"ISO-8859-1", "caf\xc3\xa9 na\xc3\xafve \xc3\x9f"}};
  for (const auto& c : cases) {
    std::string source = iconvTool("UTF-8", c.charset, c.utf8);
    // The sample must really differ in the foreign charset; otherwise a conversion that did
    // nothing would pass.
    ASSERT_NE(source, c.utf8);
    std::string text = source;
    ASSERT_EQ(0, convertEncoding(text, c.charset, "UTF-8")) << c.charset;
    EXPECT_EQ(iconvTool(c.charset, "UTF-8", source), text) << c.charset;
    EXPECT_EQ(c.utf8, text);

    // The array overload only reads its input, so the array stays the caller's and is released
    // here.
    QuorvaneByteArray bytes = nullptr;
    ASSERT_EQ(0, QuorvaneByteArrayCreateWithData(source.data(), source.size(), &bytes));
    std::string out;
    EXPECT_EQ(0, convertEncoding(bytes, c.charset, "UTF-8", out));
    EXPECT_EQ(c.utf8, out);
    QuorvaneByteArrayRelease(bytes);
  }
}

// One case for each way the conversion call can refuse: an empty charset name, an unknown one, and
// a byte that can't occur in UTF-8. The exact comparison of the log also proves that a failure
// writes a single line.
TEST(ConvertEncodingTest, FailuresLeaveTextAndLog) {
  struct {
    const char* source;
    std::string text;
    int code;
  } cases[] = {{"", "abc", QUORVANE_ERR_INVALID_ARG},
               {"NO-SUCH-CHARSET", "abc", QUORVANE_ERR_CHARSET_UNKNOWN},
               {"UTF-8", "bad \xff utf8", QUORVANE_ERR_CHARSET_CONVERT}};
  for (const auto& c : cases) {
    std::string text = c.text;
    StderrCapture err;
    EXPECT_EQ(c.code, convertEncoding(text, c.source, "UTF-8"));
    EXPECT_EQ("convertEncoding: QuorvaneStringConvertCharEncoding failed(" +
                  std::to_string(c.code) + ")\n",
              err.finish());
    EXPECT_EQ(c.text, text);
  }
}

// The body "<a/>" has no byte order mark and no declaration, so it adds nothing and the header
// alone decides. An unclosed quote still yields the name, while an empty value gives the default
// "UTF-8". Names come back as spelled: "utf-8" stays in lower case.
TEST(GetEncodingCharsetTest, CgiForm) {
  struct {
    const char* content_type;  // NULL: unset
    const char* source;
  } cases[] = {{nullptr, "UTF-8"},
               {"text/xml", "UTF-8"},
               {"text/xml; charset=\"Shift_JIS\"", "Shift_JIS"},
               {"text/xml; charset=utf-8", "utf-8"},
               {"text/xml; charset=EUC-JP; action=x", "EUC-JP"},
               {"text/xml; charset='ISO-8859-1'", "ISO-8859-1"},
               {"text/xml; charset=\"Shift_JIS", "Shift_JIS"},
               {"text/xml; charset=", "UTF-8"},
               {"text/xml; Charset=\"EUC-JP\"", "EUC-JP"},
               {"text/xml; CHARSET=ISO-8859-1", "ISO-8859-1"}};
  for (const auto& c : cases) {
    if (c.content_type != nullptr) {
      setenv("CONTENT_TYPE", c.content_type, 1);
    } else {
      // Removes the value of an earlier test or of the calling environment; an unset variable is a
      // case of its own, distinct from an empty one.
      unsetenv("CONTENT_TYPE");
    }
    std::string source = "old", target;
    EXPECT_TRUE(getEncodingCharset("<a/>", source, target, true));
    EXPECT_EQ(c.source, source) << (c.content_type ? c.content_type : "(unset)");
    EXPECT_EQ("UTF-8", target);
  }
  unsetenv("CONTENT_TYPE");
}

// Without a charset parameter the document says what it is; a parameter
// wins over it.
TEST(GetEncodingCharsetTest, CgiFormWithoutParameterAsksTheDocument) {
  // The body decides in a fixed order. A UTF-8 byte order mark beats a declaration of ISO-8859-1,
  // and an "encoding" attribute on the element <a> doesn't count, since only the XML declaration
  // is read. The strings with NUL bytes need their explicit length, or they would end at the first
  // NUL.
  struct {
    const char* content_type;
    std::string body;
    const char* source;
  } cases[] = {
      {"text/xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "ISO-8859-1"},
      {"text/xml", "<?xml version='1.0' encoding = 'Shift_JIS'?><a/>", "Shift_JIS"},
      {"text/xml", "<?xml version=\"1.0\"?><a encoding=\"EUC-JP\"/>", "UTF-8"},
      {"text/xml", "<a/>", "UTF-8"},
      {"text/xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "UTF-8"},
      {"text/xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "UTF-16"},
      {"text/xml", std::string("<\0?\0x\0", 6), "UTF-16LE"},
      {"text/xml", std::string("\0<\0?\0x", 6), "UTF-16BE"},
      {"text/xml; charset=UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "UTF-8"},
  };
  for (const auto& c : cases) {
    setenv("CONTENT_TYPE", c.content_type, 1);
    std::string source = "old", target;
    EXPECT_TRUE(getEncodingCharset(c.body, source, target, true));
    EXPECT_EQ(c.source, source) << c.body;
  }
  unsetenv("CONTENT_TYPE");
}

// Only the part before the document is searched for a Content-Type line, so the charset attribute
// of <a> in the third case is ignored and the result is "UTF-8". The last case has no "<": the
// call returns false and source keeps "old".
TEST(GetEncodingCharsetTest, MessageForm) {
  struct {
    const char* text;
    bool result;
    const char* source;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"EUC-JP\"\r\n\r\n<a/>", true, "EUC-JP"},
      {"Content-Type: text/xml; charset=Shift_JIS\r\n\r\n<a/>", true, "Shift_JIS"},
      {"Content-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?><a charset=\"EUC-JP\"/>", true,
       "UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a/>", true, "EUC-JP"},
      {"content-type: text/xml; CharSet=\"EUC-JP\"\r\n\r\n<a/>", true, "EUC-JP"},
      {"Content-Type: text/xml\r\n\r\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", true,
       "ISO-8859-1"},
      {"Content-Type: text/xml\r\n\r\n\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
       "<a/>",
       true, "UTF-8"},
      {"Content-Type: text/xml; charset=\"EUC-JP\"\r\n", false, "old"},
  };
  for (const auto& c : cases) {
    std::string source = "old", target;
    EXPECT_EQ(c.result, getEncodingCharset(c.text, source, target, false)) << c.text;
    EXPECT_EQ(c.source, source) << c.text;
  }
}

// A service's answer in UTF-16 is read as a CGI body is: its byte order
// mark or the UTF-16 bytes of "<?" decide when no parameter does.
TEST(GetEncodingCharsetTest, MessageFormReadsUtf16LikeTheCgiForm) {
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n";
  struct {
    std::string document;
    const char* source;
  } cases[] = {
      {std::string("\xFF\xFE<\0?\0x\0", 8), "UTF-16"},
      {std::string("\xFE\xFF\0<\0?\0x", 8), "UTF-16"},
      {std::string("<\0?\0x\0", 6), "UTF-16LE"},
      {std::string("\0<\0?\0x", 6), "UTF-16BE"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "UTF-8"},
  };
  for (const auto& c : cases) {
    // With and without a header in front: the document then starts at header.size() or at 0, and
    // the answer must be the same.
    for (const std::string& text : {c.document, header + c.document}) {
      std::string source = "old", target;
      EXPECT_TRUE(getEncodingCharset(text, source, target, false)) << text;
      EXPECT_EQ(c.source, source) << text;
      // The CGI form reads the same document alike.
      unsetenv("CONTENT_TYPE");
      // Reset, so that the value left by the first call can't satisfy the second check.
      source = "old";
      EXPECT_TRUE(getEncodingCharset(c.document, source, target, true));
      EXPECT_EQ(c.source, source) << c.document;
    }
  }
  // A parameter still wins.
  std::string source;
  std::string target;
  // By itself the byte order mark would give "UTF-16"; getting "UTF-16LE" shows that the parameter
  // was used.
  EXPECT_TRUE(getEncodingCharset(
      "Content-Type: text/xml; charset=UTF-16LE\r\n\r\n" + std::string("\xFF\xFE<\0", 4), source,
      target, false));
  EXPECT_EQ("UTF-16LE", source);
}

// The expected start is that of the mark or leading NUL, not of the "<" itself. With the UTF-8
// mark the "<" is found at header.size() + 3 and the result steps back three bytes to
// header.size(). For big-endian UTF-16 the three bytes are the two of the mark and the NUL that
// belongs to "<".
TEST(AnswerDocumentStartTest, FirstAngleBracketInItsOwnEncoding) {
  const std::string header = "Content-Type: text/xml\r\n\r\n";
  struct {
    std::string text;
    size_t start;
  } cases[] = {
      {header + "<a/>", header.size()},
      {"<a/>", 0},
      {header + "\xEF\xBB\xBF<a/>", header.size()},
      {header + std::string("\xFF\xFE<\0", 4), header.size()},
      {header + std::string("\xFE\xFF\0<", 4), header.size()},
      {header + std::string("\0<\0a", 4), header.size()},
      {std::string("\xFE\xFF\0<", 4), 0},
      {std::string("\xFF\xFE<\0", 4), 0},
      {"no markup", std::string::npos},
      {"", std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(c.start, answerDocumentStart(c.text)) << c.text;
}

// Covers both byte orders. The first text is ten bytes, a two-byte mark and four characters, and
// the mark must not show up in the result; the second has no mark, so its charset name states the
// byte order.
TEST(ConvertEncodingTest, Utf16TextIsConvertedWhole) {
  // Even bytes only: a NUL byte of its own would cut its last character.
  std::string le("\xFF\xFE<\0a\0/\0>\0", 10);
  ASSERT_EQ(0, convertEncoding(le, "UTF-16", "UTF-8"));
  EXPECT_EQ("<a/>", le);
  std::string be("\0<\0a\0/\0>", 8);
  ASSERT_EQ(0, convertEncoding(be, "UTF-16BE", "UTF-8"));
  EXPECT_EQ("<a/>", be);
}

// The "<a/>" that comes first in the third case has no encoding, which counts as success, and the
// declaration behind it is left alone. In the unclosed case the next double quote belongs to the
// attribute b, so replacing up to it would eat part of the document; the text must stay as it was.
TEST(ReplaceXmlEncodingTest, Table) {
  struct {
    std::string text;
    bool result;
    std::string after;
    const char* line;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>", true,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", ""},
      {"hdr\r\n\r\n<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a/>", true,
       "hdr\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", ""},
      {"<a/><?xml encoding=\"x\"?>", true, "<a/><?xml encoding=\"x\"?>", ""},
      // Read as the detection reads it: either quote, blanks around "=".
      {"<?xml version='1.0' encoding = 'Shift_JIS'?><a b=\"c\"/>", true,
       "<?xml version='1.0' encoding = 'UTF-8'?><a b=\"c\"/>", ""},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS?><a b=\"c\"/>", false,
       "<?xml version=\"1.0\" encoding=\"Shift_JIS?><a b=\"c\"/>",
       "replaceXmlEncoding: no double quotation marks in xml encoding\n"},
      {"<?xml version=\"1.0\" encoding=\"x\"", false, "<?xml version=\"1.0\" encoding=\"x\"",
       "replaceXmlEncoding: Invalid xml message from Serivce!\n"},
      {"no tag", false, "no tag", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    StderrCapture err;
    EXPECT_EQ(c.result, replaceXmlEncoding(text, "UTF-8")) << c.text;
    EXPECT_EQ(c.line, err.finish()) << c.text;
    EXPECT_EQ(c.after, text);
  }
}

// recvStdinCGI with standard input taken from a file.
class RecvStdinCgiTest : public ::testing::Test {
 protected:
  // Keeps a second descriptor on the real standard input, as stdinFrom replaces descriptor 0.
  void SetUp() override { saved_stdin_ = dup(0); }
  // Puts the real input back and drops both variables, which would otherwise reach the tests that
  // run later in this process.
  void TearDown() override {
    dup2(saved_stdin_, 0);
    close(saved_stdin_);
    unsetenv("CONTENT_LENGTH");
    unsetenv("CONTENT_TYPE");
  }
  // Makes descriptor 0 read data from its first byte. It may be called repeatedly within a test:
  // dup2 closes the previous file, which is already unlinked and so disappears.
  void stdinFrom(const std::string& data) {
    char tmpl[] = "/tmp/cgi_stdin_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_EQ(static_cast<ssize_t>(data.size()), write(fd, data.data(), data.size()));
    // Writing left the offset at the end, and dup2 shares that offset. Without the rewind the code
    // under test would see end of input at once.
    lseek(fd, 0, SEEK_SET);
    dup2(fd, 0);
    close(fd);
    unlink(tmpl);  // stays readable through descriptor 0
  }
  int saved_stdin_ = -1;
};

// "" and "abc" have no digits and parse as 0. "-99999999999" is beyond an int and becomes INT_MIN,
// so it is still refused as not positive.
TEST_F(RecvStdinCgiTest, BadLengths) {
  stdinFrom("<a/>");
  struct {
    const char* value;
    const char* line;
  } cases[] = {{"0", "recvStdinCGI: getenv(CONTENT_LENGTH) invalid value.\n"},
               {"", "recvStdinCGI: getenv(CONTENT_LENGTH) invalid value.\n"},
               {"-5", "recvStdinCGI: getenv(CONTENT_LENGTH) invalid value.\n"},
               {"abc", "recvStdinCGI: getenv(CONTENT_LENGTH) invalid value.\n"},
               {"-99999999999", "recvStdinCGI: getenv(CONTENT_LENGTH) invalid value.\n"}};
  for (const auto& c : cases) {
    setenv("CONTENT_LENGTH", c.value, 1);
    std::string body = "old";
    StderrCapture err;
    EXPECT_EQ(-1, recvStdinCGI(body));
    EXPECT_EQ(c.line, err.finish());
    EXPECT_EQ("old", body);
  }
  // The offset of descriptor 0 tells how much was consumed; 0 means that each length was rejected
  // before any read.
  EXPECT_EQ(0, lseek(0, 0, SEEK_CUR));  // nothing read
}

// A length over the limit is refused before reading and handed back as the result. 4294967297 is
// 2^32 + 1: cut to its low 32 bits it would pass as a length of 1, so it must come back as
// INT_MAX.
TEST_F(RecvStdinCgiTest, SizeLimit) {
  std::string big(1048577, 'x');
  stdinFrom(big);
  struct {
    const char* value;
    int result;
  } over[] = {{"1048577", 1048577}, {"99999999999", INT_MAX}, {"4294967297", INT_MAX}};
  for (const auto& c : over) {
    setenv("CONTENT_LENGTH", c.value, 1);
    std::string body = "old";
    StderrCapture err;
    EXPECT_EQ(c.result, recvStdinCGI(body)) << c.value;
    EXPECT_EQ("recvStdinCGI: recv size limit over 1MB.\n", err.finish());
    EXPECT_EQ("old", body);
    EXPECT_EQ(0, lseek(0, 0, SEEK_CUR));
  }
  // Exactly the limit is accepted. The same input serves, since the refused calls left its offset
  // at 0; its last byte is simply not read.
  setenv("CONTENT_LENGTH", "1048576", 1);
  std::string body;
  EXPECT_EQ(1048576, recvStdinCGI(body));
  EXPECT_EQ(std::string(1048576, 'x'), body);
}

// Without CONTENT_LENGTH (a chunked body behind Apache) the input is read
// to its end under the same limit; a length that is given still rules.
TEST_F(RecvStdinCgiTest, WithoutLengthReadsToTheEndUnderTheLimit) {
  // A document of exactly the limit, padded with blanks; the table adds one more blank to step
  // over it.
  std::string at_limit(1048576, ' ');
  at_limit.replace(0, 4, "<a/>");
  const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>";
  // Without a length the result counts raw input bytes, not converted ones. Both oversized inputs
  // give 1048577, the limit plus one, because reading stops there however much follows. Empty
  // input gives 0 and leaves body alone.
  struct {
    std::string input;
    int result;
    std::string body;  // "old": untouched
    const char* line;
  } cases[] = {
      {"<a/>", 4, "<a/>", ""},
      {"", 0, "old", ""},
      {at_limit, 1048576, at_limit, ""},
      {at_limit + " ", 1048577, "old", "recvStdinCGI: recv size limit over 1MB.\n"},
      {std::string(3 * 1048576, 'x'), 1048577, "old", "recvStdinCGI: recv size limit over 1MB.\n"},
      {latin, static_cast<int>(latin.size()),
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>caf\xC3\xA9</a>", ""},
  };
  for (const auto& c : cases) {
    stdinFrom(c.input);
    unsetenv("CONTENT_LENGTH");
    std::string body = "old";
    StderrCapture err;
    EXPECT_EQ(c.result, recvStdinCGI(body)) << c.input.size();
    EXPECT_EQ(c.line, err.finish()) << c.input.size();
    EXPECT_TRUE(body == c.body) << c.input.size() << " gave " << body.substr(0, 80);
  }

  // Eight bytes are available but the given length of 4 ends the read, so the second element never
  // reaches body.
  stdinFrom("<a/><b/>");
  setenv("CONTENT_LENGTH", "4", 1);
  std::string body;
  EXPECT_EQ(4, recvStdinCGI(body));
  EXPECT_EQ("<a/>", body);
}

TEST_F(RecvStdinCgiTest, ShortInputAndConversion) {
  std::string decl = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>";
  std::string sjis = decl + "<a>" + iconvTool("UTF-8", "Shift_JIS", kJapanese) + "</a>";
  stdinFrom(sjis);
  // Promises 50 bytes more than there are. Reading ends at the end of the input, yet the result is
  // still the promised length, and the bytes that arrived are converted.
  setenv("CONTENT_LENGTH", std::to_string(sjis.size() + 50).c_str(), 1);
  setenv("CONTENT_TYPE", "text/xml; charset=\"Shift_JIS\"", 1);
  std::string body;
  EXPECT_EQ(static_cast<int>(sjis.size() + 50), recvStdinCGI(body));
  EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>") + kJapanese + "</a>",
            body);

  // UTF-8 input has to come through byte for byte; with no encoding in its first tag there is
  // nothing to rewrite.
  std::string utf8 = std::string("<a>") + kJapanese + "</a>";
  stdinFrom(utf8);
  setenv("CONTENT_LENGTH", std::to_string(utf8.size()).c_str(), 1);
  setenv("CONTENT_TYPE", "text/xml; charset=utf-8", 1);
  EXPECT_EQ(static_cast<int>(utf8.size()), recvStdinCGI(body));
  EXPECT_EQ(utf8, body);
}

// Latin-1 and UTF-16 bodies posted without a charset parameter arrive as
// UTF-8 whose declaration says so.
TEST_F(RecvStdinCgiTest, BodyWithoutCharsetParameterIsReadAsItDeclares) {
  const std::string latin = "caf\xE9 \xFC";
  const std::string utf8 = "caf\xC3\xA9 \xC3\xBC";
  // Each raw body is posted as plain text/xml, so its mark or declaration picks the source
  // charset. The declaration must then name UTF-8, with its quotes and blanks kept, and neither
  // kind of byte order mark may remain in front of the "<".
  struct {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>" + latin + "</a>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>" + utf8 + "</a>"},
      {"\xFF\xFE" + iconvTool("UTF-8", "UTF-16LE",
                              "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>" + utf8 + "</a>"),
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>" + utf8 + "</a>"},
      {"\xEF\xBB\xBF<a>" + utf8 + "</a>", "<a>" + utf8 + "</a>"},
      // Converted, so the declaration must be rewritten too, however quoted.
      {"<?xml version='1.0' encoding = 'ISO-8859-1'?><a>" + latin + "</a>",
       "<?xml version='1.0' encoding = 'UTF-8'?><a>" + utf8 + "</a>"},
  };
  for (const auto& c : cases) {
    stdinFrom(c.raw);
    setenv("CONTENT_LENGTH", std::to_string(c.raw.size()).c_str(), 1);
    setenv("CONTENT_TYPE", "text/xml", 1);
    std::string body;
    EXPECT_EQ(static_cast<int>(c.raw.size()), recvStdinCGI(body));
    EXPECT_EQ(c.expected, body);
  }
}

// The input has neither a charset parameter nor a declaration, so it is taken as UTF-8, where the
// byte 0xFF is invalid. The result is still the given length of 8, so a caller can't learn of the
// failure from it; only the log line and the unchanged body show it.
TEST_F(RecvStdinCgiTest, FailedConversionKeepsBodyAndLength) {
  stdinFrom("<a>\xff</a>");
  setenv("CONTENT_LENGTH", "8", 1);
  std::string body = "old";
  StderrCapture err;
  EXPECT_EQ(8, recvStdinCGI(body));
  EXPECT_NE(std::string::npos,
            err.finish().find("convertEncoding: QuorvaneStringConvertCharEncoding failed("));
  EXPECT_EQ("old", body);
}

}  // namespace
}  // namespace Quorvane
