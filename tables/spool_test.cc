/*
 * Drives Spool by direct calls and by whole PUSH and POP exchanges, over real table files below a
 * TestRoot. Building a second Spool on the same folder plays a restart and shows what the files
 * alone carry over. In the exchanges a ChannelPair is the peer: it sends a spool file's name,
 * Spool takes the message id from that file's envelope, and the test checks the reply, the log and
 * the table left behind. OutputCapture(1) sees the lines of outLine, OutputCapture(2) those of
 * errLine.
 */
#include "tables/spool.h"

#include <sys/socket.h>
#include <unistd.h>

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

// A test may call makeSpool() again after its first Spool is gone: the new one loads whatever the
// old one left in the table folder.
class SpoolTest : public ::testing::Test {
 protected:
  std::string tablePath() const { return root_.tableDir() + kResSpoolTableFile; }
  std::unique_ptr<Spool> makeSpool() { return std::make_unique<Spool>(kResSpoolTableFile); }

  TestRoot root_;
};

TEST_F(SpoolTest, FilesOneAnswerPerMessageIdAndMirrorsTheFiles) {
  auto spool = makeSpool();
  EXPECT_EQ(tablePath(), spool->mapFilePath());
  // Never "Spool" + counter, the names of callHub's worker mutexes.
  EXPECT_EQ(0, spool->mutexName().rfind("ResSpoolTable", 0));

  test::OutputCapture out(1);
  EXPECT_EQ(0, spool->push("op.host.b", "s1"));
  EXPECT_EQ(0, spool->push("op.host.a", "s2"));
  // A second answer (a request served twice) is not filed: the first stays.
  EXPECT_EQ(1, spool->push("op.host.b", "s3"));

  // With keep the entry stays, so the next pop finds s1 once more; that one removes it, and the
  // third finds nothing.
  EXPECT_EQ("s1", spool->pop("op.host.b", true));  // keep
  EXPECT_EQ("s1", spool->pop("op.host.b", false));
  EXPECT_EQ(Spool::kNoEntry, spool->pop("op.host.b", false));
  EXPECT_EQ(Spool::kNoEntry, spool->pop("never.pushed", false));
  EXPECT_EQ(0, spool->writeMapFile());
  EXPECT_EQ("op.host.a\ts2\n", readFile(tablePath()));
  EXPECT_FALSE(fileExists(tablePath() + ".journal"));

  // One line per change, never the table.
  const std::string log = out.finish();
  EXPECT_NE(std::string::npos,
            log.find("Pushed FileID = s1 for msgID = op.host.b, map size = 1\n"));
  EXPECT_NE(std::string::npos,
            log.find("Spool::push: msgID = op.host.b already answered by FileID = s1, FileID = s3 "
                     "not filed\n"));
  // The popping line is logged before the entry goes, so it subtracts one itself: two entries less
  // one gives 1. The failed pop after it then prints the true size, also 1.
  EXPECT_NE(std::string::npos, log.find("Poped FileID = s1, map size = 1\nmap size = 1\n"));
  EXPECT_EQ(std::string::npos, log.find("op.host.a\ts2"));
}

TEST_F(SpoolTest, StartsEmptyWithoutATableFile) {
  test::OutputCapture out(1);
  auto spool = makeSpool();
  EXPECT_NE(std::string::npos, out.text().find("Create map file\n"));
  // The "Create map file" line only reports that there was no table to read; loading an empty
  // table writes no file.
  EXPECT_FALSE(fileExists(tablePath()));
  EXPECT_EQ(0u, spool->size());
  EXPECT_EQ(0, spool->push("m", "s"));
  EXPECT_EQ(0, spool->writeMapFile());
  EXPECT_EQ("m\ts\n", readFile(tablePath()));
}

