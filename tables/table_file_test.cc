#include "tables/table_file.h"

#include <sys/stat.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "testing/output_capture.h"
#include "tables/table_test_util.h"

namespace Quorvane {
namespace {

using tables_testing::fileExists;
using tables_testing::readFile;
using tables_testing::writeFile;

class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::makeTempDir("qv-tablefile-");
    path_ = dir_ + "/table";
  }
  void TearDown() override { testing::removeTree(dir_); }

  std::vector<std::pair<size_t, std::string>> readAll(bool* opened = nullptr) {
    std::vector<std::pair<size_t, std::string>> lines;
    TableFile file(path_);
    bool ok = file.readLines(
        [&lines](const std::string& line, size_t number) { lines.emplace_back(number, line); });
    if (opened != nullptr) *opened = ok;
    return lines;
  }

  std::string dir_;
  std::string path_;
};

TEST(TableFieldTest, EscapesOnlyTabsLineEndsAndBackslashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"echo.host.0001-ab12", "echo.host.0001-ab12"},
      {"http://x.example/cgi?a=1&b=2", "http://x.example/cgi?a=1&b=2"},
      {"a\tb", "a\\tb"},
      {"line\nend\r", "line\\nend\\r"},
      {"back\\slash", "back\\\\slash"},
      {"\\t", "\\\\t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, escapeTableField(c.first)) << c.first;
    EXPECT_EQ(c.first, unescapeTableField(c.second)) << c.second;
  }
}

TEST(TableFieldTest, UnknownEscapesStayAsWritten) {
  EXPECT_EQ("a\\qb", unescapeTableField("a\\qb"));
  EXPECT_EQ("end\\", unescapeTableField("end\\"));
}

TEST(TableFieldTest, SplitTakesTheRestIntoTheLastField) {
  std::vector<std::string> fields;
  ASSERT_TRUE(splitTableLine("id\tspool", 2, &fields));
  EXPECT_EQ((std::vector<std::string>{"id", "spool"}), fields);
  ASSERT_TRUE(splitTableLine("id\tspool\textra", 2, &fields));
  EXPECT_EQ((std::vector<std::string>{"id", "spool\textra"}), fields);
  ASSERT_TRUE(splitTableLine("9\tm\tf\t1\t8\t", 6, &fields));
  EXPECT_EQ("", fields[5]);
  ASSERT_TRUE(splitTableLine("a\\tb\tc\\nd", 2, &fields));
  EXPECT_EQ((std::vector<std::string>{"a\tb", "c\nd"}), fields);
  EXPECT_FALSE(splitTableLine("no tab here", 2, &fields));
  EXPECT_FALSE(splitTableLine("9\tm\tf\t1\t8", 6, &fields));
  EXPECT_TRUE(fields.empty());
}

TEST(TableFieldTest, NumbersAreStrictDecimals) {
  struct Case {
    const char* text;
    int64_t min, max;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"0", INT64_MIN, INT64_MAX, true, 0},
      {"1700000080", INT64_MIN, INT64_MAX, true, 1700000080},
      {"-5", INT64_MIN, INT64_MAX, true, -5},
      {"9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, true, INT64_MIN},
      {"9223372036854775808", INT64_MIN, INT64_MAX, false, 0},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, false, 0},
      {"99999999999999999999999", INT64_MIN, INT64_MAX, false, 0},
      {"2147483647", INT_MIN, INT_MAX, true, INT_MAX},
      {"2147483648", INT_MIN, INT_MAX, false, 0},
      {"", INT64_MIN, INT64_MAX, false, 0},
      {"-", INT64_MIN, INT64_MAX, false, 0},
      {"+1", INT64_MIN, INT64_MAX, false, 0},
      {" 1", INT64_MIN, INT64_MAX, false, 0},
      {"1 ", INT64_MIN, INT64_MAX, false, 0},
      {"3x", INT64_MIN, INT64_MAX, false, 0},
      {"0x10", INT64_MIN, INT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    int64_t value = 42;
    EXPECT_EQ(c.ok, parseTableNumber(c.text, c.min, c.max, &value)) << c.text;
    EXPECT_EQ(c.ok ? c.value : 42, value) << c.text;
  }
}

