// Three complete servers, A and B behind lighttpd and C behind Apache 2.4,
// each in a network namespace of its own and joined to A by a veth pair,
// with fake next servers beside B: forwarding between them as a client
// sees it through A's (or C's) web server.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "e2e/server_rig.h"
#include "relayhub/testing/fake_http_server.h"
#include "testing/envelope_text.h"
#include "testing/netns.h"
#include "testing/process.h"
#include "testing/wait.h"

namespace Quorvane {
namespace e2e {
namespace {

// The namespace the server itself writes its header block in.
const char kHeaderNs[] = "urn:quorvane:header-block:1";

// A's host name, and so the address in the self-forwarding spellings that must be recognised as A
// itself.
const char kAddressA[] = "10.213.7.1";
const char kAddressB[] = "10.213.7.2";
// C's network: A is 10.213.8.1 there, and C reaches A's first address
// through it.
const char kAddressAForC[] = "10.213.8.1";
const char kAddressC[] = "10.213.8.2";
const int kRelayPort = ports::kRelayHub;

// Fake next servers in B's network.
const int kErrorPagePort = 8092;
const int kTruncatingPort = 8093;
const int kFaultPort = 8094;
const int kEndlessPort = 8095;
const int kChunkedPort = 8096;
// No fake server is started on this port, which is what gives the "connection refused" case.
const int kClosedPort = 8099;

// path has to bring its own leading slash, since nothing is put between it and the port.
std::string urlOn(const std::string& address, int port, const std::string& path) {
  return "http://" + address + ":" + std::to_string(port) + path;
}

// An echo request whose header block holds the forward path.
std::string echoVia(const std::vector<std::string>& forward_path, const std::string& text,
                    const std::string& operation = "echo") {
  std::string block;
  // An empty path adds no forwarder element, so the request is served where it is posted.
  // Otherwise the URLs keep their order, first hop first: {B, A} posted to A travels A, B, A.
  if (!forward_path.empty()) {
    block = "<forwarder>";
    for (const std::string& url : forward_path) block += "<forward_path>" + url + "</forward_path>";
    block += "</forwarder>";
  }
  return test::soapEnvelope(block,
                            "<m:" + operation + " xmlns:m=\"urn:quorvane:examples:echo\"><text>" +
                                text + "</text></m:" + operation + ">",
                            kHeaderNs);
}

// The same asynchronous: a receipt at once, the answer by a later poll.
std::string asyncEchoVia(const std::vector<std::string>& forward_path, const std::string& text) {
  // The ttl of 120 seconds is twice the 60 seconds pollUntil() waits, so the request does not
  // expire while a test still polls for it.
  std::string block = "<async>true</async><ttl type=\"second\">120</ttl><forwarder>";
  for (const std::string& url : forward_path) block += "<forward_path>" + url + "</forward_path>";
  block += "</forwarder>";
  return test::soapEnvelope(
      block, "<m:echo xmlns:m=\"urn:quorvane:examples:echo\"><text>" + text + "</text></m:echo>",
      kHeaderNs);
}

// The search resumes one character after a match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Sent whole by fault_, while truncating_ sends its first 100 bytes. The Server.Peer code lets a
// test tell this fault from one that A makes itself.
const char kPeerFault[] =
    "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server.Peer</faultcode>"
    "<faultstring>fault of the peer</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>\r\n";

// One set of servers is shared by all tests of the suite, so their logs carry over from test to
// test. A test that counts log lines has to compare with a count taken beforehand.
class TwoServerTest : public ::testing::Test {
 protected:
  // A step that fails stores its reason in start_error_ and returns with started_ still false.
  // SetUp() then fails each test with that reason, and TearDownTestSuite() deletes what was
  // created.
  static void SetUpTestSuite() {
    test::keepSanitizerQuarantineSmall();  // the memory bound of the endless next server
    network_ = new test::PeerNetwork();
    a_ = new ServerRig();
    b_ = new ServerRig();
    if (!network_->create(kAddressA, kAddressB)) {
      start_error_ = network_->error();
      return;
    }
    ServerRig::Options options;
    options.host_name = kAddressA;
    options.http_bind = "0.0.0.0";
    if (!a_->start(options)) {
      start_error_ = "A: " + a_->error();
      return;
    }
    options.host_name = kAddressB;
    options.netns = network_->path();
    if (!b_->start(options)) {
      start_error_ = "B: " + b_->error();
      return;
    }
    network_c_ = new test::PeerNetwork();
    c_ = new ServerRig();
    if (!network_c_->create(kAddressAForC, kAddressC)) {
      start_error_ = network_c_->error();
      return;
    }
    options.host_name = kAddressC;
    options.netns = network_c_->path();
    options.web_server = ServerRig::WebServer::kApache;
    // Set after A and B have started, so it reaches C alone; tests take a SignatureValue as a sign
    // that C wrote the answer.
    options.add_signature = true;
    if (!c_->start(options)) {
      start_error_ = "C: " + c_->error();
      return;
    }
    // The fake servers must be created and started while this scope lives, because their ports
    // have to open in B's namespace. It ends when this function returns.
    test::NetnsScope in_b(network_->path());
    error_page_ = new test::FakeHttpServer(kErrorPagePort);
    truncating_ = new test::FakeHttpServer(kTruncatingPort);
    fault_ = new test::FakeHttpServer(kFaultPort);
    endless_ = new test::EndlessHttpServer(kEndlessPort);
    chunked_ = new test::FakeHttpServer(kChunkedPort);
    // The same status 500 as fault_ sends, but with HTML in place of an envelope: this one must
    // become a fault of A's own, the other must reach the client.
    error_page_->answer(
        "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n"
        "<html><head><title>500</title></head><body>500 Internal Server Error</body></html>");
    // Announces 400 bytes but sends 100, so the missing rest can be noticed only by comparing with
    // Content-Length.
    truncating_->answer("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 400\r\n\r\n" +
                        std::string(kPeerFault).substr(0, 100));
    fault_->answer("HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/xml\r\n\r\n" +
                   std::string(kPeerFault));
    // The answer of a server that streams it: in chunks, the envelope cut
    // inside its tags.
    chunked_->setScript([](const test::FakeHttpServer::Posting&) {
      const std::string envelope = test::soapEnvelope(
          "",
          "<m:echoResponse xmlns:m=\"urn:quorvane:examples:echo\"><text>sent in chunks"
          "</text></m:echoResponse>");
      std::string raw =
          "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
      // 37 bytes a chunk is 25 in hexadecimal, the size line the chunked test later looks for. The
      // last chunk may be shorter, and substr stops at the end by itself.
      for (size_t at = 0; at < envelope.size(); at += 37) {
        const std::string chunk = envelope.substr(at, 37);
        char size[16];
        snprintf(size, sizeof size, "%zx", chunk.size());
        raw += std::string(size) + "\r\n" + chunk + "\r\n";
      }
      // The chunk of size zero ends the body; without it the reader could not tell a complete
      // answer from a broken one.
      return raw + "0\r\n\r\n";
    });
    // The namespace check comes first, so no fake server starts when entering B's network has
    // failed.
    if (!in_b.ok() || !error_page_->start() || !truncating_->start() || !fault_->start() ||
        !endless_->start() || !chunked_->start()) {
      start_error_ = "fake next servers do not start in B's network";
      return;
    }
    started_ = true;
  }
  // The servers go before the networks they run in. After an early return some pointers are still
  // null, which delete accepts.
  static void TearDownTestSuite() {
    delete chunked_;
    delete endless_;
    delete fault_;
    delete truncating_;
    delete error_page_;
    delete c_;
    delete b_;
    delete a_;
    delete network_c_;
    delete network_;
  }
  void SetUp() override { ASSERT_TRUE(started_) << start_error_; }

