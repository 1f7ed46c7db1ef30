// Service lookups against a real catalogKeeper (in a network namespace of
// the test's own).

#include "procshared/catalog/ssml_info_func.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/common/ports.h"
#include "gtest/gtest.h"
#include "keepers/testing/keeper_helpers.h"
#include "platform/net.h"
#include "testing/server_conf.h"

namespace Quorvane {
namespace {

using test::writeFile;

// parseNumber stops at the first character that is no digit and keeps what it has, so "30s" gives
// 30, while "x5" and "+80" stop before any digit and give 0. 4294967295 is the largest value kept.
// The twenty nines are given up at the tenth digit, where the sum first passes 32 bits, so the
// 64-bit sum cannot wrap round to a plausible number.
TEST(ParseNumberTest, DigitsAfterBlanksOnly) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"30", 30},
      {"30s", 30},
      {" 12", 12},
      {"\t7", 7},
      {"", 0},
      {"x5", 0},
      {"+80", 0},
      {"-1", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, SSMLInfoFunc::parseNumber(c.text)) << c.text;
}

// Operations and types are paired by position: add, add, orphan against c1, c2, c9. The repeated
// name tests that the first match wins, c1 offers two methods in a fixed order, and c9 names no
// connection at all. Tests rely on these details, and the reload test also edits this text.
const char kCalc[] =
    "<SSML><service nsuri='urn:calc'>"
    "<operation type='c1'>add</operation><operation type='c2'>add</operation>"
    "<operation type='c9'>orphan</operation>"
    "<connection name='c1'><synchronizedTTL>30s</synchronizedTTL>"
    "<asynchronizedTTL>x5</asynchronizedTTL>"
    "<StdIO><exec prog='/bin/adder -x'/></StdIO><Socket hostname='h' port='1'/></connection>"
    "<connection name='c2'><Socket hostname='svc' port='9000'/></connection>"
    "</service></SSML>";
// The service has no nsuri, so its operation is found only by a lookup with an empty namespace.
const char kPlain[] =
    "<SSML><service><operation type='s1'>plain</operation>"
    "<connection name='s1'><synchronizedTTL> 12</synchronizedTTL>"
    "<Socket hostname='plainhost' port='+80'/></connection></service></SSML>";
// FIFO stands before a complete Socket element: the method becomes FIFO although the hostname and
// port queries succeed.
const char kHttpNs[] =
    "<SSML><service nsuri='http://ex.org/calc'><operation type='h1'>mul</operation>"
    "<connection name='h1'><asynchronizedTTL>7</asynchronizedTTL><FIFO/>"
    "<Socket hostname='x' port='2'/></connection></service></SSML>";

const char kStdio[] =
    "<SSML><service nsuri='urn:io'><operation type='io'>cat</operation>"
    "<connection name='io'><synchronizedTTL>1</synchronizedTTL>"
    "<asynchronizedTTL>1</asynchronizedTTL><StdIO><exec prog='/bin/cat'/></StdIO>"
    "</connection></service></SSML>";

