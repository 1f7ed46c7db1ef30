#include "tables/ttl.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/constants.h"
#include "gtest/gtest.h"
#include "tables/testing/table_helpers.h"
#include "testing/output_capture.h"

namespace Quorvane {
namespace {

using tables_testing::ChannelPair;
using tables_testing::envelopeWith;
using tables_testing::fileExists;
using tables_testing::readFile;
using tables_testing::TestRoot;
using tables_testing::writeFile;

class TTLTest : public ::testing::Test {
 protected:
  // The table prints its times with localtime_r, so the zone must be fixed for the exact date
  // texts expected below to hold on every machine.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  std::string tablePath() const { return root_.tableDir() + kTtlTableFile; }
  // The table file once the journal is folded into it.
  std::string foldedTable(TTL& table) {
    table.writeMapFile();
    return readFile(tablePath());
  }
  // A table whose time is now_, with no expiry thread.
  std::unique_ptr<TTL> makeTable() {
    // The clock reads now_ through this fixture, so the table must not outlive it. With no thread
    // the interval of 1 has no effect; 3600 is the largest ttl accepted.
    return std::make_unique<TTL>(
        kTtlTableFile, 1, 3600, [this] { return now_.load(); }, false);
  }

  TestRoot root_;
  // Atomic because the concurrent test advances it in one thread while others read it.
  std::atomic<int64_t> now_{1700000000};
};

TEST_F(TTLTest, AnEntryLastsUntilItsExpireSecondHasPassed) {
  auto table = makeTable();
  EXPECT_EQ(tablePath(), table->mapFilePath());
  // Only the prefix is checked, since the counter behind it depends on how many tables were made
  // before.
  EXPECT_EQ(0, table->mutexName().rfind("TTL", 0));
  EXPECT_EQ(0, table->push("m1", "f1", 1700000000, 5, "http://back.example/cgi"));
  EXPECT_EQ("1700000005\tm1\tf1\t1700000000\t5\thttp://back.example/cgi\n", foldedTable(*table));
  EXPECT_EQ("http://back.example/cgi", table->ref("m1"));
  EXPECT_EQ(TTL::kNoEntry, table->ref("m2"));

  // The entry expires at 1700000000 + 5. At that very second it is still kept; one second later it
  // is dropped.
  now_ = 1700000005;
  EXPECT_EQ(0u, table->sweep());
  now_ = 1700000006;
  // The capture begins after the push, whose own output line would otherwise break the exact
  // comparison.
  test::OutputCapture out(1);
  EXPECT_EQ(1u, table->sweep());
  EXPECT_EQ("TimeOut msgID = m1, map size = 0\n", out.text());
  EXPECT_EQ("", foldedTable(*table));
  EXPECT_EQ(TTL::kNoEntry, table->ref("m1"));
  EXPECT_EQ(0u, table->sweep());
}

TEST_F(TTLTest, RefusesATtlOverTheLimit) {
  auto table = makeTable();
  test::OutputCapture out(1);
  // The limit itself is allowed: 3600 is recorded and 3601 is not. The lookups tell the two apart,
  // as a recorded entry without a path answers "" and a missing one "No Entry".
  EXPECT_EQ(0, table->push("max", "f1", now_, 3600, ""));
  EXPECT_EQ(1, table->push("over", "f2", now_, 3601, ""));
  EXPECT_NE(std::string::npos, out.text().find("TTL::too large ttl value\n"));
  EXPECT_EQ("", table->ref("max"));
  EXPECT_EQ(TTL::kNoEntry, table->ref("over"));
}

TEST_F(TTLTest, TheEntryThatExpiresLastAnswersARef) {
  auto table = makeTable();
  // The expire times are 1010, 1005 and then 1010 again. The second push must not win although it
  // is newer, while the third ties with the first and wins by its push order.
  table->push("m", "f1", 1000, 10, "late");
  table->push("m", "f2", 1000, 5, "early");
  EXPECT_EQ("late", table->ref("m"));
  table->push("m", "f3", 1005, 5, "late too, pushed last");
  EXPECT_EQ("late too, pushed last", table->ref("m"));
  // Ascending expire time; equal times in push order.
  EXPECT_EQ(
      "1005\tm\tf2\t1000\t5\tearly\n"
      "1010\tm\tf1\t1000\t10\tlate\n"
      "1010\tm\tf3\t1005\t5\tlate too, pushed last\n",
      foldedTable(*table));
  // Only 1005 is earlier than 1006, so one of three entries with the same id goes and the other
  // two stay.
  now_ = 1006;
  EXPECT_EQ(1u, table->sweep());
  EXPECT_EQ("late too, pushed last", table->ref("m"));
}

TEST_F(TTLTest, ARestartBringsEntriesBackAndDropsTheExpired) {
  {
    auto table = makeTable();
    EXPECT_TRUE(fileExists(tablePath()) == false);
    // These four expire at 1000, 1700000060, 1700000070 and 501. The tab and the line end in the
    // third would break the file's line format if they were not escaped on writing and restored on
    // reading.
    table->push("gone", "f0", 1000, 0, "http://a");
    table->push("kept", "f1", 1700000000, 60, "");
    table->push("odd\tid", "f2", 1700000000, 70, "back\npath");
    table->push("swept", "f3", 500, 1, "");
    // At 900 only the entry expiring at 501 has passed. The table is then destroyed without a
    // rewrite, so the next one has to rebuild its state, the removal included, from what push and
    // sweep left on disk.
    now_ = 900;
    EXPECT_EQ(1u, table->sweep());  // a drop the journal carries too
    now_ = 1700000000;
  }
  test::OutputCapture out(1);
  auto table = makeTable();
  // 1700000000 is 22:13:20 UTC, and 60 seconds more give the expire time 22:14:20.
  EXPECT_NE(std::string::npos, out.text().find("Expire Datetime = Tue Nov 14 22:14:20 2023\n"
                                               "msgID: kept\tfileID: f1\tTTL: 60sec\n"
                                               "BackwardPath: \n"
                                               "Start Datetime = Tue Nov 14 22:13:20 2023\n"
                                               "----------------\n"));
  EXPECT_NE(std::string::npos, out.text().find("Expire Datetime = Thu Jan  1 00:16:40 1970\n"));
  EXPECT_NE(std::string::npos, out.text().find("msgID: odd\\tid\tfileID: f2\tTTL: 70sec\n"
                                               "BackwardPath: back\\npath\n"));
  // Loading does not drop expired entries: "gone" is back with the other two and leaves only at
  // the sweep below.
  EXPECT_EQ(3u, table->entries().size());
  // No backward path is an empty answer, not "No Entry".
  EXPECT_EQ("", table->ref("kept"));
  EXPECT_EQ("back\npath", table->ref("odd\tid"));
  EXPECT_EQ(1u, table->sweep());
  EXPECT_EQ(TTL::kNoEntry, table->ref("gone"));
}

TEST_F(TTLTest, StartsEmptyWithoutATableFile) {
  test::OutputCapture out(1);
  auto table = makeTable();
  EXPECT_NE(std::string::npos, out.text().find("TTL::Create map file\n"));
  EXPECT_TRUE(table->entries().empty());
  EXPECT_EQ(0u, table->sweep());
  // Neither loading an empty table nor a sweep without drops creates the file.
  EXPECT_FALSE(fileExists(tablePath()));
}

TEST_F(TTLTest, ADamagedTableFileLoadsWhatItCan) {
  std::string text;
  text += "2000\tgood\tf1\t1990\t10\thttp://b\n";
  text += "2000\tfive\tfields\t1990\t10\n";
  text += "20x0\tbad-expire\tf\t1990\t10\t\n";
  text += "2000\tbad-start\tf\t\t10\t\n";
  text += "2000\tbad-ttl\tf\t1990\t2147483648\t\n";
  text += "99999999999999999999\ttoo-big\tf\t1990\t10\t\n";
  // The extremes of each number are accepted, even though start + ttl does not give this expire
  // time. Tabs after the fifth field belong to the backward path.
  text += "9223372036854775807\tfar\tf\t-9223372036854775808\t-1\trest\twith\ttabs\n";
  text += "\n";
  text += "2000\tno-end\tf\t1990\t10\t";
  writeFile(tablePath(), text);
  test::OutputCapture err(2);
  auto table = makeTable();
  auto entries = table->entries();
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("good", entries[0].second.msgID);
  EXPECT_EQ("far", entries[1].second.msgID);
  EXPECT_EQ(INT64_MAX, entries[1].first);
  EXPECT_EQ(-1, entries[1].second.ttl);
  EXPECT_EQ("rest\twith\ttabs", table->ref("far"));
  for (int line : {2, 3, 4, 5, 6, 8}) {
    EXPECT_NE(std::string::npos, err.text().find("line " + std::to_string(line) + " of " +
                                                 tablePath() + " passed over (bad fields)"))
        << line;
  }
  EXPECT_NE(std::string::npos,
            err.text().find("line 9 of " + tablePath() + " passed over (no line end)"));
  EXPECT_EQ(TTL::kNoEntry, table->ref("no-end"));
}

TEST_F(TTLTest, AnUnwritableTableRecordsNothingItCannotKeep) {
  auto table = makeTable();
  EXPECT_EQ(0, table->push("m", "f", 1000, 1, "p"));
  std::filesystem::remove_all(root_.tableDir());
  test::OutputCapture out(1);
  // Not recorded, so not kept: frontHub hears of it and queues nothing.
  EXPECT_EQ(2, table->push("n", "g", 1000, 1, "q"));
  EXPECT_EQ(TTL::kNoEntry, table->ref("n"));
  EXPECT_EQ("p", table->ref("m"));
  root_.putSpoolFile("req-o",
                     envelopeWith("<message_id>o</message_id>", "<m:op xmlns:m=\"urn:x\"/>"));
  {
    test::OutputCapture quiet_err(2);
    ChannelPair pair;
    pair.send("req-o");
    EXPECT_TRUE(table->execPushOpr(pair.channel));
    EXPECT_EQ(TTL::kPushFailedReply, pair.received());
  }
  EXPECT_EQ(TTL::kNoEntry, table->ref("o"));
  now_ = 1002;
  EXPECT_EQ(1u, table->sweep());
  EXPECT_NE(std::string::npos,
            out.text().find(
                "map size = 2\nTTL::Map_file output open error\nTTL::Map file write error\n"));
  EXPECT_NE(std::string::npos,
            out.text().find("TimeOut msgID = m, map size = 0\nTTL::Map_file output open error\n"
                            "TTL::Map file write error\n"));
}

TEST(TTLNoTableDirTest, UsesTheWorkingDirectory) {
  TestRoot root(false);
  const std::string cwd = std::filesystem::current_path();
  // The table path is relative here, so the working directory must stay in place until the last
  // write and is restored only after the table is gone.
  std::filesystem::current_path(root.path());
  {
    TTL table(
        kTtlTableFile, 1, 3600, [] { return int64_t{100}; }, false);
    EXPECT_EQ("ttl_table", table.mapFilePath());
    table.push("m", "f", 100, 1, "");
    table.writeMapFile();
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ("101\tm\tf\t100\t1\t\n", readFile(root.path() + "/ttl_table"));
}

TEST_F(TTLTest, PushReadsTheStoredRequest) {
  auto table = makeTable();
  struct Case {
    const char* name;
    std::string block;
    bool recorded;
    int ttl;
  };
  const std::vector<Case> cases = {
      {"given",
       "<message_id>op.h.1</message_id><ttl type=\"second\">5</ttl>"
       "<backward_path>http://b.example/cgi?x=1&amp;y=2</backward_path>",
       true, 5},
      {"default", "<message_id>op.h.2</message_id>", true, 80},
      {"limit", "<message_id>op.h.3</message_id><ttl>3600</ttl>", true, 3600},
      {"over", "<message_id>op.h.4</message_id><ttl>3601</ttl>", false, 0},
      {"wrapping", "<message_id>op.h.5</message_id><ttl>-1</ttl>", false, 0},
      {"huge", "<message_id>op.h.6</message_id><ttl>99999999999</ttl>", false, 0},
      {"zero", "<message_id>op.h.7</message_id><ttl>0</ttl>", true, 0},
      {"no id", "<ttl>5</ttl>", false, 0},
  };
  for (const Case& c : cases) {
    // The distance from the first element gives the case's index, so the spool ids are req-0,
    // req-1 and so on.
    const std::string spoolID = std::string("req-") + std::to_string(&c - cases.data());
    root_.putSpoolFile(spoolID, envelopeWith(c.block, "<m:op xmlns:m=\"urn:x\"/>"));
    ChannelPair pair;
    pair.send(spoolID);
    // Refused cases expect the same success reply; whether an entry was recorded shows only in the
    // table contents checked later.
    EXPECT_TRUE(table->execPushOpr(pair.channel)) << c.name;
    EXPECT_EQ(TTL::kPushReply, pair.received()) << c.name;
  }
  {
    ChannelPair pair;
    // No spool file exists under this id, so no message id is found and nothing is recorded.
    pair.send("no-such-request");
    EXPECT_TRUE(table->execPushOpr(pair.channel));
    EXPECT_EQ(TTL::kPushReply, pair.received());
  }
  auto entries = table->entries();
  size_t found = 0;
  for (const Case& c : cases) {
    for (const auto& item : entries) {
      if (!c.recorded) {
        // "<message_id>" is 12 characters long and each id 6, so this cuts out the id. The case
        // without an id has a block of exactly 12 characters, which gives "" and checks that no
        // entry has an empty id.
        EXPECT_NE(item.second.msgID, c.block.substr(12, 6)) << c.name;
        continue;
      }
      if (item.second.msgID != c.block.substr(12, 6)) continue;
      ++found;
      EXPECT_EQ(c.ttl, item.second.ttl) << c.name;
      EXPECT_EQ(now_.load(), item.second.start) << c.name;
      EXPECT_EQ(now_.load() + c.ttl, item.first) << c.name;
    }
  }
  // "given", "default", "limit" and "zero" are recorded. The total must be 4 as well, which rules
  // out entries from refused requests or the missing spool file.
  EXPECT_EQ(4u, found);
  EXPECT_EQ(4u, entries.size());
  EXPECT_EQ("http://b.example/cgi?x=1&y=2", table->ref("op.h.1"));
  EXPECT_EQ("", table->ref("op.h.2"));
}

TEST_F(TTLTest, RefAnswersThePathOrNoEntry) {
  auto table = makeTable();
  table->push("with", "f1", now_, 10, "http://b.example/cgi");
  table->push("without", "f2", now_, 10, "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"with", "http://b.example/cgi"}, {"without", ""}, {"unknown", "No Entry"}};
  for (const auto& c : cases) {
    ChannelPair pair;
    pair.send(c.first);
    // The lines about reading and writing go to standard error, so standard output holds just the
    // looked-up path.
    test::OutputCapture out(1);
    EXPECT_TRUE(table->execPopOpr(pair.channel));
    EXPECT_EQ(c.second, pair.received());
    EXPECT_EQ("BackwardPath= " + c.second + "\n", out.text());
  }
  ChannelPair silent;
  ::shutdown(silent.channel.getReadFd(), SHUT_RD);
  // With its receiving side shut down, the channel reads end of input at once instead of waiting
  // for a request.
  test::OutputCapture err(2);
  EXPECT_FALSE(table->execPopOpr(silent.channel));
  EXPECT_NE(std::string::npos, err.text().find("*** E ***:TTL::execPopOpr: read failed\n"));
}

TEST_F(TTLTest, TheExpiryThreadDropsEntriesAndEndsWithTheTable) {
  test::OutputCapture quiet(1);
  auto table = std::make_unique<TTL>(kTtlTableFile, 1, 3600);
  const int64_t now = TTL::systemClock();
  // Expires 9 seconds before now, so the first sweep, about a second after construction, should
  // drop it. The loop below allows 60 steps of 50 ms, roughly 3 seconds.
  table->push("past", "f1", now - 10, 1, "");
  table->push("future", "f2", now, 3600, "");
  bool dropped = false;
  for (int i = 0; i < 60 && !dropped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dropped = table->ref("past") == TTL::kNoEntry;
  }
  EXPECT_TRUE(dropped);
  EXPECT_EQ("", table->ref("future"));
  const auto before = std::chrono::steady_clock::now();
  table.reset();
  // The thread pauses for a second at a time, so ending within half a second shows that
  // destruction interrupts the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

TEST_F(TTLTest, PushesRefsAndSweepsRunTogether) {
  auto table = makeTable();
  test::OutputCapture quiet(1);
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done) {
      ++now_;
      table->sweep();
    }
  });
  std::vector<std::thread> pushers;
  for (int t = 0; t < 6; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        const std::string id = "m" + std::to_string(t) + "." + std::to_string(i);
        // Far ahead of the sweeping clock, so every entry stays.
        table->push(id, "f", now_.load() + 100000000, 3600, "p" + id);
        // Ids are unique across threads, so each lookup must find the path its own thread has just
        // pushed.
        EXPECT_EQ("p" + id, table->ref(id));
      }
    });
  }
  for (auto& thread : pushers) thread.join();
  // Set only after the pushers have finished, so sweeps keep running alongside the pushes.
  done = true;
  sweeper.join();
  EXPECT_EQ(360u, table->entries().size());
  const std::string file = foldedTable(*table);
  // Six threads with 60 pushes each give 360 entries, and the file must hold one line for each.
  EXPECT_EQ(360, std::count(file.begin(), file.end(), '\n'));
}

}  // namespace
}  // namespace Quorvane
