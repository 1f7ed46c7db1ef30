// HttpPost against small fake servers: what goes on the wire, and every
// framing and failure of an answer as libcurl reads it.

#include "relayhub/http_post.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/cancel.h"
#include "relayhub/testing/fake_http_server.h"

namespace Quorvane {
namespace test {
namespace {

const int kPort = 8181;
const int kClosedPort = 8189;  // nothing listens there
const size_t kLimit = 1024;

using Outcome = HttpPostResult::Outcome;

// Each test gets a fresh fixture and so a fake server of its own; when that does not start, the
// ASSERT in SetUp keeps the test body from running.
class HttpPostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  HttpPostResult post(const std::string& body = "<a/>") {
    return HttpPost("127.0.0.1", kPort, "/cgi-bin/entryGate").post(body, "", kLimit);
  }
  FakeHttpServer server_{kPort};
};

TEST_F(HttpPostTest, RequestIsHttp11WithTheHeadersAPeerNeeds) {
  // Over 1 KiB, where libcurl would otherwise ask "Expect: 100-continue".
  const std::string body = "<a>" + std::string(5000, 'x') + "</a>";
  server_.answer(httpAnswer("<ok/>"));
  ASSERT_EQ(Outcome::kAnswered, post(body).outcome);
  ASSERT_EQ(1u, server_.postingCount());
  const FakeHttpServer::Posting posting = server_.postings()[0];
  EXPECT_EQ("POST /cgi-bin/entryGate HTTP/1.1", posting.request_line);
  EXPECT_EQ(0u, posting.raw.find("POST /cgi-bin/entryGate HTTP/1.1\r\n"));
  // The + 2 keeps the last header's CR LF, so a pattern with CR LF on both sides can match any
  // header line, while the body stays out of the search.
  const std::string head = posting.raw.substr(0, posting.raw.find("\r\n\r\n") + 2);
  // 5007 is the size of the body: 3 + 5000 + 4 bytes for the opening tag, the filling and the
  // closing tag.
  for (const char* line :
       {"\r\nHost: 127.0.0.1:8181\r\n", "\r\nContent-Type: text/xml; charset=UTF-8\r\n",
        "\r\nSOAPAction: \"\"\r\n", "\r\nContent-Length: 5007\r\n"}) {
    EXPECT_NE(std::string::npos, head.find(line)) << line << " in " << head;
  }
  EXPECT_EQ(std::string::npos, head.find("Expect")) << head;
  // Every line of the head ends with CR LF.
  for (size_t at = head.find('\n'); at != std::string::npos; at = head.find('\n', at + 1)) {
    EXPECT_EQ('\r', head[at - 1]) << head;
  }
  EXPECT_EQ(body, posting.body);
}

// Each raw answer goes through a real exchange. In the chunked case the chunks of 3 and 5 bytes
// join to a body of 8 bytes; in the short chunked one the size 10 is hexadecimal, so 16 bytes are
// promised and 4 come. The too long case sends one byte more than kLimit with no length announced,
// so the limit is hit while reading.
TEST_F(HttpPostTest, AnswersInEveryFraming) {
  struct Case {
    const char* name;
    std::string raw;
    Outcome outcome;
    int status;
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n<a/>", Outcome::kAnswered, 200,
       "<a/>"},
      {"length, more after it", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n<a/>trailing",
       Outcome::kAnswered, 200, "<a/>"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n<a>\r\n5\r\nx</a>\r\n0\r\n\r\n",
       Outcome::kAnswered, 200, "<a>x</a>"},
      {"close", "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<a>\r\n</a>", Outcome::kAnswered,
       200, "<a>\r\n</a>"},
      {"LF head", "HTTP/1.1 500 Internal Server Error\nContent-Length: 4\n\n<a/>",
       Outcome::kAnswered, 500, "<a/>"},
      {"redirect not followed",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:8189/x\r\nContent-Length: 0\r\n\r\n",
       Outcome::kAnswered, 302, ""},
      {"short", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n<a/>", Outcome::kShort, 200, ""},
      {"short chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n<a/>",
       Outcome::kShort, 200, ""},
      {"empty", "", Outcome::kEmpty, 0, ""},
      {"no header", "<bare/>", Outcome::kNoHeader, 0, ""},
      {"bad status line", "HTTP/1.0 OK\r\n\r\n<a/>", Outcome::kBadHeader, 0, ""},
      {"too long", "HTTP/1.1 200 OK\r\n\r\n" + std::string(kLimit + 1, 'x'), Outcome::kTooLong, 200,
       ""},
  };
  for (const Case& c : cases) {
    server_.answer(c.raw);
    HttpPostResult result = post();
    EXPECT_EQ(c.outcome, result.outcome) << c.name << ": " << result.error;
    EXPECT_EQ(c.body, result.body) << c.name;
    if (c.status != 0) {
      EXPECT_EQ(c.status, result.status) << c.name;
    }
    if (c.outcome != Outcome::kAnswered) {
      EXPECT_FALSE(result.error.empty()) << c.name;
    }
  }
  // The comma operator sets the server's answer before post() runs. The 4 bytes stay counted in
  // received although the body itself is dropped for kShort.
  HttpPostResult short_one =
      (server_.answer("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n<a/>"), post());
  EXPECT_EQ(4u, short_one.received);
  EXPECT_EQ(40, short_one.announced);
}

// The variables point at a port where nothing listens, so a post that went through the proxy would
// end as kNotConnected instead of bringing the answer.
TEST_F(HttpPostTest, NoProxyFromTheEnvironment) {
  server_.answer(httpAnswer("<direct/>"));
  const std::string proxy = "http://127.0.0.1:" + std::to_string(kClosedPort);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, proxy.c_str(), 1);
  }
  HttpPostResult result = post();
  // Environment variables belong to the whole process, so they are removed before the checks and
  // do not reach later tests.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  EXPECT_EQ(Outcome::kAnswered, result.outcome) << result.error;
  EXPECT_EQ("<direct/>", result.body);
}

