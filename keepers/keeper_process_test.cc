// Runs the real settingsKeeper and catalogKeeper programs (in a network
// namespace of their own) and talks to them over TCP.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "core/keeperclient/keeper_client.h"
#include "core/keeperclient/srv_conf_attr_handler.h"
#include "gtest/gtest.h"
#include "keepers/testing/keeper_helpers.h"
#include "platform/named_object.h"
#include "platform/net.h"
#include "testing/process.h"
#include "testing/server_conf.h"

namespace Quorvane {
namespace {

using test::fileExists;
using test::readFile;
using test::writeFile;
using Values = std::vector<std::string>;

std::string program(const char* name) { return std::string(KEEPERS_DIR) + "/" + name; }

// Starts a program as a child; "default.log" is the argument settingsKeeper insists on, and
// without it argc is 1. A program that cannot be executed ends with 127, which waitExit then
// reports.
pid_t spawn(const std::string& path, bool with_argument) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (with_argument) {
      ::execl(path.c_str(), path.c_str(), "default.log", static_cast<char*>(nullptr));
    } else {
      ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  return pid;
}

// Blocks until the process ends. -1 stands for an end by signal, so it differs from an exit code,
// which lies between 0 and 255.
int waitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string exchange(int port, const std::string& request) {
  return test::keeperExchange(port, request);
}

// Tries for about 5 seconds: 500 attempts, 10 ms apart. The connection that succeeds is closed
// without a request, so it leaves no entry in the cache.
bool waitListening(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = platform::connectTcp("127.0.0.1", port);
    if (fd >= 0) {
      platform::closeSocket(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Reads the file behind the memory directly, without a client or the semaphore. The file has its
// full size however short the text is, so the text ends at the first NUL; appendCacheEntry keeps
// it shorter than kCacheSize, which leaves room for one.
std::string cacheText(const char* memory) {
  std::string raw = readFile(platform::namedObjectPath(memory));
  return raw.substr(0, raw.find('\0'));
}

class KeeperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTestRoot();
    logs_ = root_ + "/logs/";
    // The trailing slash matters: the catalog keeper joins directory and file name without adding
    // one.
    ssml_ = root_ + "/ssml/";
    ::mkdir(logs_.c_str(), 0700);
    ::mkdir(ssml_.c_str(), 0700);
    writeConf("");
  }
  void TearDown() override {
    // SIGKILL also ends a keeper that is still stopped by SIGSTOP, and waiting makes sure the
    // process is gone before the root it works in is removed.
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    test::removeTestRoot(root_);
  }
  void writeConf(const std::string& extra) {
    test::ServerConf()
        .logPath(logs_)
        .ssmlPath(ssml_)
        .backwardHosts({"h1", "h2"})
        .raw(extra)
        .writeUnder(root_);
  }
  pid_t start(const char* name, int port) {
    pid_t pid = spawn(program(name), true);
    // Registered before the wait, so TearDown ends the keeper even when it never listens.
    running_.push_back(pid);
    EXPECT_TRUE(waitListening(port)) << name;
    return pid;
  }
  void stop(pid_t pid, int sig) {
    ::kill(pid, sig);
    ::waitpid(pid, nullptr, 0);
    // Once reaped, the number may be given to another process, so it must leave running_ or
    // TearDown could kill a stranger.
    for (auto it = running_.begin(); it != running_.end(); ++it) {
      if (*it == pid) {
        running_.erase(it);
        break;
      }
    }
  }
  std::string root_, logs_, ssml_;
  std::vector<pid_t> running_;
};

TEST_F(KeeperProcessTest, SettingsKeeperAnswersRawRequestsAndReloads) {
  pid_t keeper = start("settingsKeeper", ports::kSettingsKeeper);
  const std::string log_query = "CMD=SEARCH|QUERY=/server_conf/log/path=?";
  EXPECT_EQ("ANSWER=" + logs_ + "|RESULT=SUCCESS", exchange(ports::kSettingsKeeper, log_query));
  EXPECT_EQ("ANSWER=h1!h2|RESULT=SUCCESS",
            exchange(ports::kSettingsKeeper, "QUERY=/server_conf/backward/hostname=??|CMD=SEARCH"));
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=CMD invalid", exchange(ports::kSettingsKeeper, "CMD=FETCH"));
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=CMD not found", exchange(ports::kSettingsKeeper, "hello"));
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=QUERY not found",
            exchange(ports::kSettingsKeeper, "CMD=SEARCH"));
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=querey failed",
            exchange(ports::kSettingsKeeper, "CMD=SEARCH|QUERY=/server_conf/nothing=?"));
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=querey failed",
            exchange(ports::kSettingsKeeper, "CMD=SEARCH|QUERY=/"));
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=querey failed",
            exchange(ports::kSettingsKeeper, "CMD=SEARCH|QUERY=/a,b"));  // condition without value
  // Still serving after the malformed ones, and the mutex was released.
  EXPECT_EQ("ANSWER=" + logs_ + "|RESULT=SUCCESS", exchange(ports::kSettingsKeeper, log_query));
  // Three entries for three successful searches, in their order: the repeated query is appended
  // again, as appendCacheEntry does not look for it, and the failed requests left nothing.
  EXPECT_EQ("|/server_conf/log/path=?|" + logs_ +
                "|/server_conf/backward/hostname=??|h1!h2"
                "|/server_conf/log/path=?|" +
                logs_,
            cacheText("SETTINGSKEEPERSHM"));

  // A client answered from the cache makes no connection: with the keeper
  // stopped, a connection would never be answered.
  ::kill(keeper, SIGSTOP);
  // The client runs in a task of its own so that the test can wait with a limit instead of hanging
  // along with a query that did connect.
  auto cached = std::async(std::launch::async, [] {
    SrvConfAttrHandler client;
    Values v;
    int r = client.queryXml("/server_conf/backward/hostname=??", v);
    return std::make_pair(r, v);
  });
  // The result is kept rather than asserted at once: the keeper must be resumed first, because the
  // destructor of a future from std::async waits for its task, which might otherwise never end.
  bool ready = cached.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  ::kill(keeper, SIGCONT);
  ASSERT_TRUE(ready);
  EXPECT_EQ(0, cached.get().first);

  // A broken server.conf: reload fails, cache emptied, searches fail.
  writeFile(root_ + "/quorvane/etc/server.conf", "<server_conf><log>");
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=reload failed",
            exchange(ports::kSettingsKeeper, "CMD=RELOAD_XML"));
  // Emptied although the reload failed, or clients would go on reading answers from the old
  // document.
  EXPECT_EQ("", cacheText("SETTINGSKEEPERSHM"));
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=querey failed", exchange(ports::kSettingsKeeper, log_query));
  // Repaired: service is back.
  writeConf("");
  EXPECT_EQ("RESULT=SUCCESS", exchange(ports::kSettingsKeeper, "CMD=RELOAD_XML"));
  EXPECT_EQ("", cacheText("SETTINGSKEEPERSHM"));
  EXPECT_EQ("ANSWER=" + logs_ + "|RESULT=SUCCESS", exchange(ports::kSettingsKeeper, log_query));

  const std::string log = readFile(logs_ + "settingsKeeper.log");
  EXPECT_NE(std::string::npos,
            log.find("*** E ***:SettingsKeeper::connectProc: invalid command. cmd=[FETCH]\n"));
  EXPECT_NE(std::string::npos,
            log.find("*** E ***:SettingsKeeper::connectProc: reload conf file failed\n"));

  // Ended by SIGTERM: the memory goes with it.
  stop(keeper, SIGTERM);
  EXPECT_FALSE(fileExists(platform::namedObjectPath("SETTINGSKEEPERSHM")));
}