TEST_F(TableFileTest, ReadsCompleteLinesOnly) {
  writeFile(path_, std::string("a\tb\nwindows\r\n\nnul\0inside\nlast without end", 41));
  testing::OutputCapture err;
  bool opened = false;
  auto lines = readAll(&opened);
  EXPECT_TRUE(opened);
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(std::make_pair(size_t{1}, std::string("a\tb")), lines[0]);
  EXPECT_EQ("windows", lines[1].second);
  EXPECT_EQ("", lines[2].second);
  EXPECT_EQ(std::string("nul\0inside", 10), lines[3].second);
  EXPECT_NE(std::string::npos, err.text().find("line 5 of " + path_ + " passed over (no line end)"));
}

TEST_F(TableFileTest, MissingAndEmptyFiles) {
  bool opened = true;
  EXPECT_TRUE(readAll(&opened).empty());
  EXPECT_FALSE(opened);
  writeFile(path_, "");
  EXPECT_TRUE(readAll(&opened).empty());
  EXPECT_TRUE(opened);
}

TEST_F(TableFileTest, OnlyARegularFileIsRead) {
  // A FIFO would block the start, a device like /dev/zero never end.
  ASSERT_EQ(0, ::mkfifo(path_.c_str(), 0600));
  bool opened = true;
  testing::OutputCapture err;
  EXPECT_TRUE(readAll(&opened).empty());
  EXPECT_FALSE(opened);
  EXPECT_NE(std::string::npos, err.text().find(path_ + " is not a regular file"));
  // The first rewrite puts a table file in its place.
  TableFile file(path_);
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.rewrite({"a\tb"}));
  EXPECT_EQ("a\tb\n", readFile(path_));

  TableFile device("/dev/zero");
  EXPECT_FALSE(device.readLines([](const std::string&, size_t) {}));
  ASSERT_EQ(0, ::unlink(path_.c_str()));
  ASSERT_EQ(0, ::mkdir(path_.c_str(), 0700));
  EXPECT_FALSE(file.readLines([](const std::string&, size_t) {}));
  EXPECT_EQ(TableFile::WriteResult::kOpenFailed, file.rewrite({"a\tb"}));
}

TEST_F(TableFileTest, PassesOverAnOverlongLine) {
  {
    std::string text(TableFile::kMaxLine + 10, 'x');
    text += "\nafter\tit\n";
    text += std::string(TableFile::kMaxLine + 1, 'y');  // and no line end
    writeFile(path_, text);
  }
  testing::OutputCapture err;
  auto lines = readAll();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(std::make_pair(size_t{2}, std::string("after\tit")), lines[0]);
  EXPECT_NE(std::string::npos, err.text().find("line 1 of " + path_ + " passed over (too long)"));
  EXPECT_NE(std::string::npos, err.text().find("line 3 of " + path_ + " passed over (no line end)"));
}

TEST_F(TableFileTest, RewriteReplacesTheWholeFileAndEchoesEachLine) {
  writeFile(path_, "old\tline\nanother\told\n");
  TableFile file(path_);
  testing::OutputCapture out(1);
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.rewrite({"m1\ts1", "m2\ts2"}));
  EXPECT_EQ("m1\ts1\nm2\ts2\n", readFile(path_));
  EXPECT_EQ("m1\ts1\nm2\ts2\n", out.text());
  EXPECT_FALSE(fileExists(path_ + ".new"));
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.rewrite({}));
  EXPECT_EQ("", readFile(path_));
  struct stat st;
  ASSERT_EQ(0, ::stat(path_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(TableFileTest, RewriteFallsBackToTheFileItself) {
  // No temporary file can be made beside the table: the table is
  // rewritten where it is.
  ASSERT_EQ(0, ::mkdir((path_ + ".new").c_str(), 0700));
  writeFile(path_, "old\n");
  TableFile file(path_);
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.rewrite({"new\tline"}));
  EXPECT_EQ("new\tline\n", readFile(path_));
}

TEST_F(TableFileTest, RewriteIntoAMissingDirectoryFailsToOpen) {
  TableFile file(dir_ + "/missing/table");
  testing::OutputCapture out(1);
  EXPECT_EQ(TableFile::WriteResult::kOpenFailed, file.rewrite({"a\tb"}));
  EXPECT_EQ("", out.text());
}

}  // namespace
}  // namespace Quorvane