TEST_F(HttpPostTest, TargetsThatCannotBeReachedOrMayNotBePosted) {
  EXPECT_EQ(Outcome::kNotConnected,
            HttpPost("127.0.0.1", kClosedPort, "/p").post("<a/>", "", kLimit).outcome);
  EXPECT_EQ(Outcome::kNotConnected,
            HttpPost("no-such-host.invalid", kPort, "/p").post("<a/>", "", kLimit).outcome);
  // Each row spoils one field of a target that would otherwise reach the running server; the count
  // of 0 postings after the loop shows that the refusal came before anything was sent.
  struct Target {
    const char* host;
    unsigned int port;
    const char* path;
    const char* action;
  } refused[] = {
      {"user@127.0.0.1", kPort, "/p", ""},
      {"127.0.0.1/x", kPort, "/p", ""},
      {"", kPort, "/p", ""},
      {"127.0.0.1", 0, "/p", ""},
      {"127.0.0.1", 70000, "/p", ""},
      {"127.0.0.1", kPort, "/p q", ""},
      {"127.0.0.1", kPort, "/p\r\nX: 1", ""},
      {"127.0.0.1", kPort, "p", ""},
      {"127.0.0.1", kPort, "/p", "a\r\nX: 1"},
  };
  for (const Target& t : refused) {
    EXPECT_EQ(Outcome::kRefused,
              HttpPost(t.host, t.port, t.path).post("<a/>", t.action, kLimit).outcome)
        << t.host << " " << t.port << " " << t.path;
  }
  EXPECT_EQ(0u, server_.postingCount());
}

TEST_F(HttpPostTest, FiredCancelTokenEndsAPostAtOnce) {
  server_.setHold(true);
  platform::CancelToken token;
  HttpPostResult result;
  auto started = std::chrono::steady_clock::now();
  std::thread worker([&] {
    // A token counts for the thread that opens its Scope, so the scope is opened inside the worker
    // and not in the test's own thread.
    platform::CancelToken::Scope scope(&token);
    result = post();
  });
  // Waits until the server has the request, so the token fires while the post is waiting for an
  // answer that is being held back.
  ASSERT_TRUE(server_.waitForPostings(1, 5000));
  token.fire();
  worker.join();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(Outcome::kCancelled, result.outcome);
  EXPECT_LT(took, std::chrono::seconds(5));
  server_.setHold(false);
  // The held connection is let go.
  for (int i = 0; i < 100 && server_.heldClosedCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(1u, server_.heldClosedCount());
}

}  // namespace
}  // namespace test
}  // namespace Quorvane