TEST_F(SpoolTest, ARestartBringsTheTableBackInOrder) {
  {
    // This Spool ends without a call to writeMapFile, so what comes back below is what the pushes
    // themselves put on disk.
    auto spool = makeSpool();
    spool->push("B", "s3");
    spool->push("A", "s1");
    // A raw TAB would split the field and a raw line feed would end the table line, so the file
    // must hold them as backslash escapes, and the backslash itself doubled. The pop further down
    // shows that loading turns them back.
    spool->push("odd\tid\nwith\\line end", "s4");  // made by no program of the system
  }
  test::OutputCapture out(1);
  auto spool = makeSpool();
  EXPECT_NE(std::string::npos,
            out.text().find("init: A, s1\ninit: B, s3\ninit: odd\\tid\\nwith\\\\line end, s4\n"));
  // The start folds the journal into the table.
  EXPECT_EQ("A\ts1\nB\ts3\nodd\\tid\\nwith\\\\line end\ts4\n", readFile(tablePath()));
  EXPECT_EQ(3u, spool->size());
  EXPECT_EQ("s1", spool->pop("A", false));
  EXPECT_EQ("s4", spool->pop("odd\tid\nwith\\line end", false));
  EXPECT_EQ("B\ts3\n", [&] {
    spool->writeMapFile();
    return readFile(tablePath());
  }());
}

TEST_F(SpoolTest, ADamagedTableFileLoadsWhatItCan) {
  // (built in pieces so the NUL byte stays in)
  std::string text = "A\ts1\nno tab at all\n\n\tempty-id\nB\ts2\tand\tmore\n";
  // The length, 12, is given because the NUL would end a plain C string after "bin". The carriage
  // return before the line feed is dropped on loading: the pop below yields "s3".
  text += std::string("bin\0ary\ts3\r\n", 12);
  // One character over the longest line allowed; the loader passes it over and goes on with the
  // next line.
  text += std::string(TableFile::kMaxLine + 1, 'z') + "\n";
  // A second answer for A loses to the first, as in push. D's value is no spool id, so it is not
  // handed out as a path. The last line lacks its line feed and is passed over, although its
  // fields look whole.
  text += "A\tsecond\nD\t../../etc/passwd\nC\ts5";
  writeFile(tablePath(), text);

  test::OutputCapture err(2);
  auto spool = makeSpool();
  EXPECT_EQ(2u, spool->size());
  EXPECT_EQ("s1", spool->pop("A", false));
  EXPECT_EQ(Spool::kNoEntry, spool->pop("", false));
  EXPECT_EQ(Spool::kNoEntry, spool->pop("B", false));
  EXPECT_EQ("s3", spool->pop(std::string("bin\0ary", 7), false));
  EXPECT_EQ(Spool::kNoEntry, spool->pop("D", false));
  EXPECT_EQ(Spool::kNoEntry, spool->pop("C", false));
  const std::string log = err.text();
  const struct {
    int line;
    const char* why;
  } skipped[] = {{2, "no TAB"},         {3, "no TAB"},      {4, "no message id"},
                 {5, "not a spool id"}, {7, "too long"},    {8, "message id already answered"},
                 {9, "not a spool id"}, {10, "no line end"}};
  for (const auto& skip : skipped) {
    EXPECT_NE(std::string::npos, log.find("line " + std::to_string(skip.line) + " of " +
                                          tablePath() + " passed over (" + skip.why + ")"))
        << skip.line;
  }
}

TEST_F(SpoolTest, AnUnwritableTableFilesNothingItCannotRecord) {
  auto spool = makeSpool();
  // Filed while the folder still exists, so that there is an entry whose removal can fail to reach
  // the files later on.
  EXPECT_EQ(0, spool->push("A", "s1"));
  root_.putSpoolFile("answer-b", envelopeWith("<message_id>B</message_id>", "<r/>"));
  std::filesystem::remove_all(root_.tableDir());
  {
    test::OutputCapture out(1);
    test::OutputCapture err(2);
    // Not recorded, so not filed either: a restart would lose it, and the
    // pusher is told so and tries again.
    EXPECT_EQ(2, spool->push("B", "s2"));
    // push took its entry back after the failed write, so the table in memory agrees with what the
    // pusher was told.
    EXPECT_EQ(Spool::kNoEntry, spool->pop("B", true));
    ChannelPair pair;
    pair.send("answer-b");
    // True here means that the exchange itself went through; that nothing was filed is told by the
    // reply alone.
    EXPECT_TRUE(spool->execPushOpr(pair.channel));
    EXPECT_EQ(Spool::kPushFailedReply, pair.received());
    EXPECT_EQ(Spool::kNoEntry, spool->pop("B", true));
    // A removal that cannot be recorded happens all the same: the answer
    // would only be handed out once more after a restart.
    EXPECT_EQ("s1", spool->pop("A", false));
    // The "Pushed" line is logged before the files are tried, so it appears, with size 2, even for
    // an entry that is then taken back.
    EXPECT_NE(std::string::npos,
              out.text().find("Pushed FileID = s2 for msgID = B, map size = 2\n"
                              "Map_file output open error\nMap file write error\n"));
    EXPECT_NE(std::string::npos,
              out.text().find("Poped FileID = s1, map size = 0\nMap_file output open error\n"
                              "Map file write error\n"));
    EXPECT_NE(std::string::npos, err.text().find("Spool::execPushOpr(): Spool push error\n"));
  }
  // The retry that reaches the disk files it, and the table is whole again.
  ASSERT_TRUE(std::filesystem::create_directory(root_.tableDir()));
  EXPECT_EQ(0, spool->push("B", "s2"));
  // No writeMapFile is needed: the push itself leaves a table file, and A, whose removal could not
  // be recorded at the time, is not in it.
  EXPECT_EQ("B\ts2\n", readFile(tablePath()));
}

