/*
 * Captures descriptors 1 and 2 themselves and compares the bytes that arrived, so the tests cover
 * the real write path. Escaping is checked from a table of inputs and expected texts.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/output_capture.h"

namespace Quorvane {
namespace platform {
namespace {

TEST(LogTest, LinesOfConcurrentThreadsStayWhole) {
  std::string text;
  {
    test::OutputCapture capture(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // Each thread repeats one letter, 'a' to 'd', so a line mixed from two threads shows as a
      // wrong length or a foreign letter.
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) errLine(std::string(300, 'a' + t));
      });
    }
    for (auto& th : threads) th.join();
    errText("tail");
    text = capture.text();
  }
  size_t lines = 0, pos = 0;
  for (;;) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    std::string line = text.substr(pos, end - pos);
    ASSERT_EQ(300u, line.size());
    EXPECT_EQ(std::string(300, line[0]), line);
    ++lines;
    pos = end + 1;
  }
  // 4 threads times 200 lines; the rest after the last line feed is the tail.
  EXPECT_EQ(800u, lines);
  EXPECT_EQ("tail", text.substr(pos));
}

TEST(LogTest, OutLineGoesToStandardOutput) {
  test::OutputCapture capture(1);
  outLine("hello");
  outText("x");
  EXPECT_EQ("hello\nx", capture.text());
}

TEST(LogTest, OutsideTextCannotEndOrForgeALine) {
  // The explicit length 13 keeps the bytes after the embedded NUL.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"echo.host.12", "echo.host.12"},
      {"id\n*** E ***:forged", "id\\n*** E ***:forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},  // stays apart from an escaped LF
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, logSafe(c.in)) << c.out;
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
