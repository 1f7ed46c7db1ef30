#include "platform/line_ends.h"

#include <algorithm>
#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace Quorvane {
namespace {

TEST(LineEndsTest, BothWays) {
  struct Case {
    std::string text;  // as the server keeps it
    std::string crlf;  // withCrLf(text)
    std::string back;  // dropCrBeforeLf(crlf)
  } cases[] = {
      {"", "", ""},
      {"no line end", "no line end", "no line end"},
      {"\n", "\r\n", "\n"},
      {"\n\n", "\r\n\r\n", "\n\n"},
      {"<a>\n<b/>\n</a>", "<a>\r\n<b/>\r\n</a>", "<a>\n<b/>\n</a>"},
      {"ends\n", "ends\r\n", "ends\n"},
      // A CR LF already there gains a CR, and one pair goes back.
      {"x\r\n", "x\r\r\n", "x\r\n"},
      // Lone carriage returns are data both ways.
      {"a\rb\r", "a\rb\r", "a\rb\r"},
      {"\r", "\r", "\r"},
      {std::string("nul\0\n", 5), std::string("nul\0\r\n", 6), std::string("nul\0\n", 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.crlf, platform::withCrLf(c.text)) << c.text;
    std::string back = c.crlf;
    platform::dropCrBeforeLf(&back);
    EXPECT_EQ(c.back, back) << c.text;
  }
  // Only pairs go: CR CR LF keeps its first CR, a CR at the very end stays.
  for (const auto& [in, want] : {std::pair<std::string, std::string>{"\r\r\n", "\r\n"},
                                 {"a\r\nb\r\nc", "a\nb\nc"},
                                 {"a\r\r", "a\r\r"},
                                 {"\n\r", "\n\r"}}) {
    std::string text = in;
    platform::dropCrBeforeLf(&text);
    EXPECT_EQ(want, text);
  }
}

TEST(LineEndsTest, LargeTextWithManyLinesRoundTrips) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += (i % 7 == 0 ? "\n" : "line\r ") + std::to_string(i);
  std::string crlf = platform::withCrLf(text);
  EXPECT_EQ(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')),
            crlf.size());
  platform::dropCrBeforeLf(&crlf);
  EXPECT_EQ(text, crlf);
}

}  // namespace
}  // namespace Quorvane
