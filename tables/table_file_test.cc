/*
 * Exercises the table and journal code against real files in a fresh temporary directory, and the
 * field and number helpers on plain strings. A restart is played by making a second TableFile on
 * the same path: nothing but the files passes between the two, so what loadAll returns is what the
 * disk holds. Damage and failure are staged with the file system itself, such as a FIFO or a
 * directory where a file belongs, and then checked through the WriteResult, the bytes left behind
 * and the captured log text. Where records are to be appended, load runs first, because the
 * journal's first line is built from the fingerprint load takes.
 */
#include "tables/table_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tables/testing/table_helpers.h"
#include "testing/output_capture.h"

namespace Quorvane {
namespace {

using tables_testing::fileExists;
using tables_testing::readFile;
using tables_testing::writeFile;

// path_ is only a name until a test writes to it, so a test that skips writeFile starts without a
// table.
class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeTempDir("qv-tablefile-");
    path_ = dir_ + "/table";
  }
  void TearDown() override { test::removeTree(dir_); }

  // Reads through a new TableFile and readLines alone, so no journal is replayed and no stale
  // temporary is removed. The line numbers are kept because passed-over lines still count.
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
  // Each pair is the raw field and its form in the file. The last one is why the backslash itself
  // is escaped: a backslash followed by t, written as it is, would come back as a TAB.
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
  // Neither backslash starts a known sequence: q is not one of t, n, r or backslash, and the
  // second text ends right after its backslash. Both are copied through, so no byte is lost.
  EXPECT_EQ("a\\qb", unescapeTableField("a\\qb"));
  EXPECT_EQ("end\\", unescapeTableField("end\\"));
}

TEST(TableFieldTest, SplitTakesTheRestIntoTheLastField) {
  std::vector<std::string> fields;
  ASSERT_TRUE(splitTableLine("id\tspool", 2, &fields));
  EXPECT_EQ((std::vector<std::string>{"id", "spool"}), fields);
  // With a count of 2 the search stops after the first TAB, so the second stays in the last field
  // as data.
  ASSERT_TRUE(splitTableLine("id\tspool\textra", 2, &fields));
  EXPECT_EQ((std::vector<std::string>{"id", "spool\textra"}), fields);
  // Five TABs make six fields, the last one empty. Without the final TAB, as in the refused line
  // below, the fifth search finds nothing.
  ASSERT_TRUE(splitTableLine("9\tm\tf\t1\t8\t", 6, &fields));
  EXPECT_EQ("", fields[5]);
  // The line is cut at raw TABs before its fields are unescaped. The escaped one in the first
  // field therefore separates nothing and becomes a real TAB only afterwards.
  ASSERT_TRUE(splitTableLine("a\\tb\tc\\nd", 2, &fields));
  EXPECT_EQ((std::vector<std::string>{"a\tb", "c\nd"}), fields);
  EXPECT_FALSE(splitTableLine("no tab here", 2, &fields));
  EXPECT_FALSE(splitTableLine("9\tm\tf\t1\t8", 6, &fields));
  // Four fields had been collected before the missing TAB was noticed; a failed split clears them
  // so that no caller sees half a line.
  EXPECT_TRUE(fields.empty());
}

TEST(TableFieldTest, NumbersAreStrictDecimals) {
  struct Case {
    const char* text;
    int64_t min, max;
    bool ok;
    int64_t value;
  };
  // The rows around the 64-bit limits test the negative accumulation. 9223372036854775808 gets as
  // far as INT64_MIN and is refused because that has no positive counterpart, while
  // -9223372036854775809 is stopped before its last digit is taken in. 2147483648 parses well and
  // fails only on the caller's max.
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
    // 42 is a marker: a refused text must leave the caller's value untouched.
    int64_t value = 42;
    EXPECT_EQ(c.ok, parseTableNumber(c.text, c.min, c.max, &value)) << c.text;
    EXPECT_EQ(c.ok ? c.value : 42, value) << c.text;
  }
}

