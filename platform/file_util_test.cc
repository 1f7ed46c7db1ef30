#include "platform/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace platform {
namespace {

using test::fileExists;
using test::readFile;
using test::writeFile;

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What stands at the path or at a fixed temporary name before a
// replacement, and what each kind of replacement makes of it.
struct ReplaceCase {
  const char* name;
  const char* temp;    // "" for a fresh name, else the fixed suffix
  const char* before;  // "none", "file", "link" (to a victim) or "folder"
  const char* at;      // where `before` stands: "path" or "temp"
  mode_t old_mode;     // of a file at the path
  ReplacedMode rule;
  ReplaceResult result;
  mode_t mode;  // of the new file (0: not replaced)
};

const ReplaceCase kCases[] = {
    {"FreshNameKeepsTheOldMode", "", "file", "path", 0640, ReplacedMode::kKeep,
     ReplaceResult::kReplaced, 0640},
    {"FixedNameKeepsTheOldMode", ".new", "file", "path", 0640, ReplacedMode::kKeep,
     ReplaceResult::kReplaced, 0640},
    {"FreshModeNarrowsAWiderFile", ".new", "file", "path", 0644, ReplacedMode::kFresh,
     ReplaceResult::kReplaced, 0600},
    {"FreshModeIsTheModeLessTheUmask", "", "none", "path", 0, ReplacedMode::kFresh,
     ReplaceResult::kReplaced, 0600},
    {"LinkAtThePathIsReplacedNotFollowed", "", "link", "path", 0, ReplacedMode::kKeep,
     ReplaceResult::kReplaced, 0600},
    {"StaleFixedTemporaryIsRemovedFirst", ".tmp", "file", "temp", 0, ReplacedMode::kKeep,
     ReplaceResult::kReplaced, 0600},
    {"LinkAtTheFixedTemporaryIsNotFollowed", ".tmp", "link", "temp", 0, ReplacedMode::kFresh,
     ReplaceResult::kReplaced, 0600},
    {"FolderAtTheFixedTemporaryFailsTheCreate", ".new", "folder", "temp", 0, ReplacedMode::kFresh,
     ReplaceResult::kCreateFailed, 0},
};

class ReplaceFileTest : public ::testing::TestWithParam<ReplaceCase> {
 protected:
  test::TempDir dir_{"qv-replace-"};
};

TEST_P(ReplaceFileTest, OldOrNewContentNeverThroughALink) {
  const ReplaceCase& c = GetParam();
  ::umask(022);
  const std::string path = dir_.path() + "/state";
  const std::string temp = *c.temp == '\0' ? std::string() : path + c.temp;
  const std::string victim = dir_.path() + "/victim";
  writeFile(victim, "victim\n");
  const std::string at = std::string(c.at) == "path" ? path : temp;
  const std::string before = c.before;
  if (before == "file") {
    writeFile(at, "old\n");
    ASSERT_EQ(0, ::chmod(at.c_str(), c.old_mode != 0 ? c.old_mode : 0644));
  } else if (before == "link") {
    ASSERT_EQ(0, ::symlink(victim.c_str(), at.c_str()));
  } else if (before == "folder") {
    ASSERT_EQ(0, ::mkdir(at.c_str(), 0700));
  }

  EXPECT_EQ(c.result, replaceFile(path, "new\n", 0600, temp, c.rule));

  EXPECT_EQ("victim\n", readFile(victim));
  if (c.result == ReplaceResult::kReplaced) {
    EXPECT_FALSE(isLink(path));
    EXPECT_EQ("new\n", readFile(path));
    EXPECT_EQ(c.mode, modeOf(path));
    if (!temp.empty()) {
      EXPECT_FALSE(fileExists(temp) || isLink(temp));
    }
  } else {
    EXPECT_FALSE(fileExists(path));
  }
  // Nothing but the path, the victim and what the case put there is left.
  std::string names = test::runShell("cd '" + dir_.path() + "' && ls -A | sort | tr '\\n' ' '");
  EXPECT_EQ(c.result == ReplaceResult::kReplaced ? "state victim "
                                                 : "state" + std::string(c.temp) + " victim ",
            names);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FileReplacementTest, FreshModeIsWhatTheUmaskLeavesOfTheMode) {
  test::TempDir dir("qv-replace-");
  const std::string path = dir.path() + "/state";
  writeFile(path, "old\n");
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  const mode_t saved = ::umask(077);
  EXPECT_EQ(ReplaceResult::kReplaced, replaceFile(path, "new\n", 0644, "", ReplacedMode::kFresh));
  ::umask(saved);
  EXPECT_EQ(0600u, modeOf(path));
}

TEST(FileReplacementTest, CompleteTellsAFailedRenameFromAFailedWrite) {
  test::TempDir dir("qv-replace-");
  // A folder at the path: the temporary file is written, the rename fails.
  const std::string path = dir.path() + "/state";
  ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
  FileReplacement file(path);
  ASSERT_TRUE(file.create(0600));
  const std::string temp = file.tempPath();
  ASSERT_TRUE(writeAll(file.fd(), "text\n"));
  EXPECT_EQ(FileReplacement::CommitResult::kNotRenamed, file.complete());
  EXPECT_FALSE(fileExists(temp));

  FileReplacement unopened(path);
  EXPECT_EQ(FileReplacement::CommitResult::kNotWritten, unopened.complete());
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