TEST_F(KeeperProcessTest, LongAnswersTrimTheCacheAndAreAnsweredWhole) {
  const std::string big(100000, 'b');
  writeConf("<big>" + big + "</big>");
  start("settingsKeeper", ports::kSettingsKeeper);
  // A reply far beyond one 4,096-byte receive is read whole by the client.
  SrvConfAttrHandler client;
  Values v;
  ASSERT_EQ(0, client.queryXml("/server_conf/big=?", v));
  ASSERT_EQ(Values({big}), v);
  // The second long entry pushes the text past 196,608 bytes: the oldest goes.
  EXPECT_EQ("ANSWER=" + big + "|RESULT=SUCCESS",
            exchange(ports::kSettingsKeeper, "CMD=SEARCH|QUERY=server_conf/big=?"));
  EXPECT_EQ("ANSWER=h1!h2|RESULT=SUCCESS",
            exchange(ports::kSettingsKeeper, "CMD=SEARCH|QUERY=/server_conf/backward/hostname=??"));
  // The two long entries took 100,020 and 100,019 bytes, 200,039 together, so the first was
  // dropped; the 40 bytes of the hostname entry then fit behind the second.
  EXPECT_EQ("|server_conf/big=?|" + big + "|/server_conf/backward/hostname=??|h1!h2",
            cacheText("SETTINGSKEEPERSHM"));
  // The paths with no leading slash and with a double one reach the same element but are different
  // query texts, so their cache entries can be told apart.
  EXPECT_EQ("ANSWER=" + big + "|RESULT=SUCCESS",
            exchange(ports::kSettingsKeeper, "CMD=SEARCH|QUERY=/server_conf//big=?"));
  // 100,059 + 100,021 = 200,080 bytes: dropping the oldest entry is enough, and the short one
  // after it stays.
  EXPECT_EQ("|/server_conf/backward/hostname=??|h1!h2|/server_conf//big=?|" + big,
            cacheText("SETTINGSKEEPERSHM"));
}