TEST_F(TableFileTest, ReadsCompleteLinesOnly) {
  // The length is given because the text holds a NUL, at which a plain literal would end. The 41
  // bytes are 4 + 9 + 1 + 11 for the four complete lines and 16 for the unfinished one.
  writeFile(path_, std::string("a\tb\nwindows\r\n\nnul\0inside\nlast without end", 41));
  test::OutputCapture err;
  bool opened = false;
  auto lines = readAll(&opened);
  EXPECT_TRUE(opened);
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(std::make_pair(size_t{1}, std::string("a\tb")), lines[0]);
  EXPECT_EQ("windows", lines[1].second);
  EXPECT_EQ("", lines[2].second);
  EXPECT_EQ(std::string("nul\0inside", 10), lines[3].second);
  EXPECT_NE(std::string::npos,
            err.text().find("line 5 of " + path_ + " passed over (no line end)"));
}

TEST_F(TableFileTest, MissingAndEmptyFiles) {
  // Starts as true so that the false below must come from readLines. A missing file and an empty
  // one both give no lines, and only this flag tells them apart.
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
  test::OutputCapture err;
  EXPECT_TRUE(readAll(&opened).empty());
  EXPECT_FALSE(opened);
  EXPECT_NE(std::string::npos, err.text().find(path_ + " is not a regular file"));
  // The first rewrite puts a table file in its place.
  TableFile file(path_);
  // The rename replaces whatever non-directory has the name, and the FIFO is never opened for
  // writing.
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.rewrite({"a\tb"}));
  EXPECT_EQ("a\tb\n", readFile(path_));

  TableFile device("/dev/zero");
  EXPECT_FALSE(device.readLines([](const std::string&, size_t) {}));
  ASSERT_EQ(0, ::unlink(path_.c_str()));
  ASSERT_EQ(0, ::mkdir(path_.c_str(), 0700));
  EXPECT_FALSE(file.readLines([](const std::string&, size_t) {}));
  // Here the temporary is created and written, but a file cannot be renamed over a directory. That
  // gives kWriteFailed instead of kOpenFailed, and the temporary must not stay behind.
  EXPECT_EQ(TableFile::WriteResult::kWriteFailed, file.rewrite({"a\tb"}));
  EXPECT_FALSE(fileExists(path_ + ".new"));
}

TEST_F(TableFileTest, PassesOverAnOverlongLine) {
  {
    // A line of exactly kMaxLine bytes would still be accepted; the byte after it marks the line
    // as too long. The block frees this large text before the file is read.
    std::string text(TableFile::kMaxLine + 10, 'x');
    text += "\nafter\tit\n";
    // The line's bytes are dropped once it is too long, so at the end of the file only the
    // overlong flag shows that something was unfinished. The reason logged is then the missing
    // line end, not the length.
    text += std::string(TableFile::kMaxLine + 1, 'y');  // and no line end
    writeFile(path_, text);
  }
  test::OutputCapture err;
  auto lines = readAll();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(std::make_pair(size_t{2}, std::string("after\tit")), lines[0]);
  EXPECT_NE(std::string::npos, err.text().find("line 1 of " + path_ + " passed over (too long)"));
  EXPECT_NE(std::string::npos,
            err.text().find("line 3 of " + path_ + " passed over (no line end)"));
}

