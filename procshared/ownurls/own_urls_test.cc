/*
 * Checks getBackwardURLs and getForwarderInfo against a settings keeper that runs inside the test
 * process on a real TCP port. The suite starts one FakeSettingsKeeper; each test loads its table
 * with set() and calls the function under test, whose queries are answered by the keeper's own
 * thread. Captured log output tells a failure that is logged from a plain false. Port, table and
 * query record are shared, so the tests must run one after another in a process.
 */
#include "procshared/ownurls/own_urls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "envelope/local_host.h"
#include "platform/unique_fd.h"
#include "testing/output_capture.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace {

// A settings keeper on 7109 that answers SEARCH from a table: the values of
// a path joined by "!", or FAILURE for a path it does not hold. No answer
// cache exists under the test's own root, so every query reaches it.
class FakeSettingsKeeper {
 public:
  FakeSettingsKeeper() : stopping_(false) {}
  ~FakeSettingsKeeper() { stop(); }

  // Replaces the whole table and forgets the recorded queries, so queries() reports only what was
  // asked since the last set(). The lock is needed because the serving thread reads the table and
  // appends to the record.
  void set(const std::map<std::string, std::vector<std::string>>& settings) {
    std::lock_guard<std::mutex> lock(mu_);
    settings_ = settings;
    queries_.clear();
  }
  std::vector<std::string> queries() {
    std::lock_guard<std::mutex> lock(mu_);
    return queries_;
  }

  // Listens before the thread exists, so a client that connects right after a true result waits in
  // the backlog even if loop() has not reached its first poll. False when the port cannot be
  // bound.
  bool start() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr;
    // The zeroed address is INADDR_ANY, so the keeper accepts on every local IPv4 address.
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(ports::kSettingsKeeper);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd_.get(), 16) != 0) {
      fd_.reset();  // no thread to stop
      return false;
    }
    // The thread gets the number by value and so never reads fd_, which the test's thread resets
    // in stop().
    const int listen_fd = fd_.get();
    thread_ = std::thread([this, listen_fd] { loop(listen_fd); });
    return true;
  }
  // The order matters: flag, join, then close. Closing first would let loop() poll a number that
  // is closed or already reused. A second call, or one after a failed start(), finds fd_ invalid
  // and returns before it could join a thread that is not joinable.
  void stop() {
    if (!fd_.valid()) return;
    stopping_ = true;
    thread_.join();
    fd_.reset();
  }

 private:
  void loop(int listen_fd) {
    while (!stopping_) {
      pollfd p{listen_fd, POLLIN, 0};
      // The 50 ms timeout bounds how long stop() waits for the join; a plain blocking accept would
      // hold it until another client came.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(listen_fd, nullptr, nullptr);
      if (c < 0) continue;
      char buffer[4097];
      // One recv is taken as the whole request, which is enough for these short queries. A failed
      // or empty read leaves an empty request, which gets the FAILURE reply.
      ssize_t n = ::recv(c, buffer, 4096, 0);
      std::string request(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      const std::string prefix = "CMD=SEARCH|QUERY=";
      std::string reply = "RESULT=FAILURE|RET_CODE=querey failed";
      if (request.rfind(prefix, 0) == 0) {
        std::string path = request.substr(prefix.size());
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the lookup, so paths that are answered with FAILURE are in the record
        // too.
        queries_.push_back(path);
        auto it = settings_.find(path);
        if (it != settings_.end()) {
          std::string answer;
          // The separator goes in front of a value once something is there: h1 and h2 become
          // "h1!h2".
          for (const std::string& v : it->second) answer += (answer.empty() ? "" : "!") + v;
          reply = "ANSWER=" + answer + "|RESULT=SUCCESS";
        }
      }
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  platform::UniqueFd fd_;
  std::atomic<bool> stopping_;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> settings_;
  std::vector<std::string> queries_;
};

// Root directory and keeper live as long as the suite, so the fixed port is bound once and not
// again for each test.
class OwnUrlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new std::string(test::makeTempDir("own_urls_"));
    ::setenv("QUORVANE_ROOT", root_->c_str(), 1);
    keeper_ = new FakeSettingsKeeper;
    ASSERT_TRUE(keeper_->start());
  }
  static void TearDownTestSuite() {
    // The keeper goes first: its destructor joins the serving thread before the directory is
    // removed.
    delete keeper_;
    test::removeTree(*root_);
    delete root_;
  }
  static std::string* root_;
  static FakeSettingsKeeper* keeper_;
};

std::string* OwnUrlsTest::root_ = nullptr;
FakeSettingsKeeper* OwnUrlsTest::keeper_ = nullptr;

// The keeper looks a path up by exact match, so these must equal "/server_conf" plus the text
// own_urls.cc asks with, down to the single or double question mark.
const char kProtocol[] = "/server_conf/backward/protocol=?";
const char kPort[] = "/server_conf/backward/port=?";
const char kCgi[] = "/server_conf/backward/cgi_location=?";
const char kHosts[] = "/server_conf/backward/hostname=??";

// Lines of a captured log that are exactly the unanswered-setting line.
int unansweredLines(const std::string& log) {
  // Compares whole lines, so a line that merely contains the text is not counted; a last line
  // without a newline is.
  int n = 0;
  std::string::size_type start = 0;
  while (start < log.size()) {
    std::string::size_type end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (log.compare(start, end - start, "*** ERROR ***") == 0) ++n;
    start = end + 1;
  }
  return n;
}