TEST_F(KeeperProcessTest, KilledKeeperLeavesACacheThatClientsTreatAsMissing) {
  pid_t keeper = start("settingsKeeper", ports::kSettingsKeeper);
  exchange(ports::kSettingsKeeper, "CMD=SEARCH|QUERY=/server_conf/log/path=?");
  // A second instance cannot bind; it ends with 0 and leaves the memory.
  pid_t second = spawn(program("settingsKeeper"), true);
  EXPECT_EQ(0, waitExit(second));
  EXPECT_EQ("|/server_conf/log/path=?|" + logs_, cacheText("SETTINGSKEEPERSHM"));
  EXPECT_NE(
      std::string::npos,
      readFile(logs_ + "settingsKeeper.log").find("*** E ***:SettingsKeeper::run: bind failed\n"));

  // SIGKILL gives the keeper no chance to remove the file; what ends with it is its hold on the
  // owner lock, and that tells clients not to read the text.
  stop(keeper, SIGKILL);
  EXPECT_TRUE(fileExists(platform::namedObjectPath("SETTINGSKEEPERSHM")));
  KeeperClient client(
      {ports::kSettingsKeeper, "SETTINGSKEEPERSEM", "SETTINGSKEEPERSHM", "SrvConfAttrHandler"});
  Values v;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(client.getShmCache("/server_conf/log/path=?", v));
  EXPECT_EQ("*** E ***:SrvConfAttrHandler::getShmCache: open shmMap failed.\n",
            ::testing::internal::GetCapturedStderr());
  // A fresh keeper recreates the memory empty.
  start("settingsKeeper", ports::kSettingsKeeper);
  // The old file is still there at the start, but without a live owner createShm makes it fresh,
  // so the old entry is gone.
  EXPECT_EQ("", cacheText("SETTINGSKEEPERSHM"));
}