TEST_F(TableFileTest, RewriteReplacesTheWholeFileQuietly) {
  writeFile(path_, "old\tline\nanother\told\n");
  TableFile file(path_);
  test::OutputCapture out(1);
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.rewrite({"m1\ts1", "m2\ts2"}));
  EXPECT_EQ("m1\ts1\nm2\ts2\n", readFile(path_));
  EXPECT_EQ("", out.text());  // no table in the log
  EXPECT_FALSE(fileExists(path_ + ".new"));
  // An empty table is a valid result: the file stays, with no bytes in it.
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.rewrite({}));
  EXPECT_EQ("", readFile(path_));
  struct stat st;
  ASSERT_EQ(0, ::stat(path_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(TableFileTest, RewriteKeepsTheTableWhenNoTemporaryCanBeMade) {
  // Truncating the table in place instead would leave it empty until the
  // write ends, and for good when the process is killed meanwhile.
  ASSERT_EQ(0, ::mkdir((path_ + ".new").c_str(), 0700));
  writeFile(path_, "old\n");
  TableFile file(path_);
  test::OutputCapture err;
  EXPECT_EQ(TableFile::WriteResult::kOpenFailed, file.rewrite({"new\tline"}));
  EXPECT_EQ("old\n", readFile(path_));
  EXPECT_NE(std::string::npos,
            err.text().find("*** E ***:TableFile::rewrite: " + path_ + ".new not created ("));
}

TEST_F(TableFileTest, RewriteIntoAMissingDirectoryFailsToOpen) {
  TableFile file(dir_ + "/missing/table");
  test::OutputCapture out(1);
  EXPECT_EQ(TableFile::WriteResult::kOpenFailed, file.rewrite({"a\tb"}));
  // rewrite reports through the error log; the line on standard output is left to
  // reportTableWrite.
  EXPECT_EQ("", out.text());
}

// What load hands over: table lines as "=line", journal records as "+line"
// or "-line".
std::vector<std::string> loadAll(TableFile* file) {
  std::vector<std::string> seen;
  file->load([&seen](const std::string& line, size_t) { seen.push_back("=" + line); },
             [&seen](bool add, const std::string& line, size_t) {
               seen.push_back((add ? "+" : "-") + line);
             });
  return seen;
}

TEST_F(TableFileTest, TheJournalCarriesEachChangeUntilAFold) {
  writeFile(path_, "a\t1\n");
  {
    TableFile file(path_);
    ASSERT_EQ((std::vector<std::string>{"=a\t1"}), loadAll(&file));
    // Three records are far below kFoldRecords, so change must not fold. If it did, this text
    // would show up in the table.
    auto lines = [] { return std::vector<std::string>{"never"}; };
    EXPECT_EQ(TableFile::WriteResult::kWritten, file.change({{true, "b\t2"}}, 2, lines));
    EXPECT_EQ(TableFile::WriteResult::kWritten,
              file.change({{false, "a\t1"}, {true, "c\t3"}}, 2, lines));
    EXPECT_EQ(3u, file.journalRecords());
  }
  EXPECT_EQ("a\t1\n", readFile(path_));  // the table waits for a fold
  TableFile file(path_);
  EXPECT_EQ((std::vector<std::string>{"=a\t1", "+b\t2", "-a\t1", "+c\t3"}), loadAll(&file));
  EXPECT_TRUE(file.journalPending());
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.rewrite({"b\t2", "c\t3"}));
  EXPECT_FALSE(fileExists(file.journalPath()));
  // Loading again on the same object resets its journal state and takes the new table's
  // fingerprint.
  EXPECT_EQ((std::vector<std::string>{"=b\t2", "=c\t3"}), loadAll(&file));
  EXPECT_FALSE(file.journalPending());
}

TEST_F(TableFileTest, AJournalThatOutlivedItsFoldIsPassedOver) {
  // A fold cut short after its rename: the journal names the old table.
  writeFile(path_, "old\n");
  {
    TableFile file(path_);
    // Without this load the journal would name an empty table, the fingerprint the constructor
    // sets, and not the 4 bytes of "old" and its line feed.
    loadAll(&file);
    file.append({{true, "new"}});
  }
  writeFile(path_, "old\nnew\n");
  TableFile file(path_);
  test::OutputCapture err;
  EXPECT_EQ((std::vector<std::string>{"=old", "=new"}), loadAll(&file));
  EXPECT_NE(std::string::npos, err.text().find(file.journalPath() + " continues another table"));
  // The next change starts a journal of its own.
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.append({{false, "old"}}));
  TableFile again(path_);
  EXPECT_EQ((std::vector<std::string>{"=old", "=new", "-old"}), loadAll(&again));
}

