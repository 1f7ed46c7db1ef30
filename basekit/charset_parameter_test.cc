#include "basekit/charset_parameter.h"

#include <gtest/gtest.h>

#include <string>

namespace Quorvane {
namespace {

TEST(CharsetParameterTest, ReadsEveryForm) {
  struct Case {
    std::string text;
    bool found;
    const char* name;
  } cases[] = {
      {"Content-Type: text/xml; charset=\"Shift_JIS\"\r\n", true, "Shift_JIS"},
      {"Content-Type: text/xml; charset='EUC-JP'\r\n", true, "EUC-JP"},
      {"Content-Type: text/xml; charset=UTF-8\r\nX: 1", true, "UTF-8"},
      {"text/xml; charset=\"open", true, "open"},
      {"a charset='x\"y' b", true, "x\"y"},
      // Parameter names are case-insensitive.
      {"text/xml; Charset=ISO-8859-1", true, "ISO-8859-1"},
      {"text/xml; CHARSET=\"EUC-JP\"", true, "EUC-JP"},
      {"content-type: text/xml; CharSet=\"EUC-JP\"\r\n", true, "EUC-JP"},
      // A bare value ends where the next parameter or line begins.
      {"text/xml; charset=utf-8; action=\"x\"", true, "utf-8"},
      {"text/xml; charset=utf-8;", true, "utf-8"},
      {"text/xml; charset=utf-8;action=x", true, "utf-8"},
      {"text/xml; charset=utf-8, text/plain", true, "utf-8"},
      {"text/xml; charset=utf-8\tx", true, "utf-8"},
      {"text/xml; charset=", true, ""},
      {"text/xml; charset=;", true, ""},
      {"text/xml", false, "untouched"},
      {"", false, "untouched"},
      {"text/xml; charset", false, "untouched"},
  };
  for (const Case& c : cases) {
    std::string name = "untouched";
    EXPECT_EQ(c.found, readCharsetParameter(c.text, &name)) << c.text;
    EXPECT_EQ(c.name, name) << c.text;
  }
}

TEST(CharsetParameterTest, NeverReadsPastTheEnd) {
  const std::string text = "Content-Type: text/xml; charset=\"EUC-JP\"\r\n\r\n<a charset=\"x\"/>";
  const size_t lt = text.find('<');
  std::string name;
  ASSERT_TRUE(readCharsetParameter(text, 0, lt, &name));
  EXPECT_EQ("EUC-JP", name);
  // A quote not closed before the end runs to the end.
  ASSERT_TRUE(readCharsetParameter(text, 0, text.find("JP") + 2, &name));
  EXPECT_EQ("EUC-JP", name);
  // The reading starts at from.
  ASSERT_TRUE(readCharsetParameter(text, lt, text.size(), &name));
  EXPECT_EQ("x", name);
  // A key cut by the end is no key.
  EXPECT_FALSE(readCharsetParameter(text, 0, text.find('='), &name));
  // An end beyond the text is the text's end.
  ASSERT_TRUE(readCharsetParameter("charset=x", 0, 100, &name));
  EXPECT_EQ("x", name);
}

}  // namespace
}  // namespace Quorvane
