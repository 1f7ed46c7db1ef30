// replyStore and expiryWatch as processes, beside the real serialKeeper
// and settingsKeeper, each test in a QUORVANE_ROOT of its own.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channel/socket_io.h"
#include "core/common/constants.h"
#include "core/common/ports.h"
#include "gtest/gtest.h"
#include "platform/net.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/spooltext/spool_text.h"
#include "tables/testing/table_helpers.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/server_conf.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace {

using tables_testing::envelopeWith;
using tables_testing::readFile;
using tables_testing::writeFile;
using test::startProgram;
using test::stopProgram;
using test::waitForPort;

// Runs the table servers as real child processes and checks their replies, their log text and the
// table files they leave on disk. SetUp lays out a directory tree, sets the environment and
// server.conf, and starts the two supporting processes; each test then starts its own table server
// and talks to it through the helpers. Pushes, polls and records file an envelope in the spool
// directory and send only its spool id over the channel, while ref sends the bare message id. The
// tree lasts until TearDown, so a test can stop or kill a server and start it again on the same
// files.
class TablesProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment variable is set before any process starts because a child inherits the
    // environment as it is at that moment.
    root_ = test::makeTempDir("qv-tables-proc-");
    ::setenv("QUORVANE_ROOT", root_.c_str(), 1);
    // mkdir makes one level at a time, so each parent stands before its children in the list.
    for (const char* dir :
         {"/quorvane", "/quorvane/etc", "/Quorvane", "/Quorvane/var", "/log", "/spool", "/table"}) {
      ::mkdir((root_ + dir).c_str(), 0700);
    }
    test::ServerConf()
        .logPath(root_ + "/log/")
        .spoolPath(spoolDir())
        .tablePath(root_ + "/table/")
        .writeUnder(root_);
    serial_ = startProgram(SERIALKEEPER_PATH, {root_ + "/log/serialKeeper"});
    settings_ = startProgram(SETTINGSKEEPER_PATH, {root_ + "/log/settingsKeeper"});
    // A fatal failure here skips the test body, but gtest still calls TearDown, so processes that
    // did start are stopped.
    ASSERT_TRUE(waitForPort(ports::kIdSource, 5000));
    ASSERT_TRUE(waitForPort(ports::kSettingsKeeper, 5000));
  }
  void TearDown() override {
    // The table server goes first and the two it was started after follow. A pid still at -1, as
    // when SetUp failed early, is passed on too, so stopProgram has to accept -1.
    for (pid_t* pid : {&table_, &settings_, &serial_}) {
      stopProgram(*pid);
      *pid = -1;
    }
    // Comes after the processes are stopped, since their logs and tables lie below this directory.
    test::removeTree(root_);
  }

  std::string spoolDir() const { return root_ + "/spool/"; }
  std::string logText(const char* name) const { return readFile(root_ + "/log/" + name + ".log"); }

  // Overwrites table_, so a running server must be stopped first or its pid is lost and TearDown
  // cannot reach it.
  bool startTable(const char* program, int port) {
    table_ = startProgram(program, {root_ + "/log/default"});
    return waitForPort(port, 5000);
  }
  void stopTable() {
    stopProgram(table_);
    // Reset so that TearDown does not signal a pid the system may have given to another process
    // since.
    table_ = -1;
  }

  std::string store(const std::string& text) { return putSpoolData(text, spoolDir()); }
  std::string load(const std::string& id) { return getSpoolData(id, spoolDir()); }

  // One exchange through a channel client; "<failed>" when it broke off.
  static std::string call(std::unique_ptr<ChannelSelector> client, const std::string& text) {
    std::string reply;
    // The client is moved into the exchange, so each call needs a new one.
    if (exchangeOnce(std::move(client), text, &reply) != ExchangeResult::kOk) return "<failed>";
    return reply;
  }
  std::string push(const std::string& id) {
    return call(std::make_unique<ResSpoolPushChnlSelector>(), id);
  }
  // A poll as frontHub makes it: the answer's id, then, unless cut, the
  // word that the answer has left the server.
  enum class PollEnd { kConfirmed, kClosed, kCutBeforeTheReply };
  // Returns the spool id the server answered with, or "" for a cut poll. An id with no answer
  // waiting also yields a spool id, that of a fault envelope, so tests tell the two apart by
  // loading it. msgID goes into the XML as it stands, so character references in it are decoded by
  // the server's parser.
  std::string poll(const std::string& msgID, PollEnd end = PollEnd::kConfirmed) {
    ChannelCall channel(std::make_unique<ResSpoolPopChnlSelector>());
    std::string reply;
    if (!channel.open() ||
        !channel.write(store(envelopeWith("<message_id>" + msgID + "</message_id>", "")))) {
      return "<failed>";
    }
    if (end == PollEnd::kCutBeforeTheReply) return "";  // closed unread
    if (!channel.read(&reply)) return "<failed>";
    if (end == PollEnd::kConfirmed) {
      channel.write(channel::kDelivered);
      // Waiting for the server to close lets a test look for the "Delivered" line right after poll
      // returns, without waitForLog.
      std::string rest;
      channel.read(&rest);  // replyStore closes once the removal is recorded
    }
    channel.close();
    return reply;
  }
  std::string record(const std::string& block) {
    return call(std::make_unique<TTLTablePushChnlSelector>(),
                store(envelopeWith(block, "<m:op xmlns:m=\"urn:x\"/>")));
  }
  std::string ref(const std::string& msgID) {
    return call(std::make_unique<TTLTableRefChnlSelector>(), msgID);
  }

  // Opens a raw channel with the given open request; returns the open
  // reply and whether anything followed before the channel closed.
  static std::string rawOpen(int port, const std::string& open_request, bool* more) {
    // Goes past the client classes so that a test can name an operation they would not send.
    // Without a connection, more keeps the caller's value; callers that check it set it to true
    // first, so a failed connect cannot pass for a quiet close.
    int fd = platform::connectTcp("127.0.0.1", port);
    if (fd < 0) return "<no connection>";
    std::string reply, rest;
    Quorvane::write(fd, open_request);
    Quorvane::read(fd, reply);
    *more = Quorvane::read(fd, rest) > 0;
    platform::closeSocket(fd);
    return reply;
  }

  // Waits until the log holds text.
  bool waitForLog(const char* name, const std::string& text, int timeout_ms) {
    // Counts only the sleeps, not the time spent reading: 2000 gives 41 looks, at 0, 50 and so on
    // up to 2000. The whole file is read anew at each look, so text that was there before the wait
    // counts as well.
    for (int waited = 0; waited <= timeout_ms; waited += 50) {
      if (logText(name).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string root_;
  // -1 stands for no process.
  pid_t serial_ = -1, settings_ = -1, table_ = -1;
};

TEST_F(TablesProcessTest, ReplyStoreAnswersEachPollOnce) {
  ASSERT_TRUE(startTable(REPLYSTORE_PATH, ports::kReplyStore));
  // Both envelopes carry the same message id but have their own spool ids, so the id a poll
  // returns shows which of them was filed.
  const std::string first =
      store(envelopeWith("<message_id>echo.host.a1</message_id>", "<r>1</r>"));
  const std::string second =
      store(envelopeWith("<message_id>echo.host.a1</message_id>", "<r>2</r>"));
  EXPECT_EQ("Spool Push success", push(first));
  // A second answer for the id (its request served twice) is not filed.
  EXPECT_EQ("Spool Push success", push(second));
  // Neither is an answer without message id: no mailbox under "".
  EXPECT_EQ("Spool Push success", push("no-such-answer"));
  // All four pushes get the same reply, filed or not; only the log and the later polls show the
  // difference.
  EXPECT_EQ("Spool Push success", push(store(envelopeWith("", "<r>3</r>"))));

  EXPECT_EQ(first, poll("echo.host.a1"));
  const std::string none1 = poll("echo.host.a1");
  const std::string none2 = poll("");
  // Each miss is answered with a fault envelope of its own, so even two misses return different
  // spool ids.
  EXPECT_NE(none1, none2);
  for (const std::string& id : {none1, none2}) {
    EXPECT_NE(std::string::npos, load(id).find("SOAP-ENV:Server.NoEntry")) << load(id);
  }
  const std::string log = logText("replyStore");
  EXPECT_NE(std::string::npos, log.find("** Spool ** READ From SrvDrv=[" + first + "]\n"));
  // Handed out first, removed once delivered.
  EXPECT_NE(std::string::npos, log.find("Poped FileID = " + first + ", map size = 1\n"));
  EXPECT_NE(std::string::npos, log.find("Delivered FileID = " + first + ", map size = 0\n"));
  EXPECT_NE(std::string::npos, log.find("Spool::push: [no-such-answer] has no message id or is no "
                                        "spool id, not filed\n"));
  EXPECT_NE(std::string::npos, log.find("FileID = " + second + " not filed\n"));
}

TEST_F(TablesProcessTest, ReplyStoreRemovesAPolledAnswerOnlyOnceItsDeliveryIsConfirmed) {
  ASSERT_TRUE(startTable(REPLYSTORE_PATH, ports::kReplyStore));
  const std::string answer = store(envelopeWith("<message_id>d.h.1</message_id>", "<r/>"));
  ASSERT_EQ("Spool Push success", push(answer));
  // The poll's reply is cut, or its channel closed before the answer left
  // the server: the next poll gets the answer.
  EXPECT_EQ("", poll("d.h.1", PollEnd::kCutBeforeTheReply));
  EXPECT_EQ(answer, poll("d.h.1", PollEnd::kClosed));
  // An unconfirmed poll closes its end without waiting for the server, so this line may appear a
  // little later and has to be waited for.
  EXPECT_TRUE(
      waitForLog("replyStore", "FileID = " + answer + " not confirmed delivered, kept\n", 5000));
  // replyStore killed while the answer is on its way: it is still there.
  {
    // The channel stays open and unconfirmed until after the kill, so the server sees neither the
    // delivery word nor a close before it dies.
    ChannelCall channel(std::make_unique<ResSpoolPopChnlSelector>());
    ASSERT_TRUE(channel.open());
    ASSERT_TRUE(channel.write(store(envelopeWith("<message_id>d.h.1</message_id>", ""))));
    std::string reply;
    ASSERT_TRUE(channel.read(&reply));
    EXPECT_EQ(answer, reply);
    // SIGKILL cannot be caught, so the restarted server has only what was already in its files.
    stopProgram(table_, SIGKILL);
    table_ = -1;
  }
  ASSERT_TRUE(startTable(REPLYSTORE_PATH, ports::kReplyStore));
  EXPECT_EQ(answer, poll("d.h.1"));
  const std::string none = poll("d.h.1");
  EXPECT_NE(std::string::npos, load(none).find("SOAP-ENV:Server.NoEntry")) << load(none);
  EXPECT_NE(std::string::npos,
            logText("replyStore").find("Delivered FileID = " + answer + ", map size = 0\n"));
}

TEST_F(TablesProcessTest, ReplyStoreKeepsItsTableAcrossARestart) {
  ASSERT_TRUE(startTable(REPLYSTORE_PATH, ports::kReplyStore));
  std::vector<std::string> ids;
  // Pushed out of order on purpose for the checks below: ids[0] belongs to op.h.b, ids[1] to
  // op.h.a and ids[2] to op.h.c.
  for (const char* msg : {"op.h.b", "op.h.a", "op.h.c"}) {
    ids.push_back(store(envelopeWith(std::string("<message_id>") + msg + "</message_id>", "<r/>")));
    EXPECT_EQ("Spool Push success", push(ids.back()));
  }
  stopTable();
  ASSERT_TRUE(startTable(REPLYSTORE_PATH, ports::kReplyStore));
  const std::string log = logText("replyStore");
  // The entries are listed by message id, not in the order of the pushes, hence ids[1] first.
  EXPECT_NE(std::string::npos, log.find("init: op.h.a, " + ids[1] + "\ninit: op.h.b, " + ids[0] +
                                        "\ninit: op.h.c, " + ids[2] + "\n"));
  // These confirmed polls remove all three entries, yet the file check after them still expects
  // three lines: a removal does not rewrite the table file at once.
  EXPECT_EQ(ids[0], poll("op.h.b"));
  EXPECT_EQ(ids[2], poll("op.h.c"));
  EXPECT_EQ(ids[1], poll("op.h.a"));
  // The table file, folded at the start, in the format the loader reads.
  EXPECT_EQ("op.h.a\t" + ids[1] + "\nop.h.b\t" + ids[0] + "\nop.h.c\t" + ids[2] + "\n",
            readFile(root_ + "/table/res_spool_table"));
}

TEST_F(TablesProcessTest, ReplyStoreKeepsEveryAnsweredPushThroughAKillWhileNoFoldCanBeMade) {
  // The fold's temporary name is taken by a directory: the table cannot be
  // replaced. Every push answered before the kill is there after it.
  writeFile(root_ + "/table/res_spool_table", "");
  ASSERT_EQ(0, ::mkdir((root_ + "/table/res_spool_table.new").c_str(), 0700));
  ASSERT_TRUE(startTable(REPLYSTORE_PATH, ports::kReplyStore));
  constexpr int kPushes = 2100;  // past two fold attempts
  std::vector<std::string> ids;
  for (int i = 0; i < kPushes; ++i) {
    const std::string msg = "<message_id>k.h." + std::to_string(i) + "</message_id>";
    ids.push_back(store(envelopeWith(msg, "<r/>")));
    // ASSERT stops at the first push that fails instead of reporting up to 2100 of them.
    ASSERT_EQ("Spool Push success", push(ids.back()));
  }
  // This confirmed poll takes one entry out, so the kill must preserve a removal as well as the
  // pushes.
  EXPECT_EQ(ids[7], poll("k.h.7"));
  stopProgram(table_, SIGKILL);
  table_ = -1;
  // The table file is still the empty one written before the start, so whatever the restart loads
  // was recorded outside it.
  EXPECT_EQ("", readFile(root_ + "/table/res_spool_table"));  // kept, not truncated
  ASSERT_TRUE(startTable(REPLYSTORE_PATH, ports::kReplyStore));
  const std::string log = logText("replyStore");
  size_t loaded = 0;
  // The first start found an empty table and had no entries to list, so the count reflects the
  // restart alone.
  for (size_t at = log.find("init: "); at != std::string::npos; at = log.find("init: ", at + 1)) {
    ++loaded;
  }
  // 2100 pushes less the one polled answer make 2099.
  EXPECT_EQ(static_cast<size_t>(kPushes - 1), loaded);
  EXPECT_NE(std::string::npos, log.find("res_spool_table.new not created ("));
  EXPECT_EQ(ids[0], poll("k.h.0"));
  EXPECT_EQ(ids[kPushes - 1], poll("k.h." + std::to_string(kPushes - 1)));
  EXPECT_NE(std::string::npos, load(poll("k.h.7")).find("SOAP-ENV:Server.NoEntry"));
}

TEST_F(TablesProcessTest, AMessageIdWithALineFeedLeavesOneLogLine) {
  ASSERT_TRUE(startTable(REPLYSTORE_PATH, ports::kReplyStore));
  // The references &#10; and &#13; become a real line feed and carriage return once the XML is
  // parsed. Written raw to the log, they would start new lines that look like an error and a
  // loaded entry.
  const std::string msg = "f.h.1&#10;*** E ***:forged&#13;&#10;init: x, y";
  const std::string answer = store(envelopeWith("<message_id>" + msg + "</message_id>", "<r/>"));
  EXPECT_EQ("Spool Push success", push(answer));
  EXPECT_EQ(answer, poll(msg));
  const std::string log = logText("replyStore");
  // The leading line feed matters: the forged text may appear inside a line, as the last check
  // expects, but not at the start of one.
  EXPECT_EQ(std::string::npos, log.find("\n*** E ***:forged")) << log;
  EXPECT_EQ(std::string::npos, log.find("\ninit: x")) << log;
  EXPECT_NE(std::string::npos,
            log.find("for msgID = f.h.1\\n*** E ***:forged\\r\\ninit: x, y, map size = 1\n"));
}

TEST_F(TablesProcessTest, ReplyStoreOpensButServesNoOtherOperation) {
  ASSERT_TRUE(startTable(REPLYSTORE_PATH, ports::kReplyStore));
  bool more = true;
  // The open succeeds before the operation is looked at, so the caller sees the refusal only as a
  // channel that closes with nothing more sent. The reason is in the server's log.
  EXPECT_EQ("CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS",
            rawOpen(ports::kReplyStore, "CMD=OPEN:OPERATION=REF", &more));
  EXPECT_FALSE(more);
  EXPECT_TRUE(
      waitForLog("replyStore", "*** E ***:ReplyStore::doProc: invalid operation[REF]\n", 2000));
  more = true;
  EXPECT_EQ("CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS", rawOpen(ports::kReplyStore, "CMD=OPEN", &more));
  EXPECT_FALSE(more);
  EXPECT_EQ("RESULT=SUCCESS", rawOpen(ports::kReplyStore, "CMD=CLOSE", &more));
  // Still serving.
  EXPECT_EQ("Spool Push success", push(store(envelopeWith("<message_id>x</message_id>", "<r/>"))));
}

TEST_F(TablesProcessTest, ExpiryWatchRecordsUntilTheTtlRunsOut) {
  ASSERT_TRUE(startTable(EXPIRYWATCH_PATH, ports::kExpiryWatch));
  // The four records cover a ttl of one second, no ttl, a ttl above the limit and no message id.
  // All get the success reply, because only a failed table write is answered as a failure.
  EXPECT_EQ("TTL Table Push success",
            record("<message_id>op.h.1</message_id><ttl type=\"second\">1</ttl>"
                   "<backward_path>http://b.example/cgi-bin/entryGate</backward_path>"));
  EXPECT_EQ("TTL Table Push success", record("<message_id>op.h.2</message_id>"));
  EXPECT_EQ("TTL Table Push success", record("<message_id>op.h.3</message_id><ttl>3601</ttl>"));
  EXPECT_EQ("TTL Table Push success", record("<ttl>5</ttl>"));

  // The entry outlives its ttl slightly, since it goes only when the clock has passed start + 1:
  // recorded at 100, it is dropped at 102 at the earliest. That leaves time for this ref.
  EXPECT_EQ("http://b.example/cgi-bin/entryGate", ref("op.h.1"));
  EXPECT_EQ("", ref("op.h.2"));  // recorded, without backward path
  EXPECT_EQ("No Entry", ref("op.h.3"));
  // The text stops before the number, so it matches whatever the map size is.
  EXPECT_TRUE(waitForLog("expiryWatch", "TimeOut msgID = op.h.1, map size = ", 5000));
  // "No Entry" means the id is unknown, while "" means it is recorded without a backward path.
  EXPECT_EQ("No Entry", ref("op.h.1"));
  EXPECT_EQ("", ref("op.h.2"));
  const std::string log = logText("expiryWatch");
  EXPECT_NE(std::string::npos, log.find("TTL::too large ttl value\nMap insert error\n"));
  // What a restart reads back: the table with its journal.
  stopTable();
  ASSERT_TRUE(startTable(EXPIRYWATCH_PATH, ports::kExpiryWatch));
  const std::string table = readFile(root_ + "/table/ttl_table");
  // The tabs pin the match to a complete field. The table is read after the restart because a
  // start folds the journal into it.
  EXPECT_NE(std::string::npos, table.find("\top.h.2\t"));
  EXPECT_EQ(std::string::npos, table.find("op.h.1"));
}

TEST_F(TablesProcessTest, ExpiryWatchRestartsFromItsTableFile) {
  const long now = static_cast<long>(::time(nullptr));
  // Fields are expiry, message id, spool id, start, ttl and backward path, so the first line
  // expired at 990 + 10 = 1000. The last line has all six fields but no line end, and is expected
  // to be ignored as cut short.
  writeFile(root_ + "/table/ttl_table",
            "1000\told\tf0\t990\t10\thttp://old\n" + std::to_string(now + 600) + "\tlive\tf1\t" +
                std::to_string(now) +
                "\t600\t\n"
                "damaged line\n" +
                std::to_string(now + 600) + "\tcut\tf2\t" + std::to_string(now) + "\t600\t");
  ASSERT_TRUE(startTable(EXPIRYWATCH_PATH, ports::kExpiryWatch));
  // A map size of 1 after the drop shows that only "live" was loaded besides "old".
  EXPECT_TRUE(waitForLog("expiryWatch", "TimeOut msgID = old, map size = 1\n", 5000));
  EXPECT_EQ("No Entry", ref("old"));
  EXPECT_EQ("", ref("live"));
  EXPECT_EQ("No Entry", ref("cut"));
  const std::string log = logText("expiryWatch");
  EXPECT_NE(std::string::npos, log.find("msgID: live\tfileID: f1\tTTL: 600sec\nBackwardPath: \n"));
  // The drop is journalled; the next start folds it into the table.
  stopTable();
  ASSERT_TRUE(startTable(EXPIRYWATCH_PATH, ports::kExpiryWatch));
  EXPECT_EQ(std::to_string(now + 600) + "\tlive\tf1\t" + std::to_string(now) + "\t600\t\n",
            readFile(root_ + "/table/ttl_table"));
}

TEST_F(TablesProcessTest, ExpiryWatchOpensButServesNoOtherOperation) {
  ASSERT_TRUE(startTable(EXPIRYWATCH_PATH, ports::kExpiryWatch));
  bool more = true;
  EXPECT_EQ("CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS",
            rawOpen(ports::kExpiryWatch, "CMD=OPEN:OPERATION=POP", &more));
  EXPECT_FALSE(more);
  EXPECT_TRUE(
      waitForLog("expiryWatch", "*** E ***:ExpiryWatch::doProc: invalid operation[POP]\n", 2000));
  // An answer to a later ref shows that the refused operation did not stop the server.
  EXPECT_EQ("No Entry", ref("anything"));
}

}  // namespace
}  // namespace Quorvane