TEST_F(KeeperProcessTest, NonLocalPeerIsRefusedWithOneWarningLine) {
  // Both addresses go on the loopback device, so the connection stays in the machine while its
  // peer address is not a loopback one. Adding them needs rights that the test may lack.
  if (std::system("ip addr add 10.78.1.1/32 dev lo 2>/dev/null") != 0 ||
      std::system("ip addr add 10.78.1.2/32 dev lo 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot add test addresses (not in a network namespace?)";
  }
  start("settingsKeeper", ports::kSettingsKeeper);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "10.78.1.1", &addr.sin_addr);
  // sin_port is still 0, so the system picks a port; binding matters for the address, which the
  // keeper sees as its peer.
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  addr.sin_port = htons(ports::kSettingsKeeper);
  ::inet_pton(AF_INET, "10.78.1.2", &addr.sin_addr);
  // Connecting succeeds even for a refused peer: the keeper judges the address of a connection it
  // has accepted, so refusal shows as a close without a reply.
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  const std::string request = "CMD=SEARCH|QUERY=/server_conf/log/path=?";
  platform::sendAll(fd, request.data(), request.size());
  std::string reply;
  platform::recvUntilClose(fd, &reply, 4096);
  platform::closeSocket(fd);
  EXPECT_EQ("", reply);
  // Local clients are unaffected; their answer also orders the log line.
  EXPECT_EQ("ANSWER=" + logs_ + "|RESULT=SUCCESS",
            exchange(ports::kSettingsKeeper, "CMD=SEARCH|QUERY=/server_conf/log/path=?"));
  EXPECT_NE(std::string::npos,
            readFile(logs_ + "settingsKeeper.log")
                .find("*** W ***:SettingsKeeper::run: connection refused, peer not local. "
                      "peer=[10.78.1.1]\n"));
}

TEST_F(KeeperProcessTest, SettingsKeeperWithoutArgumentWritesTwoLines) {
  pid_t pid = spawn(program("settingsKeeper"), false);
  EXPECT_EQ(1, waitExit(pid));
  EXPECT_EQ("invalid initial argument. argc=(1)\nexit.\n", readFile(logs_ + "settingsKeeper.log"));
  EXPECT_FALSE(fileExists(platform::namedObjectPath("SETTINGSKEEPERSHM")));
}

TEST_F(KeeperProcessTest, SettingsKeeperWithoutServerConfEndsWithOne) {
  ::unlink((root_ + "/quorvane/etc/server.conf").c_str());
  pid_t pid = spawn(program("settingsKeeper"), true);
  EXPECT_EQ(1, waitExit(pid));
  EXPECT_FALSE(fileExists(logs_ + "settingsKeeper.log"));
}

// The type c2 has no connection. That is a matter for a warning, not a parse failure, so queries
// still find both operations.
const char kSsmlA[] =
    "<SSML><service nsuri='urn:a'><operation type='c1'>add</operation>"
    "<operation type='c2'>sub</operation>"
    "<connection name='c1'><synchronizedTTL>30</synchronizedTTL>"
    "<StdIO><exec prog='/bin/adder -x'/></StdIO></connection>"
    "</service></SSML>";
const char kSsmlB[] =
    "<SSML><service><operation type='c3'>add</operation>"
    "<connection name='c3'><Socket hostname='svc' port='9000'/></connection>"
    "</service></SSML>";

