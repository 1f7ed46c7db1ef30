#include "backlogkeeper/backlog_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace {

using test::makeTempDir;
using test::readFile;
using test::writeFile;

class BacklogJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir("backlog_journal_");
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/req.journal";
  }
  void TearDown() override { test::removeTree(dir_); }
  std::string dir_;
  std::string path_;
};

TEST_F(BacklogJournalTest, ReopenKeepsWhatWasNotDeliveredInArrivalOrder) {
  std::map<uint64_t, std::string> pending;
  uint64_t a = 0, b = 0, c = 0;
  {
    BacklogJournal journal;
    ASSERT_TRUE(journal.open(path_, &pending));
    EXPECT_TRUE(pending.empty());
    ASSERT_TRUE(journal.append("id-1", &a));
    ASSERT_TRUE(journal.append("id-2", &b));
    ASSERT_TRUE(journal.append("id-3", &c));
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // One record is far below the compaction threshold, so this map goes unused and the reopened
    // state rests on the "D" record alone.
    ASSERT_TRUE(journal.markDone(b, {{a, "id-1"}, {c, "id-3"}}));
  }
  BacklogJournal again;
  ASSERT_TRUE(again.open(path_, &pending));
  ASSERT_EQ(2u, pending.size());
  EXPECT_EQ("id-1", pending.begin()->second);
  EXPECT_EQ("id-3", pending.rbegin()->second);
  // Opening compacts: only the pending records remain.
  EXPECT_EQ("A " + std::to_string(a) + " id-1\nA " + std::to_string(c) + " id-3\n",
            readFile(path_));
  // New records never reuse a sequence number of the old run.
  uint64_t d = 0;
  ASSERT_TRUE(again.append("id-4", &d));
  EXPECT_GT(d, c);
}

TEST_F(BacklogJournalTest, TornAndForeignRecordsAreIgnored) {
  // "A 3" has a good number but an id with slashes, so only its number counts. "D 9" removes
  // nothing yet raises the highest number to 9. The last line has no line feed and is not parsed
  // at all.
  ASSERT_TRUE(writeFile(path_,
                        "A 1 first\n"
                        "X 2 junk\n"
                        "A notanumber x\n"
                        "A 3 ../../etc\n"
                        "D 9\n"
                        "A 4 torn-without-line-feed"));
  std::map<uint64_t, std::string> pending;
  BacklogJournal journal;
  ASSERT_TRUE(journal.open(path_, &pending));
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ("first", pending.begin()->second);
  uint64_t seq = 0;
  ASSERT_TRUE(journal.append("next", &seq));
  EXPECT_EQ(10u, seq);  // above every number seen, the torn one aside
}

// Numbers at the top of the range are damage: taken as they are, the next
// append would wrap to 0. The highest usable number is held, and nothing
// is appended after it rather than a number wrapping round.
TEST_F(BacklogJournalTest, SequenceNumbersAtTheTopAreDamaged) {
  // 18446744073709551615 is UINT64_MAX, one above the highest number accepted, and the twenty
  // nines do not fit in 64 bits. Both are skipped before they can raise the highest number, which
  // stays 5, so the next append gets 6.
  ASSERT_TRUE(writeFile(path_,
                        "A 5 kept\n"
                        "A 18446744073709551615 top\n"
                        "A 99999999999999999999 overflow\n"
                        "D 18446744073709551615\n"));
  std::map<uint64_t, std::string> pending;
  BacklogJournal journal;
  ASSERT_TRUE(journal.open(path_, &pending));
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ("kept", pending.begin()->second);
  uint64_t seq = 0;
  ASSERT_TRUE(journal.append("next", &seq));
  EXPECT_EQ(6u, seq);

  ASSERT_TRUE(writeFile(path_, "A 18446744073709551614 last\n"));
  BacklogJournal full;
  ASSERT_TRUE(full.open(path_, &pending));
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ(UINT64_MAX - 1, pending.begin()->first);
  // Loading UINT64_MAX - 1 leaves UINT64_MAX as the next number, and append refuses that before
  // writing anything. The reopening below confirms that the file still holds just the one record.
  EXPECT_FALSE(full.append("wraps", &seq));
  BacklogJournal again;
  ASSERT_TRUE(again.open(path_, &pending));
  EXPECT_EQ((std::map<uint64_t, std::string>{{UINT64_MAX - 1, "last"}}), pending);
}

TEST_F(BacklogJournalTest, OnlyTextsThatCanBeSpoolIdsAreHeld) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"0000002a-9f1c2e3d4b5a6978", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"a\nb", false},
      {"a\tb", false},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
  };
  std::map<uint64_t, std::string> pending;
  BacklogJournal journal;
  ASSERT_TRUE(journal.open(path_, &pending));
  for (const Case& c : cases) {
    uint64_t seq = 0;
    EXPECT_EQ(c.ok, BacklogJournal::isAcceptableId(c.id)) << c.id;
    // append has to agree with the static check, so a refused id cannot reach the file by that
    // way.
    EXPECT_EQ(c.ok, journal.append(c.id, &seq)) << c.id;
  }
}

TEST_F(BacklogJournalTest, UnwritableDirectoryFailsToOpen) {
  std::map<uint64_t, std::string> pending;
  BacklogJournal journal;
  // Reading reports a missing file, which counts as an empty journal; the failure comes from the
  // rewrite, which cannot create its file there. No descriptor is opened, so the append below
  // fails too.
  EXPECT_FALSE(journal.open(dir_ + "/missing/dir/req.journal", &pending));
  uint64_t seq = 0;
  EXPECT_FALSE(journal.append("id", &seq));
}

}  // namespace
}  // namespace Quorvane
