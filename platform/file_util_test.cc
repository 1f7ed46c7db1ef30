#include "platform/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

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

// What each way of opening makes of a missing file and of one holding
// "old\n", once "new\n" is written through it where it writes.
struct OpenCase {
  const char* name;
  OpenMode how;
  bool exists;       // whether the file holds "old\n" before
  bool opens;        // whether openFile gives a descriptor
  const char* text;  // the file's content after ("" also when missing)
};

const OpenCase kOpenCases[] = {
    {"ReadMissingFails", OpenMode::kRead, false, false, ""},
    {"ReadLeavesTheFile", OpenMode::kRead, true, true, "old\n"},
    {"AppendNeverCreates", OpenMode::kAppend, false, false, ""},
    {"AppendWritesAtTheEnd", OpenMode::kAppend, true, true, "old\nnew\n"},
    {"TruncateCreates", OpenMode::kTruncate, false, true, "new\n"},
    {"TruncateEmptiesFirst", OpenMode::kTruncate, true, true, "new\n"},
    {"ReadWriteCreates", OpenMode::kReadWrite, false, true, "new\n"},
    {"ReadWriteWritesFromTheStart", OpenMode::kReadWrite, true, true, "new\n"},
    {"ReadWriteNewCreates", OpenMode::kReadWriteNew, false, true, "new\n"},
    {"ReadWriteNewRefusesAnExistingFile", OpenMode::kReadWriteNew, true, false, "old\n"},
};

class OpenFileTest : public ::testing::TestWithParam<OpenCase> {
 protected:
  test::TempDir dir_{"qv-open-"};
};

TEST_P(OpenFileTest, OpensAsAskedAndCreatesOwnerOnly) {
  const OpenCase& c = GetParam();
  ::umask(022);
  const std::string path = dir_.path() + "/file";
  if (c.exists) writeFile(path, "old\n");
  UniqueFd fd = openFile(path, c.how);
  ASSERT_EQ(c.opens, fd.valid());
  if (fd.valid()) {
    EXPECT_TRUE(isRegularFile(fd.get()));
    if (c.how != OpenMode::kRead) {
      ASSERT_TRUE(writeAll(fd.get(), "new\n"));
    }
    EXPECT_TRUE(closeFile(std::move(fd)));
    if (!c.exists) {
      EXPECT_EQ(0600u, modeOf(path));
    }
  }
  EXPECT_EQ(c.text, fileExists(path) ? readFile(path) : std::string());
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFileTest, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FileDescriptorTest, NoBlockingReadOfAFifoAndOnlyRegularFilesRemoved) {
  test::TempDir dir("qv-open-");
  const std::string fifo = dir.path() + "/fifo";
  const std::string folder = dir.path() + "/folder";
  const std::string link = dir.path() + "/link";
  const std::string file = dir.path() + "/file";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  writeFile(file, "text\n");
  ASSERT_EQ(0, ::symlink(file.c_str(), link.c_str()));

  // No writer: a blocking open would wait here for ever.
  UniqueFd reader = openFile(fifo, OpenMode::kReadNoBlock);
  ASSERT_TRUE(reader.valid());
  EXPECT_FALSE(isRegularFile(reader.get()));

  EXPECT_FALSE(removeRegularFile(fifo));
  EXPECT_FALSE(removeRegularFile(folder));
  EXPECT_FALSE(removeRegularFile(link));
  EXPECT_TRUE(pathExists(link));
  EXPECT_TRUE(removeRegularFile(file));
  EXPECT_FALSE(pathExists(file));
  // The dangling link still has its name.
  EXPECT_TRUE(pathExists(link));
  EXPECT_TRUE(removeFile(link));
  EXPECT_FALSE(pathExists(link));
}