TEST_F(KeeperProcessTest, CatalogKeeperLoadsSsmlFilesInNameOrder) {
  // Written in the reverse of name order, so the answers below cannot come out right by creation
  // order alone.
  writeFile(ssml_ + "b.ssml", kSsmlB);
  writeFile(ssml_ + "a.ssml", kSsmlA);
  // Neither this file nor the next is loaded: the extension is compared with its case, and only
  // what follows the last dot counts, "SSML" and "bak" here.
  writeFile(ssml_ + "c.SSML", kSsmlB);
  writeFile(ssml_ + "d.ssml.bak", kSsmlB);
  writeFile(ssml_ + "e.ssml", "<SSML><service>");
  ::mkdir((ssml_ + "sub.ssml").c_str(), 0700);
  // A stale cache of an earlier run does not survive the start.
  {
    platform::SharedMemory stale;
    ASSERT_TRUE(stale.create("CATALOGKEEPERSHM", 0x30000, true));
    std::memcpy(stale.data(), "|q|old", 7);
  }
  pid_t keeper = start("catalogKeeper", ports::kCatalogKeeper);
  EXPECT_EQ("", cacheText("CATALOGKEEPERSHM"));
  EXPECT_EQ("ANSWER=add!sub!add|RESULT=SUCCESS",
            exchange(ports::kCatalogKeeper, "CMD=SEARCH|QUERY=/SSML/service/operation=??"));
  // A "=?" query ends at the first document that answers, so b.ssml is not asked.
  EXPECT_EQ("ANSWER=add|RESULT=SUCCESS",
            exchange(ports::kCatalogKeeper, "CMD=SEARCH|QUERY=/SSML/service/operation=?"));
  EXPECT_EQ("ANSWER=svc|RESULT=SUCCESS",
            exchange(ports::kCatalogKeeper,
                     "CMD=SEARCH|QUERY=/SSML/service/connection,name=c3/Socket,hostname=?"));
  // XmlQuery throws for a path that does not compile; the client gets a failure reply and the
  // keeper goes on serving.
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=querey failed",
            exchange(ports::kCatalogKeeper, "CMD=SEARCH|QUERY=,"));

  // No settingsKeeper runs: the fallback log file, without extension.
  const std::string log = readFile(root_ + "/Quorvane/var/log/catalogKeeper");
  // listDirectory puts "." first and the keeper writes no log line for entry 0, while ".." is
  // logged like other directories.
  EXPECT_EQ(std::string::npos, log.find("is dir. [.]"));
  EXPECT_NE(std::string::npos, log.find("is dir. [..]\n"));
  // A directory is passed over before its extension is looked at, so this one is not parsed
  // despite its name.
  EXPECT_NE(std::string::npos, log.find("is dir. [sub.ssml]\n"));
  // The file that does not parse, with the parser's line and reason; the
  // start goes on with the others.
  EXPECT_NE(std::string::npos,
            log.find("*** W ***:CatalogKeeper::addXmlList: parsing file " + ssml_ +
                     "e.ssml failed. line 1: Premature end of data in tag service line 1\n"))
      << log;

  // A reload that meets it says so, and still serves what did load.
  ::unlink((ssml_ + "b.ssml").c_str());
  // The README's reload recipe shows it and fails.
  std::string out;
  EXPECT_NE(0, test::runCommand({"bash", std::string(getenv("QUORVANE_SOURCE_DIR")) +
                                             "/examples/recipes/reload-catalog.sh"},
                                &out));
  EXPECT_EQ("RESULT=FAILURE|RET_CODE=reload failed\n", out);
  EXPECT_EQ("", cacheText("CATALOGKEEPERSHM"));
  // The failed reload has still replaced the documents: b.ssml is gone from the answer.
  EXPECT_EQ("ANSWER=add!sub|RESULT=SUCCESS",
            exchange(ports::kCatalogKeeper, "CMD=SEARCH|QUERY=/SSML/service/operation=??"));
  EXPECT_NE(std::string::npos,
            readFile(root_ + "/Quorvane/var/log/catalogKeeper")
                .find("*** E ***:CatalogKeeper::connectProc: reload SSML failed\n"));
  ::unlink((ssml_ + "e.ssml").c_str());
  // With e.ssml gone no file is unreadable, which is what a reload needs to succeed.
  EXPECT_EQ("RESULT=SUCCESS", exchange(ports::kCatalogKeeper, "CMD=RELOAD_XML"));
  stop(keeper, SIGTERM);
  EXPECT_FALSE(fileExists(platform::namedObjectPath("CATALOGKEEPERSHM")));
}