TEST_F(TableFileTest, LoadRemovesAStaleTemporaryAndSkipsDamagedRecords) {
  {
    TableFile file(path_);
    // There is no table file, yet the journal is still accepted later: a missing table has the
    // same fingerprint as an empty one.
    loadAll(&file);
    file.append({{true, "kept"}});
  }
  writeFile(path_ + ".new", "half a fold");
  // A record cut short by a full disk, and one no writer makes.
  {
    std::string journal = readFile(path_ + ".journal");
    writeFile(path_ + ".journal", journal + "?\tstrange\n+\tcut sh");
  }
  TableFile file(path_);
  test::OutputCapture err;
  EXPECT_EQ((std::vector<std::string>{"+kept"}), loadAll(&file));
  EXPECT_FALSE(fileExists(path_ + ".new"));
  EXPECT_NE(std::string::npos, err.text().find("stale " + path_ + ".new removed"));
  const std::string journal = path_ + ".journal";
  EXPECT_NE(std::string::npos,
            err.text().find("line 3 of " + journal + " passed over (no record)"));
  EXPECT_NE(std::string::npos,
            err.text().find("line 4 of " + journal + " passed over (no line end)"));
}

TEST_F(TableFileTest, ChangesFoldOnceTheJournalIsAsLongAsTheTable) {
  TableFile file(path_);
  loadAll(&file);
  size_t folds = 0;
  std::vector<std::string> lines;
  for (size_t i = 0; i < TableFile::kFoldRecords; ++i) {
    lines.push_back("e\t" + std::to_string(i));
    // The entry count passed grows with the table but stays within kFoldRecords, so the fold falls
    // due on the last round, at 1024 records.
    file.change({{true, lines.back()}}, lines.size(), [&] {
      ++folds;
      return lines;
    });
  }
  EXPECT_EQ(1u, folds);
  EXPECT_EQ(0u, file.journalRecords());
  const std::string table = readFile(path_);
  EXPECT_EQ(TableFile::kFoldRecords,
            static_cast<size_t>(std::count(table.begin(), table.end(), '\n')));

  // A fold that cannot be made keeps the journal and is tried again only
  // after as many records once more.
  ASSERT_EQ(0, ::mkdir((path_ + ".new").c_str(), 0700));
  test::OutputCapture err;
  for (size_t i = 0; i < 3 * TableFile::kFoldRecords; ++i) {
    lines.push_back("f\t" + std::to_string(i));
    // The result stays kWritten even when the fold fails, since the record is already in the
    // journal. The callback counts attempts, because the lines are gathered before rewrite can
    // fail.
    EXPECT_EQ(TableFile::WriteResult::kWritten, file.change({{true, lines.back()}}, 1, [&] {
      ++folds;
      return lines;
    }));
  }
  EXPECT_EQ(4u, folds);  // at 1024, 2048 and 3072 records
  EXPECT_EQ(3 * TableFile::kFoldRecords, file.journalRecords());
}

TEST_F(TableFileTest, AFailedAppendLeavesTheCatchingUpToAFold) {
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(0, ::mkdir(sub.c_str(), 0700));
  TableFile file(sub + "/table");
  loadAll(&file);
  std::vector<std::string> lines{"a"};
  auto current = [&] { return lines; };
  ASSERT_EQ(TableFile::WriteResult::kWritten, file.change({{true, "a"}}, 1, current));
  // Takes the begun journal away together with its directory. The next append opens without
  // creating, fails, and marks the object as needing a fold.
  test::removeTree(sub);
  lines.push_back("b");
  EXPECT_EQ(TableFile::WriteResult::kOpenFailed, file.change({{true, "b"}}, 2, current));
  ASSERT_EQ(0, ::mkdir(sub.c_str(), 0700));
  // The line is added before change is called because a fold writes what the callback returns and
  // ignores the records. "b", whose append failed, reaches the table the same way.
  lines.push_back("c");
  EXPECT_EQ(TableFile::WriteResult::kWritten, file.change({{true, "c"}}, 3, current));
  EXPECT_EQ("a\nb\nc\n", readFile(sub + "/table"));
  EXPECT_FALSE(fileExists(sub + "/table.journal"));
}

}  // namespace
}  // namespace Quorvane