TEST_F(SpoolTest, EveryAnsweredChangeOutlivesAFoldThatCannotBeMade) {
  // The name of the fold's temporary file is taken: the table cannot be
  // replaced, and the journal keeps every change.
  writeFile(tablePath(), "old.entry\tolds\n");
  ASSERT_TRUE(std::filesystem::create_directory(tablePath() + ".new"));
  constexpr int kEntries = 3 * static_cast<int>(TableFile::kFoldRecords);
  {
    test::OutputCapture quiet(1);
    test::OutputCapture quietErr(2);
    auto spool = makeSpool();
    for (int i = 0; i < kEntries; ++i) {
      ASSERT_EQ(0, spool->push("m." + std::to_string(i), "s" + std::to_string(i)));
    }
    // Removes the even numbers, so the journal has to carry removals as well as additions.
    for (int i = 0; i < kEntries; i += 2) spool->pop("m." + std::to_string(i), false);
  }
  EXPECT_EQ("old.entry\tolds\n", readFile(tablePath()));  // never truncated
  test::OutputCapture quiet(1);
  test::OutputCapture quietErr(2);
  auto spool = makeSpool();
  // The odd numbers remain, plus old.entry from the untouched table. With 6 entries that would be
  // m.1, m.3 and m.5, so 6 / 2 + 1 = 4.
  EXPECT_EQ(static_cast<size_t>(kEntries / 2 + 1), spool->size());
  EXPECT_EQ("olds", spool->pop("old.entry", false));
  EXPECT_EQ("s1", spool->pop("m.1", false));
  EXPECT_EQ(Spool::kNoEntry, spool->pop("m.2", false));
}

