/*
 * Runs SpoolSweep over real files in a temporary folder and checks which of them survive, when a
 * sweep gives up, how its thread starts and stops, and the order of the names files. Each test
 * gets its own folder tree; put() creates a spool file and backdates it, and the fixture's sweep()
 * makes one pass with the log captured.
 */
#include "tables/spool_sweep.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/files.h"
#include "testing/output_capture.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace {

// Test files are aged 60 seconds to either side of this limit, so the time a test takes does not
// tip a young file over it.
const int kMinAge = 3600;

class SpoolSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeTempDir("qv-sweep-");
    spool_ = dir_ + "/spool/";
    ASSERT_EQ(0, ::mkdir(spool_.c_str(), 0700));
  }
  void TearDown() override { test::removeTree(dir_); }

  // A spool file, aged by seconds.
  void put(const std::string& name, int age) {
    // The name is simply appended, so "../outside" lands beside the spool folder, not in it.
    const std::string path = spool_ + name;
    ASSERT_TRUE(test::writeFile(path, "<x/>\r\n")) << name;
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= age;
    // utimes takes the access time first and the modification time second; both are set back by
    // the same age.
    times[1] = times[0];
    ASSERT_EQ(0, ::utimes(path.c_str(), times)) << name;
  }
  bool present(const std::string& name) { return test::fileExists(spool_ + name); }
  int sweep(const std::vector<std::string>& names_files) {
    test::OutputCapture quiet;
    SpoolSweep sweep(spool_, names_files, std::chrono::seconds(kMinAge));
    return sweep.sweep();
  }

  std::string dir_, spool_;
};

TEST_F(SpoolSweepTest, RemovesOldFilesThatNoNamesFileNames) {
  const std::string table = dir_ + "/table";
  const std::string journal = dir_ + "/table.journal";
  const std::string queue = dir_ + "/req.journal";
  ASSERT_TRUE(test::writeFile(table, "m.1\tin-table\n"));
  // A removal record still names its file: it goes at a later sweep.
  ASSERT_TRUE(test::writeFile(journal, "table\t12\t00ff\n+\tm.2\tin-journal\n-\tm.3\tremoved\n"));
  // The queue journal parts its fields by blanks, not TABs. The "D 4" line does not free in-queue,
  // since a name counts wherever it stands.
  ASSERT_TRUE(test::writeFile(queue, "A 4 in-queue\nD 4\n"));
  const struct {
    const char* name;
    int age;
    bool stays;
  } cases[] = {
      {"orphan", kMinAge + 60, false},      {".update.x1Y2z3", kMinAge + 60, false},
      {"young-orphan", kMinAge - 60, true}, {"in-table", kMinAge + 60, true},
      {"in-journal", kMinAge + 60, true},   {"removed", kMinAge + 60, true},
      {"in-queue", kMinAge + 60, true},
  };
  for (const auto& c : cases) put(c.name, c.age);
  // Not a file of ours: a link is never followed, its target never touched.
  put("../outside", kMinAge + 60);
  ASSERT_EQ(0, ::symlink((dir_ + "/outside").c_str(), (spool_ + "link").c_str()));

  // The two removed are orphan and the cut-short update file. table.new was never made, and the
  // sweep goes through all the same.
  EXPECT_EQ(2, sweep({journal, table, dir_ + "/table.new", queue}));
  for (const auto& c : cases) EXPECT_EQ(c.stays, present(c.name)) << c.name;
  EXPECT_TRUE(test::fileExists(dir_ + "/outside"));
  struct stat st;
  // lstat looks at the link itself, so this holds only while the link is still there, whatever
  // became of its target.
  EXPECT_EQ(0, ::lstat((spool_ + "link").c_str(), &st));
}

TEST_F(SpoolSweepTest, AnUnreadableNamesFileOrSpoolRemovesNothing) {
  put("orphan", kMinAge + 60);
  const std::string not_a_file = dir_ + "/a-folder";
  // A folder at the path is a names file that exists but cannot be read as one, unlike the missing
  // table.new above.
  ASSERT_EQ(0, ::mkdir(not_a_file.c_str(), 0700));
  EXPECT_EQ(-1, sweep({not_a_file}));
  EXPECT_TRUE(present("orphan"));

  // With no names files at all, the -1 can only come from the spool folder that cannot be listed.
  SpoolSweep missing_spool(dir_ + "/no-spool/", {}, std::chrono::seconds(kMinAge));
  test::OutputCapture quiet;
  EXPECT_EQ(-1, missing_spool.sweep());
  EXPECT_NE(std::string::npos, quiet.text().find("nothing removed"));
}

// The thread sweeps at once, then waits; its owner's end stops it without
// waiting out the pause.
TEST_F(SpoolSweepTest, StartSweepsAtOnceAndStopsWithItsOwner) {
  put("orphan", kMinAge + 60);
  test::OutputCapture quiet;
  const auto begin = std::chrono::steady_clock::now();
  {
    SpoolSweep sweep(spool_, {}, std::chrono::seconds(kMinAge));
    sweep.start(std::chrono::seconds(600));
    ASSERT_TRUE(test::waitUntil([&] { return !present("orphan"); }, 5000));
  }
  // The block's end destroys the sweep during its 600 second pause; staying below 60 shows that
  // the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
}

TEST_F(SpoolSweepTest, ServerNamesFilesReadJournalsBeforeTables) {
  const std::vector<std::string> files = SpoolSweep::serverNamesFiles("/t/", "/v/");
  const std::vector<std::string> expected = {
      "/t/res_spool_table.journal", "/t/res_spool_table",    "/t/res_spool_table.new",
      "/t/ttl_table.journal",       "/t/ttl_table",          "/t/ttl_table.new",
      "/v/backlog/req.journal",     "/v/backlog/fwd.journal"};
  EXPECT_EQ(expected, files);
}

}  // namespace
}  // namespace Quorvane