// Gives each test its own root with the four documents and, where the test asks for it, a live
// keeper. Documents must be written before startKeeper, which SetUp ensures by running first.
class SSMLInfoFuncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTestRoot();
    std::string ssml = root_ + "/ssml/";
    ::mkdir(ssml.c_str(), 0700);
    writeFile(ssml + "a.ssml", kCalc);
    writeFile(ssml + "b.ssml", kPlain);
    writeFile(ssml + "c.ssml", kHttpNs);
    writeFile(ssml + "d.ssml", kStdio);
    test::ServerConf().ssmlPath(ssml).writeUnder(root_);
  }
  void TearDown() override {
    // keeper_ stays -1 in a test that starts no keeper, and kill(-1) would signal every process
    // this one may signal. Waiting after the kill reaps the child and makes sure it has ended
    // before its root is removed.
    if (keeper_ > 0) {
      ::kill(keeper_, SIGKILL);
      ::waitpid(keeper_, nullptr, 0);
    }
    test::removeTestRoot(root_);
  }
  // Returns once the keeper accepts connections, trying up to 500 times with 10 ms between tries,
  // about 5 seconds of waiting. It must return void because FAIL() returns from the function it
  // stands in. A child whose exec fails leaves through _exit, so it never runs on into the test
  // code.
  void startKeeper() {
    std::string bin = CATALOGKEEPER_PATH;
    keeper_ = ::fork();
    if (keeper_ == 0) {
      ::execl(bin.c_str(), bin.c_str(), "x", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      int fd = platform::connectTcp("127.0.0.1", ports::kCatalogKeeper);
      if (fd >= 0) {
        platform::closeSocket(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "catalogKeeper did not start";
  }
  // Runs one getSSMLInfo and takes what it wrote to standard error. Both key fields are set on
  // every call, so an info can be used again. The result is held in a local because the capture
  // must be ended before returning: gtest allows only one at a time.
  bool lookUp(const std::string& op, const std::string& ns, SSMLInfo* info,
              std::string* log = nullptr) {
    info->setOperationName(op);
    info->setNsUri(ns);
    ::testing::internal::CaptureStderr();
    bool found = SSMLInfoFunc::getSSMLInfo(*info);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (log) *log = err;
    return found;
  }
  std::string root_;
  pid_t keeper_ = -1;
};

TEST_F(SSMLInfoFuncTest, FillsEveryFieldFromTheOperationsConnection) {
  startKeeper();
  SSMLInfo info;
  std::string log;
  ASSERT_TRUE(lookUp("add", "urn:calc", &info, &log));
  // The search stops at index 0 of the names, and index 0 of the types is c1.
  EXPECT_EQ("c1", info.getOperationType());  // the first of two "add"
  EXPECT_EQ(30u, info.getSyncTTL());
  EXPECT_EQ(0u, info.getAsyncTTL());
  EXPECT_EQ("/bin/adder -x", info.getExecProg());
  EXPECT_EQ("h", info.getHostname());
  EXPECT_EQ(1u, info.getPort());
  EXPECT_EQ("StdIO", info.getConnectionMethod());  // StdIO comes before Socket
  // Position 0 means that nothing may be logged before the begin line. The single "values = add"
  // line also shows that the search stopped at the first match.
  EXPECT_EQ(0u, log.find("===== SSMLInfoFunc::getOperationNameAndType() begin =====\n"
                         "values = add, ssmlInfo.operationName = add\n"
                         "SSMLInfoFunc::getOperationNameAndType: obtain operationType\n"
                         "values1[operationNum] = c1\n"
                         "===== SSMLInfoFunc::getOperationNameAndType() end   =====\n"
                         "values[0] = 30s\n"
                         "SSMLInfoFunc::getSSMLInfo:ssmlInfo.getSyncTTL() = 30\n"
                         "values[0] = x5\n"
                         "SSMLInfoFunc::getSSMLInfo:ssmlInfo.getAsyncTTL() = 0\n"))
      << log;
  // The names examined share one line that ends at the first known method, so Socket, which
  // follows StdIO in c1, does not appear.
  EXPECT_NE(std::string::npos,
            log.find("\nvalues = synchronizedTTL, values = asynchronizedTTL, values = StdIO, \n"
                     "SSMLInfoFunc::getSSMLInfo:ssmlInfo.getConnectionMethod() = StdIO\n"))
      << log;

  // Without namespace: names of every document, in load order.
  SSMLInfo plain;
  // The names and types queries must list operations in the same order here too. With a.ssml
  // loaded first, "plain" is at index 3 after add, add, orphan, and index 3 of c1, c2, c9, s1 is
  // s1.
  ASSERT_TRUE(lookUp("plain", "", &plain));
  EXPECT_EQ("s1", plain.getOperationType());
  EXPECT_EQ(12u, plain.getSyncTTL());
  EXPECT_EQ(0u, plain.getPort());  // "+80": a sign gives 0
  EXPECT_EQ("plainhost", plain.getHostname());
  EXPECT_EQ("Socket", plain.getConnectionMethod());

  // A namespace URI with "/" is protected by the quotes.
  SSMLInfo mul;
  ASSERT_TRUE(lookUp("mul", "http://ex.org/calc", &mul));
  EXPECT_EQ(7u, mul.getAsyncTTL());
  EXPECT_EQ("FIFO", mul.getConnectionMethod());

  // A type that names no connection: found, every field at its default.
  SSMLInfo orphan;
  // Only the operation decides whether a lookup is found; failed connection queries then set 0 or
  // an empty string.
  ASSERT_TRUE(lookUp("orphan", "urn:calc", &orphan));
  EXPECT_EQ("c9", orphan.getOperationType());
  EXPECT_EQ(0u, orphan.getSyncTTL());
  EXPECT_EQ("", orphan.getHostname());
  EXPECT_EQ("", orphan.getConnectionMethod());
}

// A lookup that finds nothing is logged only when the connection's method
// needs the field: a Socket connection has no program, a StdIO one no host;
// without a callable method every failed lookup is logged.
TEST_F(SSMLInfoFuncTest, LookupsTheMethodDoesNotNeedAreNotLogged) {
  startKeeper();
  const struct {
    const char* op;
    const char* ns;
    bool socket_lines;  // the hostname and port lookups logged
    bool stdio_line;    // the program lookup logged
  } kCases[] = {
      {"plain", "", false, false},                 // Socket without program
      {"cat", "urn:io", false, false},             // StdIO without host and port
      {"add", "urn:calc", false, false},           // StdIO with both
      {"mul", "http://ex.org/calc", false, true},  // FIFO: nothing callable
      {"orphan", "urn:calc", true, true},          // no connection at all
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.op);
    SSMLInfo info;
    std::string log;
    ASSERT_TRUE(lookUp(c.op, c.ns, &info, &log));
    EXPECT_EQ(c.socket_lines,
              log.find("*** ERROR ***query = [/SSML/service/connection,name=" +
                       info.getOperationType() + "/Socket,port=?]\n") != std::string::npos)
        << log;
    EXPECT_EQ(c.stdio_line,
              log.find("*** ERROR ***query = [/SSML/service/connection,name=" +
                       info.getOperationType() + "/StdIO/exec,prog=?]\n") != std::string::npos)
        << log;
  }
}

TEST_F(SSMLInfoFuncTest, UnknownOperationsAndUnusableTextsAreNotFound) {
  startKeeper();
  SSMLInfo info;
  EXPECT_FALSE(lookUp("plain", "urn:calc", &info));  // no service of that nsuri lists it
  EXPECT_FALSE(lookUp("nothing", "", &info));
  // Each text holds a character that is refused in a query value. "/" is missing from this list
  // because the quotes allow it in a namespace; in an operation name, below, it is refused.
  for (const char* ns : {"urn:x'y", "urn:a,b", "urn:a=b", "urn:?", "urn:a|b", "urn:a!b"}) {
    std::string log;
    EXPECT_FALSE(lookUp("add", ns, &info, &log)) << ns;
    // Exactly one line shows that the text was refused before the begin line and before any query
    // was sent.
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  }
  for (const char* op : {"a/b", "a!b", "a'b", "a=?"}) {
    std::string log;
    EXPECT_FALSE(lookUp(op, "", &info, &log)) << op;
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  }
}

TEST_F(SSMLInfoFuncTest, ALookupAskedAgainGivesTheSameResultAndLines) {
  startKeeper();
  struct Case {
    const char* op;
    const char* ns;
    bool found;
  } cases[] = {
      {"add", "urn:calc", true},
      {"orphan", "urn:calc", true},
      {"plain", "urn:calc", false},
      {"nothing", "", false},
  };
  // A repeat served from LookupCache must write the stored lines again, for failures as well.
  // "orphan" is the mixed case: found, yet with unanswered field queries, so it is kept only if
  // the keeper is known to have failed each of them.
  for (const Case& c : cases) {
    SSMLInfo first, again;
    std::string first_log, again_log;
    EXPECT_EQ(c.found, lookUp(c.op, c.ns, &first, &first_log)) << c.op;
    EXPECT_EQ(c.found, lookUp(c.op, c.ns, &again, &again_log)) << c.op;
    // Without this, two empty logs would compare equal and prove nothing.
    EXPECT_FALSE(first_log.empty()) << c.op;
    EXPECT_EQ(first_log, again_log) << c.op;
    EXPECT_EQ(first.getOperationType(), again.getOperationType()) << c.op;
    EXPECT_EQ(first.getSyncTTL(), again.getSyncTTL()) << c.op;
    EXPECT_EQ(first.getExecProg(), again.getExecProg()) << c.op;
    EXPECT_EQ(first.getConnectionMethod(), again.getConnectionMethod()) << c.op;
  }
}

TEST_F(SSMLInfoFuncTest, AReloadedCatalogIsSeenAtOnce) {
  startKeeper();
  SSMLInfo before;
  // Both a failure and a success are looked up before the reload, so that either could have been
  // kept; neither may outlive the catalog's generation.
  EXPECT_FALSE(lookUp("added", "urn:calc", &before));
  ASSERT_TRUE(lookUp("add", "urn:calc", &before));
  EXPECT_EQ(30u, before.getSyncTTL());
  std::string changed = kCalc;
  changed.replace(changed.find("30s"), 3, "45");
  // Only the operation's name changes. "added" keeps type c9 and so is found without a connection.
  changed.replace(changed.find("orphan"), 6, "added");
  writeFile(root_ + "/ssml/a.ssml", changed);
  // The lookups follow the reply with no wait, so the new catalog must already be in use when the
  // keeper reports success. An answer kept from before would still give 30 instead of 45.
  ASSERT_EQ("RESULT=SUCCESS", test::keeperExchange(ports::kCatalogKeeper, "CMD=RELOAD_XML"));
  SSMLInfo after;
  ASSERT_TRUE(lookUp("add", "urn:calc", &after));
  EXPECT_EQ(45u, after.getSyncTTL());
  EXPECT_TRUE(lookUp("added", "urn:calc", &after));
}

// With no generation to read, the lookup goes past LookupCache and its first query ends it as
// unreachable, which getSSMLInfo reports as false. The expected lines show the order of attempts:
// shared memory first, then the connection.
TEST_F(SSMLInfoFuncTest, WithoutKeeperNothingIsFound) {
  SSMLInfo info;
  std::string log;
  EXPECT_FALSE(lookUp("add", "urn:calc", &info, &log));
  EXPECT_NE(std::string::npos,
            log.find("*** E ***:SSMLAttrHandler::getShmCache: open shmMap failed.\n"
                     "*** E ***:SSMLAttrHandler::connectManager connect failed\n"
                     "*** E ***:SSMLAttrHandler::queryXml: connect manager failed.\n"))
      << log;
}

}  // namespace
}  // namespace Quorvane