TEST(SpoolNoTableDirTest, UsesTheWorkingDirectory) {
  TestRoot root(false);
  const std::string cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the test ends.
  std::filesystem::current_path(root.path());
  {
    // Without a table folder the path is the bare file name, resolved against the working
    // directory at each use. The block therefore ends the Spool before the directory changes back.
    Spool spool(kResSpoolTableFile);
    EXPECT_EQ("res_spool_table", spool.mapFilePath());
    spool.push("A", "s1");
    spool.writeMapFile();
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ("A\ts1\n", readFile(root.path() + "/res_spool_table"));
}

TEST_F(SpoolTest, PushFilesTheAnswerUnderItsMessageId) {
  auto spool = makeSpool();
  // The spool file's name is what travels over the channel and is filed; the message id it is
  // filed under comes from the envelope inside.
  root_.putSpoolFile("answer-1", envelopeWith("<message_id>echo.host.req-1</message_id>",
                                              "<m:echoResponse xmlns:m=\"urn:x\"/>"));
  {
    ChannelPair pair;
    pair.send("answer-1");
    test::OutputCapture err(2);
    EXPECT_TRUE(spool->execPushOpr(pair.channel));
    EXPECT_EQ(Spool::kPushReply, pair.received());
    EXPECT_NE(std::string::npos,
              err.text().find("Spool::execPushOpr()\n** Spool ** READ From SrvDrv=[answer-1]\n"));
    EXPECT_NE(std::string::npos,
              err.text().find("** Spool ** WRITE To SrvDrv=[Spool Push success]\n"));
  }
  spool->writeMapFile();
  EXPECT_EQ("echo.host.req-1\tanswer-1\n", readFile(tablePath()));

  // The poll carries the message id and an empty Body.
  root_.putSpoolFile("poll-1", envelopeWith("<message_id>echo.host.req-1</message_id>", ""));
  ChannelPair pair;
  pair.send("poll-1");
  // execPopOpr runs on this same thread and reads a confirmation after its reply. The close ends
  // that read at once; otherwise it would wait for a message that nobody is left to send.
  pair.closePeerWriting();
  test::OutputCapture out(1);
  test::OutputCapture err(2);
  EXPECT_TRUE(spool->execPopOpr(pair.channel));
  EXPECT_EQ("answer-1", pair.received());
  EXPECT_NE(std::string::npos,
            err.text().find("Spool::execPopOpr: getMsgIDContent = echo.host.req-1\n"));
  EXPECT_NE(std::string::npos, err.text().find("** Spool ** WRITE To MsgDrv=[answer-1]\n"));
  // Handed out, never confirmed delivered: kept for the next poll.
  EXPECT_NE(std::string::npos,
            out.text().find("FileID = answer-1 not confirmed delivered, kept\n"));
  EXPECT_EQ(1u, spool->size());
}

TEST_F(SpoolTest, APolledAnswerIsRemovedOnlyOnceConfirmedDelivered) {
  auto spool = makeSpool();
  root_.putSpoolFile("poll", envelopeWith("<message_id>m</message_id>", ""));
  // The confirmation is compared as a whole: one letter short or one character more counts as
  // none, and the entry stays.
  struct Case {
    const char* name;
    const char* confirmation;  // nullptr: the peer closes without one
    bool removed;
  } cases[] = {
      {"confirmed", channel::kDelivered, true},
      {"closed without a word", nullptr, false},
      {"another text", "DELIVERE", false},
      {"confirmation and more", "DELIVERED!", false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, spool->push("m", "answer")) << c.name;
    ChannelPair pair;
    pair.send("poll");
    test::OutputCapture quiet(1);
    test::OutputCapture quiet_err(2);
    // The peer has to receive the answer before it confirms, so the table's side of the exchange
    // needs a thread of its own.
    std::thread table([&] { EXPECT_TRUE(spool->execPopOpr(pair.channel)) << c.name; });
    EXPECT_EQ("answer", pair.receiveOnce()) << c.name;
    if (c.confirmation != nullptr) pair.send(c.confirmation);
    pair.closePeerWriting();
    // Joined before the table is looked at, since the removal happens after the confirmation is
    // read.
    table.join();
    EXPECT_EQ(c.removed ? Spool::kNoEntry : "answer", spool->pop("m", true)) << c.name;
    if (!c.removed) {
      // Clears the entry that was kept, or the next case's push of the same message id would
      // return 1 instead of 0.
      EXPECT_TRUE(spool->removeDelivered("m", "answer")) << c.name;
    }
  }
  // A removal names the answer it delivered: a newer one stays.
  ASSERT_EQ(0, spool->push("m", "newer"));
  // The message id matches but the filed answer is "newer", so a late confirmation for the old one
  // removes nothing.
  EXPECT_FALSE(spool->removeDelivered("m", "answer"));
  EXPECT_EQ("newer", spool->pop("m", true));
}

TEST_F(SpoolTest, NothingIsFiledOrFoundUnderTheEmptyMessageId) {
  auto spool = makeSpool();
  root_.putSpoolFile("no-id", envelopeWith("", "<m:echoResponse xmlns:m=\"urn:x\"/>"));
  // The first file has an envelope without a message id, the second does not exist; both come out
  // as an empty message id and end the same way.
  for (const char* answer : {"no-id", "no-such-file"}) {
    ChannelPair pair;
    pair.send(answer);
    test::OutputCapture out(1);
    EXPECT_TRUE(spool->execPushOpr(pair.channel));
    // push returns 1 here, and only its 2, a change that did not reach the files, turns the reply
    // into the failure text.
    EXPECT_EQ(Spool::kPushReply, pair.received());  // peers rely on it
    EXPECT_NE(std::string::npos,
              out.text().find(std::string("Spool::push: [") + answer +
                              "] has no message id or is no spool id, not filed\n"));
  }
  // The other half of push's check: the message id is fine, but a name with a slash is no spool
  // id.
  EXPECT_EQ(1, spool->push("m", "bad/id"));
  EXPECT_EQ(0u, spool->size());
  EXPECT_EQ(Spool::kNoEntry, spool->pop("", false));

  // (The NoEntry fault of such a poll: tables_process_test.)
}

TEST_F(SpoolTest, AMessageIdWithALineFeedLeavesOneLogLine) {
  auto spool = makeSpool();
  // "&#10;" is the XML reference for a line feed, so the id read from the envelope holds a real
  // one, followed by text that looks like an error line of the log.
  const std::string block = "<message_id>a.h.1&#10;*** E ***:forged</message_id>";
  root_.putSpoolFile("answer-lf", envelopeWith(block, "<r/>"));
  root_.putSpoolFile("poll-lf", envelopeWith(block, ""));
  std::string log;
  {
    test::OutputCapture out(1);
    test::OutputCapture err(2);
    // The push goes first, so that the poll finds the answer under the same decoded id.
    for (bool pushing : {true, false}) {
      ChannelPair pair;
      pair.send(pushing ? "answer-lf" : "poll-lf");
      pair.closePeerWriting();
      EXPECT_TRUE(pushing ? spool->execPushOpr(pair.channel) : spool->execPopOpr(pair.channel));
      if (!pushing) {
        EXPECT_EQ("answer-lf", pair.received());
      }
    }
    log = out.text() + err.text();
  }
  // The log must show the line feed as a backslash and an "n", which keeps the whole id on one
  // line.
  EXPECT_NE(std::string::npos, log.find("msgID = a.h.1\\n*** E ***:forged, map size = 1\n"));
  EXPECT_NE(std::string::npos, log.find("getMsgIDContent = a.h.1\\n*** E ***:forged\n"));
  EXPECT_EQ(std::string::npos, log.find("\n*** E ***:forged")) << log;
}

TEST_F(SpoolTest, AChannelThatSendsNothingChangesNothing) {
  auto spool = makeSpool();
  for (bool pushing : {true, false}) {
    ChannelPair pair;
    pair.closePeerWriting();
    test::OutputCapture err(2);
    // Both exchanges return before they write anything, which is why the peer receives no reply.
    EXPECT_FALSE(pushing ? spool->execPushOpr(pair.channel) : spool->execPopOpr(pair.channel));
    EXPECT_EQ("", pair.received());
    EXPECT_NE(std::string::npos,
              err.text().find(pushing ? "*** E ***:Spool::execPushOpr: read failed\n"
                                      : "*** E ***:Spool::execPopOpr: read failed\n"));
  }
  EXPECT_EQ(0u, spool->size());
  EXPECT_FALSE(fileExists(tablePath()));
}

TEST_F(SpoolTest, ConcurrentPushesAndPopsLoseNothing) {
  auto spool = makeSpool();
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  std::vector<int> found(kThreads, 0);
  {
    test::OutputCapture quiet(1);
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it; the rest is shared by
      // reference and outlives the threads, which are joined below.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string id = "m" + std::to_string(t) + "." + std::to_string(i);
          spool->push(id, "s" + id);
          // Each thread counts in its own element of found, so the counters need no lock. A pop
          // must give back the thread's own answer: "sm3.17" for "m3.17".
          if (spool->pop(id, false) == "s" + id) ++found[t];
        }
        for (int i = 0; i < kEach; ++i) {
          // Many entries may share one spool id; only the message id has to be unique.
          spool->push("kept" + std::to_string(t) + "." + std::to_string(i), "x");
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kEach, found[t]);
  // The 320 popped entries are gone and the 8 * 40 = 320 kept ones remain.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), spool->size());
  spool->writeMapFile();
  const std::string file = readFile(tablePath());
  // One line feed per entry: a lost, doubled or torn line would change the count.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), std::count(file.begin(), file.end(), '\n'));
}

}  // namespace
}  // namespace Quorvane