TEST_F(OwnUrlsTest, BackwardUrlsOnePerHostWithThePortUnlessItIs80) {
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> settings;
    std::vector<std::string> urls;
  } cases[] = {
      {"port 8080",
       {{kProtocol, {"http"}},
        {kPort, {"8080"}},
        {kCgi, {"/cgi-bin/gate.cgi"}},
        {kHosts, {"h1", "h2"}}},
       {"http://h1:8080/cgi-bin/gate.cgi", "http://h2:8080/cgi-bin/gate.cgi"}},
      {"port 80",
       {{kProtocol, {"http"}}, {kPort, {"80"}}, {kCgi, {"/gate"}}, {kHosts, {"h1"}}},
       {"http://h1/gate"}},
      {"no port",
       {{kProtocol, {"https"}}, {kCgi, {"/gate"}}, {kHosts, {"a", "b", "c"}}},
       {"https://a/gate", "https://b/gate", "https://c/gate"}},
  };
  // The "no port" case leaves the query for the port unanswered, which falls back to "80" and
  // therefore writes no port even for https.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keeper_->set(c.settings);
    std::vector<std::string> urls;
    ASSERT_TRUE(getBackwardURLs(urls));
    EXPECT_EQ(c.urls, urls);
  }
}

TEST_F(OwnUrlsTest, BackwardUrlsFailWithoutARequiredSetting) {
  const std::map<std::string, std::vector<std::string>> all = {
      {kProtocol, {"http"}}, {kPort, {"80"}}, {kCgi, {"/gate"}}, {kHosts, {"h1"}}};
  // The port is not in this list because it has a default; leaving it out does not fail the call.
  for (const char* missing : {kProtocol, kCgi, kHosts}) {
    SCOPED_TRACE(missing);
    auto settings = all;
    settings.erase(missing);
    keeper_->set(settings);
    // The host names are asked for last and appended only once they are answered, so the earlier
    // entry must stay alone whichever setting is missing.
    std::vector<std::string> urls = {"kept"};
    test::OutputCapture log;
    EXPECT_FALSE(getBackwardURLs(urls));
    // Exactly one line, because the first unanswered required setting ends the call.
    EXPECT_EQ(1, unansweredLines(log.finish()));
    EXPECT_EQ(std::vector<std::string>{"kept"}, urls);  // nothing appended
  }
}

TEST_F(OwnUrlsTest, ForwarderInfo) {
  const char kHost[] = "/server_conf/forwarder/hostname=?";
  const char kFwdPort[] = "/server_conf/forwarder/port=?";
  const char kFwdCgi[] = "/server_conf/forwarder/cgi_location=?";

  keeper_->set({{kHost, {"other.example"}}, {kFwdPort, {"8080"}}, {kFwdCgi, {"/cgi/gate"}}});
  std::string host, cgi;
  // A value no case expects, so 8080 below can only come from the call.
  int port = -1;
  ASSERT_TRUE(getForwarderInfo(host, port, cgi));
  EXPECT_EQ("other.example", host);
  EXPECT_EQ(8080, port);
  EXPECT_EQ("/cgi/gate", cgi);

  // A port that is not a number is 0; forwarding stays possible.
  keeper_->set({{kHost, {"other.example"}}, {kFwdPort, {"http"}}, {kFwdCgi, {"/g"}}});
  EXPECT_TRUE(getForwarderInfo(host, port, cgi));
  // "http" has no leading digits, so the conversion yields 0, which must replace the 8080 left
  // from the call before.
  EXPECT_EQ(0, port);

  // This machine itself is no forwarder, but the values are filled.
  keeper_->set({{kHost, {getLocalhostName()}}, {kFwdPort, {"81"}}, {kFwdCgi, {"/self"}}});
  {
    test::OutputCapture log;
    EXPECT_FALSE(getForwarderInfo(host, port, cgi));
    EXPECT_EQ(0, unansweredLines(log.finish()));  // not a failure to log
  }
  // The comparison with the local name is the last step, after all three outputs are set.
  EXPECT_EQ(getLocalhostName(), host);
  EXPECT_EQ(81, port);
  EXPECT_EQ("/self", cgi);

  // No forwarder element at all: false after the first query, and no
  // failure to log (a server without forwarder is a configuration).
  keeper_->set({});
  {
    test::OutputCapture log;
    EXPECT_FALSE(getForwarderInfo(host, port, cgi));
    EXPECT_EQ(0, unansweredLines(log.finish()));
  }
  // set() emptied the record, so this one path proves that neither port nor location was asked
  // for.
  EXPECT_EQ(std::vector<std::string>{kHost}, keeper_->queries());

  // A forwarder without port or location is a failure, and logged.
  for (const char* missing : {kFwdPort, kFwdCgi}) {
    SCOPED_TRACE(missing);
    std::map<std::string, std::vector<std::string>> settings = {
        {kHost, {"other.example"}}, {kFwdPort, {"80"}}, {kFwdCgi, {"/g"}}};
    settings.erase(missing);
    keeper_->set(settings);
    test::OutputCapture log;
    EXPECT_FALSE(getForwarderInfo(host, port, cgi));
    // With the host answered, a missing port returns before the location is asked for, and a
    // missing location is the last query; either way one line is logged.
    EXPECT_EQ(1, unansweredLines(log.finish()));
  }
}

}  // namespace
}  // namespace Quorvane