TEST(FileDescriptorTest, AFileCutBackAndADuplicateClosedOnExec) {
  test::TempDir dir("qv-open-");
  const std::string path = dir.path() + "/file";
  UniqueFd fd = openFile(path, OpenMode::kTruncate);
  ASSERT_TRUE(writeAll(fd.get(), "kept\ncut\n"));
  EXPECT_EQ(9, fileSize(fd.get()));
  EXPECT_TRUE(truncateFile(fd.get(), 5));
  EXPECT_TRUE(syncData(fd.get()));
  UniqueFd copy = duplicateFd(fd.get());
  ASSERT_TRUE(copy.valid());
  EXPECT_NE(fd.get(), copy.get());
  EXPECT_NE(0, ::fcntl(copy.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(5, fileSize(copy.get()));
  EXPECT_TRUE(closeFile(std::move(fd)));
  EXPECT_EQ("kept\n", readFile(path));
}

TEST(FileDescriptorTest, TheExclusiveLockIsOneHoldersAtATime) {
  test::TempDir dir("qv-open-");
  const std::string path = dir.path() + "/lock";
  UniqueFd first = openFile(path, OpenMode::kReadWrite);
  UniqueFd second = openFile(path, OpenMode::kReadWrite);
  ASSERT_TRUE(first.valid() && second.valid());
  EXPECT_TRUE(lockExclusiveNow(first.get()));
  EXPECT_FALSE(lockExclusiveNow(second.get()));
  first.reset();
  EXPECT_TRUE(lockExclusiveNow(second.get()));
}

// The owner lock belongs to one open file description: a duplicate of it
// is no other holder, and one closed in the same process frees it.
TEST(FileDescriptorTest, TheDescriptionLockIsSeenByOtherDescriptionsOnly) {
  test::TempDir dir("qv-open-");
  const std::string path = dir.path() + "/owner";
  UniqueFd owner = openFile(path, OpenMode::kReadWrite);
  UniqueFd other = openFile(path, OpenMode::kReadWrite);
  ASSERT_TRUE(owner.valid() && other.valid());
  EXPECT_FALSE(lockedByAnother(other.get()));
  ASSERT_TRUE(lockDescriptionNow(owner.get()));
  UniqueFd copy = duplicateFd(owner.get());
  EXPECT_TRUE(lockedByAnother(other.get()));
  EXPECT_FALSE(lockedByAnother(copy.get()));
  EXPECT_FALSE(lockDescriptionNow(other.get()));
  const uint64_t written = 0x0102030405060708ull;
  ASSERT_EQ(static_cast<ssize_t>(sizeof written),
            writeAt(owner.get(), &written, sizeof written, 0));
  uint64_t read_back = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof read_back),
            readAt(other.get(), &read_back, sizeof read_back, 0));
  EXPECT_EQ(written, read_back);
  owner.reset();
  EXPECT_TRUE(lockedByAnother(other.get()));  // the duplicate still holds it
  copy.reset();
  EXPECT_FALSE(lockedByAnother(other.get()));
  EXPECT_TRUE(lockDescriptionNow(other.get()));
}

TEST(ListFolderTest, KindsFollowLinksAndADanglingOneIsOther) {
  test::TempDir dir("qv-open-");
  const std::string top = dir.path() + "/";
  writeFile(top + "file", "text\n");
  ASSERT_EQ(0, ::mkdir((top + "folder").c_str(), 0700));
  ASSERT_EQ(0, ::symlink((top + "file").c_str(), (top + "to-file").c_str()));
  ASSERT_EQ(0, ::symlink((top + "folder").c_str(), (top + "to-folder").c_str()));
  ASSERT_EQ(0, ::symlink((top + "nothing").c_str(), (top + "dangling").c_str()));
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(listFolder(top, &entries));
  std::map<std::string, FolderEntry::Kind> kinds;
  for (const FolderEntry& entry : entries) kinds[entry.name] = entry.kind;
  const std::map<std::string, FolderEntry::Kind> expected = {
      {".", FolderEntry::kDirectory},     {"..", FolderEntry::kDirectory},
      {"file", FolderEntry::kRegular},    {"folder", FolderEntry::kDirectory},
      {"to-file", FolderEntry::kRegular}, {"to-folder", FolderEntry::kDirectory},
      {"dangling", FolderEntry::kOther},
  };
  EXPECT_EQ(expected, kinds);
  EXPECT_EQ(expected.size(), entries.size());

  entries.clear();
  EXPECT_FALSE(listFolder(top + "nothing", &entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