// Files that parse but leave an operation unservable: each mistake is
// logged with its file and element, and the good file beside them is quiet.
TEST_F(KeeperProcessTest, CatalogKeeperNamesTheMistakesOfFilesThatParse) {
  const char kGood[] =
      "<SSML><service nsuri='urn:good'><operation type='g'>good</operation>"
      "<connection name='g'><synchronizedTTL>3</synchronizedTTL>"
      "<asynchronizedTTL>3</asynchronizedTTL><StdIO><exec prog='/bin/cat'/></StdIO>"
      "</connection></service></SSML>";
  // All the files are present at one start, so a single load must log all these messages; a file
  // with two mistakes takes two entries, the second with empty text.
  const struct {
    const char* file;
    const char* text;  // "": the file of the case before
    const char* logged;
  } kCases[] = {
      {"two.ssml",
       "<SSML><service nsuri='urn:one'/><service nsuri='urn:two'>"
       "<operation type='g'>two</operation></service></SSML>",
       "two.ssml: a second <service> (nsuri \"urn:two\"): a file holds one service"},
      {"type.ssml",
       "<SSML><service nsuri='urn:t'><operation type='nowhere'>op</operation></service></SSML>",
       "type.ssml: operation \"op\" has the type \"nowhere\", which names no connection"},
      {"misspelt.ssml",
       "<SSML><service nsuri='urn:m'><operaton type='g'>m</operaton></service></SSML>",
       "misspelt.ssml: <service> holds the unknown element <operaton>"},
      {"method.ssml",
       "<SSML><service nsuri='urn:x'><operation type='x'>x</operation>"
       "<connection name='x'><synchronizedTTL>3</synchronizedTTL>"
       "<asynchronizedTTL>3</asynchronizedTTL><StdIo><exec prog='/bin/cat'/></StdIo>"
       "</connection></service></SSML>",
       "method.ssml: connection \"x\" names no method callHub can call (<StdIO> or <Socket>)"},
      {"method.ssml", "", "method.ssml: connection \"x\" holds the unknown element <StdIo>"},
      {"ttl.ssml",
       "<SSML><service nsuri='urn:y'><operation type='y'>y</operation>"
       "<connection name='y'><asynchronizedTTL>3</asynchronizedTTL>"
       "<Socket hostname='h'/></connection></service></SSML>",
       "ttl.ssml: connection \"y\" has no <synchronizedTTL>: a synchronous call without a ttl "
       "of its own times out at once"},
      {"ttl.ssml", "", "ttl.ssml: connection \"y\": <Socket> needs both hostname and port"},
      {"root.ssml", "<SSLM><service/></SSLM>",
       "root.ssml: the root element is <SSLM>, not <SSML>: the file offers nothing"},
  };
  writeFile(ssml_ + "good.ssml", kGood);
  for (const auto& c : kCases) {
    if (*c.text != '\0') writeFile(ssml_ + c.file, c.text);
  }
  start("catalogKeeper", ports::kCatalogKeeper);
  // The constructor loads and logs before run opens the port, so these lines are written once
  // start has seen it listening.
  const std::string log = readFile(root_ + "/Quorvane/var/log/catalogKeeper");
  for (const auto& c : kCases) {
    EXPECT_NE(std::string::npos, log.find(ssml_ + c.logged)) << c.logged << "\n" << log;
  }
  // Operation types are checked once all files are read, hence the loadSSML prefix instead of
  // addXmlList.
  EXPECT_NE(std::string::npos,
            log.find("*** W ***:CatalogKeeper::loadSSML: " + ssml_ + "type.ssml"));
  EXPECT_EQ(std::string::npos, log.find("good.ssml")) << log;
  // None of them fails the load: they parse.
  EXPECT_EQ("RESULT=SUCCESS", exchange(ports::kCatalogKeeper, "CMD=RELOAD_XML"));
}

TEST_F(KeeperProcessTest, CatalogKeeperLogsWhereSettingsKeeperSays) {
  // Has to listen before catalogKeeper starts: that one learns the log path from it, and without
  // it would write to the fallback file checked below.
  start("settingsKeeper", ports::kSettingsKeeper);
  start("catalogKeeper", ports::kCatalogKeeper);
  EXPECT_TRUE(fileExists(logs_ + "catalogKeeper.log"));
  EXPECT_FALSE(fileExists(root_ + "/Quorvane/var/log/catalogKeeper"));
}

}  // namespace
}  // namespace Quorvane