  // What A's client gets, with the CGI framing checked.
  static std::string postToA(const std::string& body) {
    // EXPECT does not stop the function, so the body is returned on another status too and the
    // caller's own checks still print it.
    HttpReply reply = a_->post(body);
    EXPECT_EQ(200, reply.status) << reply.raw_head;
    return reply.body;
  }
  // Counts over A's relayHub log, one match per job, so the difference of two calls gives the jobs
  // in between.
  static size_t relayJobsOfA() { return count(a_->log("relayHub"), "extract Operation"); }

  // Polls a server with a receipt until the answer that carries text comes;
  // the last answer.
  static std::string pollUntil(ServerRig* rig, const std::string& receipt,
                               const std::string& text) {
    // The receipt is posted back as it came, since it carries the message_id that a poll needs.
    // When 60 seconds pass without the text, the last body is returned and the caller's check
    // shows it.
    std::string body;
    test::waitUntil(
        [&] {
          body = rig->post(receipt).body;
          if (body.find(text) != std::string::npos) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return false;
        },
        60000);
    return body;
  }

  static test::PeerNetwork* network_;
  static ServerRig* a_;
  static ServerRig* b_;
  static test::PeerNetwork* network_c_;
  static ServerRig* c_;  // behind Apache, signing
  static test::FakeHttpServer* error_page_;
  static test::FakeHttpServer* truncating_;
  static test::FakeHttpServer* fault_;
  static test::EndlessHttpServer* endless_;
  static test::FakeHttpServer* chunked_;
  static bool started_;
  static std::string start_error_;
};

// Null until SetUpTestSuite() fills them, which keeps the deletes valid after a start that stopped
// halfway.
test::PeerNetwork* TwoServerTest::network_ = nullptr;
ServerRig* TwoServerTest::a_ = nullptr;
ServerRig* TwoServerTest::b_ = nullptr;
test::PeerNetwork* TwoServerTest::network_c_ = nullptr;
ServerRig* TwoServerTest::c_ = nullptr;
test::FakeHttpServer* TwoServerTest::error_page_ = nullptr;
test::FakeHttpServer* TwoServerTest::truncating_ = nullptr;
test::FakeHttpServer* TwoServerTest::fault_ = nullptr;
test::EndlessHttpServer* TwoServerTest::endless_ = nullptr;
test::FakeHttpServer* TwoServerTest::chunked_ = nullptr;
bool TwoServerTest::started_ = false;
std::string TwoServerTest::start_error_;

TEST_F(TwoServerTest, SelfForwardingInAnySpellingIsRefused) {
  const std::string path = "/cgi-bin/entryGate";
  // Each entry names A in another way: the loopback address, upper case in scheme or host, a port
  // with a leading zero, a query, a fragment. Comparing the URL text alone would miss them.
  const std::vector<std::string> spellings = {
      a_->ownUrl(),
      urlOn("127.0.0.1", 8080, path),
      "HTTP://" + std::string(kAddressA) + ":08080" + path,
      urlOn("LOCALHOST", 8080, path + "?x=1"),
      urlOn(kAddressA, 8080, path + "#top"),
  };
  for (const std::string& url : spellings) {
    size_t jobs_before = relayJobsOfA();
    std::string body = postToA(echoVia({url}, "x", "noSuchOperation"));
    EXPECT_NE(std::string::npos, body.find("OperationNotFound")) << url << "\n" << body;
    // At most one new job per request: a request that A kept forwarding to itself would add more.
    EXPECT_LE(relayJobsOfA(), jobs_before + 1) << url;
    // A known operation is served here.
    body = postToA(echoVia({url}, "served here"));
    EXPECT_NE(std::string::npos, body.find("served here")) << url << "\n" << body;
    EXPECT_EQ(std::string::npos, body.find("Fault")) << url << "\n" << body;
  }
}

TEST_F(TwoServerTest, UnusableAnswersAreFaultsNamingTheNextServer) {
  // problem is the text expected right after "next server <url>: " in the fault.
  struct Case {
    std::string url;
    const char* problem;
  };
  const Case cases[] = {
      {urlOn(kAddressB, 8080, "/no-such/entryGate"), "HTTP status 404"},
      {urlOn(kAddressB, kErrorPagePort, "/cgi-bin/entryGate"), "HTTP status 500"},
      {urlOn(kAddressB, kTruncatingPort, "/cgi-bin/entryGate"),
       "answer shorter than its Content-Length"},
      {urlOn(kAddressB, kClosedPort, "/cgi-bin/entryGate"), "connection refused"},
  };
  for (const Case& c : cases) {
    std::string body = postToA(echoVia({c.url}, "x"));
    EXPECT_NE(std::string::npos, body.find("Server.NextServerFailed")) << c.url << "\n" << body;
    EXPECT_NE(std::string::npos, body.find("next server " + c.url + ": " + c.problem))
        << c.url << "\n"
        << body;
    // The next server's error page must not show up inside the fault.
    EXPECT_EQ(std::string::npos, body.find("<html>")) << body;
  }

  // Status 500 with a real SOAP fault as its body is not an unusable answer: the peer's faultcode
  // and faultstring reach the client.
  std::string body = postToA(echoVia({urlOn(kAddressB, kFaultPort, "/cgi-bin/entryGate")}, "x"));
  EXPECT_NE(std::string::npos, body.find("SOAP-ENV:Server.Peer")) << body;
  EXPECT_NE(std::string::npos, body.find("fault of the peer")) << body;
}

TEST_F(TwoServerTest, EndlessNextServerIsCutAtTheLimit) {
  const std::string url = urlOn(kAddressB, kEndlessPort, "/cgi-bin/entryGate");
  std::string body = postToA(echoVia({url}, "x"));
  EXPECT_NE(std::string::npos,
            body.find("next server " + url + ": answer longer than 8388608 bytes"))
      << body.substr(0, 600);
  // A short body shows that the client gets the fault alone, without the megabytes read before the
  // cut.
  EXPECT_LT(body.size(), 4096u);
  // 8 * 1024 * 1024 is the 8388608 of the message. More than that was sent, so the cut came from
  // the limit and not from an earlier failure.
  EXPECT_GT(endless_->sent(), 8u * 1024 * 1024);
  long peak = test::peakResidentKb(a_->pidOf(kRelayPort));
  EXPECT_GT(peak, 0);
  if (test::kMemoryIsBounded) {
    // The peak is in kilobytes, so the bound is 64 MiB: eight times the answer limit, for the
    // process listening on the relay port.
    EXPECT_LT(peak, 64 * 1024);
  }
}

// The echoed value as the client received it.
std::string echoedText(const std::string& body) {
  // Takes the first text element; 6 is the length of its start tag. In "<text>hi</text>" start is
  // 0 and end is 8, which leaves 2 characters. Without the element the result quotes the body, so
  // a failed comparison shows it.
  size_t start = body.find("<text>");
  size_t end = body.find("</text>");
  if (start == std::string::npos || end == std::string::npos) return "<no text in " + body + ">";
  return body.substr(start + 6, end - start - 6);
}

TEST_F(TwoServerTest, LineFeedInAValueCrossesHopsUnchanged) {
  const std::string value = "two\nlines";
  // The answer served by A itself is the reference: forwarding over one or two hops must give the
  // same bytes.
  const std::string local = echoedText(postToA(echoVia({}, value)));
  EXPECT_EQ("two\r\nlines", local);  // the CGI framing of a line feed
  const std::string one_hop = echoedText(postToA(echoVia({b_->ownUrl()}, value)));
  const std::string two_hops = echoedText(postToA(echoVia({b_->ownUrl(), a_->ownUrl()}, value)));
  EXPECT_EQ(local, one_hop);
  EXPECT_EQ(local, two_hops);
  // The two-hop request did go A -> B -> A.
  EXPECT_NE(std::string::npos, b_->log("relayHub").find("extract Operation"));
}

// A's own URL as C reaches it, and C's.
std::string urlOfAForC() { return urlOn(kAddressA, 8080, "/cgi-bin/entryGate"); }

// xmllint reads the body from standard input, named by "-", and exits with 0 when it parses.
bool wellFormed(const std::string& body) {
  std::string lint;
  return test::runCommand({"xmllint", "--noout", "-"}, &lint, body) == 0;
}

TEST_F(TwoServerTest, PeerBehindApacheServesForwardedRequestsBothWays) {
  // A -> C: A's relayHub posts to Apache; C answers signed.
  std::string body = postToA(echoVia({c_->ownUrl()}, "to apache"));
  EXPECT_EQ("to apache", echoedText(body)) << body;
  EXPECT_NE(std::string::npos, body.find("SignatureValue")) << body;
  EXPECT_TRUE(wellFormed(body)) << body;
  // The text in C's own log proves that C ran the call; the echo alone could also have come from
  // A.
  EXPECT_NE(std::string::npos, c_->log("callHub_sync").find("to apache"));

  // C -> A: C's relayHub posts a signed request to A's lighttpd.
  HttpReply reply = c_->post(echoVia({urlOfAForC()}, "from apache"));
  EXPECT_EQ(200, reply.status) << reply.raw_head;
  EXPECT_EQ("from apache", echoedText(reply.body)) << reply.body;
  EXPECT_TRUE(wellFormed(reply.body)) << reply.body;
  EXPECT_EQ(std::string::npos, reply.body.find("Fault")) << reply.body;
  EXPECT_EQ(std::string::npos, c_->log("relayHub").find("Error: next server"))
      << c_->log("relayHub");
}

TEST_F(TwoServerTest, AsynchronousAnswerTravelsBackThroughApacheAndLighttpd) {
  // Started on A: the answer comes back from C to A's lighttpd.
  std::string receipt = postToA(asyncEchoVia({c_->ownUrl()}, "async via apache"));
  // Stops the test here, since polling with an answer that has no message_id could only run into
  // the 60 second limit.
  ASSERT_NE(std::string::npos, receipt.find("message_id")) << receipt;
  std::string answer = pollUntil(a_, receipt, "async via apache");
  EXPECT_EQ("async via apache", echoedText(answer)) << answer;

  // Started on C: the answer comes back from A to C's Apache, and C's poll
  // answer is signed.
  HttpReply reply = c_->post(asyncEchoVia({urlOfAForC()}, "async to lighttpd"));
  ASSERT_EQ(200, reply.status) << reply.raw_head;
  ASSERT_NE(std::string::npos, reply.body.find("message_id")) << reply.body;
  answer = pollUntil(c_, reply.body, "async to lighttpd");
  EXPECT_EQ("async to lighttpd", echoedText(answer)) << answer;
  EXPECT_NE(std::string::npos, answer.find("SignatureValue")) << answer;
  // Shows that A sent the answer back to C over its relayHub, and that C did not produce it
  // locally.
  EXPECT_NE(std::string::npos, a_->log("relayHub").find("Forwarder::execBackwarding begin"));
}

TEST_F(TwoServerTest, ChunkedAnswerOfTheNextServerArrivesWhole) {
  std::string body = postToA(echoVia({urlOn(kAddressB, kChunkedPort, "/cgi-bin/entryGate")}, "x"));
  // The chunks split the envelope every 37 bytes, also inside tags, so the exact text shows that
  // they were joined without gaps.
  EXPECT_EQ("sent in chunks", echoedText(body)) << body;
  EXPECT_TRUE(wellFormed(body)) << body;
  // A size line left in the body would read 25, the hexadecimal form of 37.
  EXPECT_EQ(std::string::npos, body.find("\r\n25\r\n")) << body;
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
