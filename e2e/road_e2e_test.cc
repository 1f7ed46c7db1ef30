// The synchronous road end to end: curl (or a SOAP client library) posts to
// lighttpd, which runs entryGate; frontHub routes, callHub calls the
// service, and the answer comes back. Every process is real; the test runs
// in a network namespace of its own.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_rig.h"
#include "e2e/shared_rig_test.h"
#include "e2e/socket_service.h"
#include "e2e/test_envelopes.h"
#include "gtest/gtest.h"
#include "relayhub/testing/fake_http_server.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/wait.h"

namespace Quorvane {
namespace e2e {
namespace {

// A socket service whose answer each test writes byte for byte.
const int kScriptedServicePort = kSocketServicePort + 2;
// The service description and the request both build on this namespace, so the two have to agree
// for a call to find the scripted service.
const char kScriptedNs[] = "urn:quorvane:test:scripted";

// The port is the one RoadTest binds its FakeHttpServer to, so a call routed by this description
// ends in the test process itself.
std::string scriptedServiceDescription() {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SSML>\n  <service nsuri=\"") +
         kScriptedNs +
         "\">\n"
         "    <operation type=\"scripted\">scripted</operation>\n"
         "    <connection name=\"scripted\">\n"
         "      <synchronizedTTL>20</synchronizedTTL>\n"
         "      <Socket hostname=\"127.0.0.1\" port=\"" +
         std::to_string(kScriptedServicePort) +
         "\"/>\n"
         "    </connection>\n"
         "  </service>\n</SSML>\n";
}

// The Body element has the name that the description gives as its operation, scripted, in the same
// namespace. The text x carries no meaning for the tests, since the answer is fixed beforehand.
std::string scriptedRequest() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
         "<m:scripted xmlns:m=\"" +
         std::string(kScriptedNs) +
         "\"><text>x</text></m:scripted></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// One server and two in-process services serve the whole suite through static pointers. What one
// test leaves, such as recorded requests, log lines or the last scripted answer, is still there
// for the next, so tests compare with an earlier count or set their own answer first.
class RoadTest : public SharedRigTest {
 protected:
  // Both services are created before the rig starts, and every description goes into the options
  // before startRig gets them.
  static void SetUpTestSuite() {
    socket_service_ = new SocketService(kSocketServicePort);
    scripted_service_ = new test::FakeHttpServer(kScriptedServicePort);
    scripted_service_->start();
    ServerRig::Options options;
    options.ssml = testServiceDescriptions();
    options.ssml.emplace_back("test-scripted.ssml", scriptedServiceDescription());
    // A Python service that raises before it answers.
    options.ssml.push_back(
        {"raising.ssml",
         "<SSML><service nsuri=\"urn:quorvane:test:raising\">"
         "<operation type=\"raisingPython\">raise</operation>"
         "<connection name=\"raisingPython\"><synchronizedTTL>20</synchronizedTTL>"
         "<asynchronizedTTL>20</asynchronizedTTL><StdIO><exec prog=\"/usr/bin/python3 -c "
         "&quot;raise ValueError('the service broke')&quot;\"/></StdIO></connection>"
         "</service></SSML>"});
    startRig(options);
  }
  // This static function hides the base class's one, so the base must be called by name or its own
  // teardown would not run. It goes first, while the services that the descriptions point to still
  // exist.
  static void TearDownTestSuite() {
    SharedRigTest::TearDownTestSuite();
    delete socket_service_;
    socket_service_ = nullptr;
    delete scripted_service_;
    scripted_service_ = nullptr;
  }
  void SetUp() override {
    // SetUpTestSuite does not check the socket service, so the check is made here. A fatal failure
    // in SetUp makes gtest skip the test body.
    ASSERT_TRUE(socket_service_->ok());
    SharedRigTest::SetUp();
  }

  // Checks the CGI framing that reached the client and returns the body.
  static std::string expectAnswer(const HttpReply& reply) {
    // These are EXPECT checks because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a string. The caller gets the body even when a check
    // failed.
    EXPECT_TRUE(reply.ok) << reply.raw_head;
    EXPECT_EQ(reply.status, 200) << reply.raw_head;
    EXPECT_EQ(reply.headers.count("content-type"), 1u) << reply.raw_head;
    // The guard keeps at() from throwing when the header is missing; the count check above has
    // then already recorded the failure.
    if (reply.headers.count("content-type") != 0) {
      EXPECT_EQ(reply.headers.at("content-type"), "text/xml; charset=UTF-8");
    }
    EXPECT_EQ(reply.headers.count("content-length"), 1u) << reply.raw_head;
    if (reply.headers.count("content-length") != 0) {
      // The length is compared with the bytes received, so it must include the CR of each line
      // end.
      EXPECT_EQ(reply.headers.at("content-length"), std::to_string(reply.body.size()));
    }
    return reply.body;
  }

  static SocketService* socket_service_;
  static test::FakeHttpServer* scripted_service_;
};

SocketService* RoadTest::socket_service_ = nullptr;
test::FakeHttpServer* RoadTest::scripted_service_ = nullptr;

TEST_F(RoadTest, EchoServiceAnswersThroughTheWebServer) {
  std::string body = expectAnswer(rig_->post(echoRequest("hello road")));
  EXPECT_NE(body.find("hello road"), std::string::npos) << body;
  EXPECT_EQ(body.find("Fault"), std::string::npos) << body;
  // Every line of the envelope arrives ended by CR LF.
  size_t line_feeds = 0;
  size_t crlfs = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\n') continue;
    ++line_feeds;
    // A bare LF raises line_feeds alone: "a\r\nb\n" would give 2 line feeds and 1 CR LF, and the
    // comparison below would fail.
    if (i > 0 && body[i - 1] == '\r') ++crlfs;
  }
  // Without this check a body with no line end at all would pass as 0 equal to 0.
  EXPECT_GT(line_feeds, 0u);
  EXPECT_EQ(crlfs, line_feeds);
  std::string lint;
  // xmllint reads the body from standard input and exits with 0 only if it is well-formed; its
  // messages go into the failure text.
  EXPECT_EQ(test::runCommand({"xmllint", "--noout", "-"}, &lint, body), 0) << lint << body;
}

TEST_F(RoadTest, SocketServiceAnswers) {
  // The service keeps requests from the whole suite, so the test counts from here and expects
  // exactly one more.
  size_t before = socket_service_->requests().size();
  std::string body = expectAnswer(rig_->post(socketRequest("socketCall")));
  EXPECT_NE(body.find("<received>"), std::string::npos) << body;
  std::vector<std::string> requests = socket_service_->requests();
  ASSERT_EQ(requests.size(), before + 1);
  const std::string& request = requests.back();
  // The 28 characters are the request line with its CR LF (26) and the first two letters of the
  // next header. The target is the bare name socketCall, with no leading slash.
  EXPECT_EQ(request.compare(0, 28, "POST socketCall HTTP/1.1\r\nCo"), 0) << request;
  EXPECT_NE(request.find("\r\nContent-Type: text/xml; charset=UTF-8\r\n"), std::string::npos);
}

TEST_F(RoadTest, ServiceFaultsReachTheClient) {
  // All of these go through expectAnswer, so a fault too must arrive with status 200, the XML
  // content type and a matching length.
  struct Case {
    std::string request;
    std::vector<std::string> expected;
  } cases[] = {
      {socketRequest("socketDown"),
       {"Service.ConnectionNotEstablished", "connection not established",
        "socketDown not respond"}},
      {missingProgramRequest(),
       {"Service.ServiceProcessNotExecuted", "service process not executed",
        "missingProgram not respond"}},
      {unknownOperationRequest(), {"SOAP-ENV:Server.OperationNotFound"}},
      {"this is not an envelope", {"SOAP-ENV:Server.RequestInvalid"}},
  };
  for (const Case& c : cases) {
    std::string body = expectAnswer(rig_->post(c.request));
    for (const std::string& text : c.expected) {
      EXPECT_NE(body.find(text), std::string::npos) << text << " in " << body;
    }
  }
  // Read after the loop, because the missingProgram case is what causes this line.
  std::string log = test::readFile(rig_->root() + "/Quorvane/var/log/callHub_sync.log");
  EXPECT_NE(log.find("SrvDrv::localSyncThrStdio: exec prog:/nonexistent/quorvane-service --flag"
                     " not found.\n"),
            std::string::npos)
      << log;
}

// What iconv makes of a UTF-8 text.
std::string iconvFromUtf8(const std::string& text, const std::string& charset) {
  std::string out;
  std::string errors;
  // A failure comes back as text, which does not begin with a byte order mark, so the caller's
  // ASSERT stops the test and prints the reason.
  if (test::runCommand({"iconv", "-f", "UTF-8", "-t", charset}, &out, text, {}, &errors) != 0) {
    return "<iconv failed: " + errors + ">";
  }
  return out;
}

TEST_F(RoadTest, Utf16ServiceAnswerReachesTheClientAsUtf8) {
  const std::string text = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";  // "café 日本"
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"@ENCODING@\"?>\n<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<m:scriptedResponse xmlns:m=\"urn:quorvane:test:scripted\"><text>" +
      text + "</text></m:scriptedResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  auto withEncoding = [&document](const std::string& name) {
    std::string out = document;
    // 10 is the length of the placeholder @ENCODING@. Only the declared name differs between what
    // the service sends and what the client should get.
    out.replace(out.find("@ENCODING@"), 10, name);
    return out;
  };
  // The client's copy: the document in UTF-8, each line ended by CR LF.
  std::string expected;
  // The document has two line ends, one after the XML declaration and one at the end, so the
  // expected copy is two bytes longer than the UTF-8 document. It has no byte order mark.
  for (char c : withEncoding("UTF-8")) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  // The byte order mark goes through iconv with the text.
  const std::string source = "\xEF\xBB\xBF" + withEncoding("UTF-16");
  for (const char* charset : {"UTF-16LE", "UTF-16BE"}) {
    const std::string utf16 = iconvFromUtf8(source, charset);
    ASSERT_EQ(0u, utf16.find(std::string(charset) == "UTF-16LE" ? "\xFF\xFE" : "\xFE\xFF"))
        << utf16;
    // The first type names no charset; the second names UTF-16, quoted, without saying which byte
    // order. Together with the two charsets this makes four rounds.
    for (const char* type : {"text/xml", "text/xml; charset=\"UTF-16\""}) {
      SCOPED_TRACE(std::string(charset) + ", " + type);
      // The answer must be set before the post that fetches it. Its length counts UTF-16 bytes,
      // and std::string keeps the NUL bytes among them.
      scripted_service_->answer("HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                                "\r\nContent-Length: " + std::to_string(utf16.size()) + "\r\n\r\n" +
                                utf16);
      std::string body = expectAnswer(rig_->post(scriptedRequest()));
      EXPECT_EQ(expected, body);
      std::string read;
      EXPECT_EQ(0, test::runCommand({"xmllint", "--xpath", "string(//text)", "-"}, &read, body))
          << read;
      // xmllint ends the printed string with a line feed, which is not part of the element's text.
      EXPECT_EQ(text + "\n", read);
    }
  }
}

// What a service writes to standard error is kept, tagged with its name
// and pid: the traceback of a Python service that raises is there.
TEST_F(RoadTest, ServiceTracebackIsKeptInTheServicesLog) {
  // The element is named raise, after the operation's text, while the log lines below are tagged
  // with raisingPython, the name of the connection.
  const std::string request =
      "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<m:raise xmlns:m=\"urn:quorvane:test:raising\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  std::string body = expectAnswer(rig_->post(request));
  EXPECT_NE(body.find("SOAP-ENV:Server.ResponseIsEmpty"), std::string::npos) << body;
  const std::string path = rig_->root() + "/Quorvane/var/log/callHub_sync_services.log";
  std::string log;
  // The client's answer may arrive before the log line does, so the file is read again until the
  // line is there. Python prints the exception last, so the rest of the traceback is there by
  // then. log keeps the last content read for the failure message.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        log = test::readFile(path);
        return log.find("ValueError: the service broke\n") != std::string::npos;
      },
      10000))
      << log;
  const size_t traceback = log.find("raisingPython[");
  ASSERT_NE(traceback, std::string::npos) << log;
  // Searching from the tag onwards, the "]: " in front of the text shows that the line itself
  // carries a tag that ends with the pid in brackets.
  EXPECT_NE(log.find("]: Traceback (most recent call last):\n", traceback), std::string::npos)
      << log;
  EXPECT_NE(log.find("]: ValueError: the service broke\n", traceback), std::string::npos) << log;
}

// The bound covers the whole way from client to service and back. The echo call afterwards shows
// that a timed-out call does not block the next one.
TEST_F(RoadTest, SlowServiceTimesOutAndTheNextRequestIsServed) {
  auto begin = std::chrono::steady_clock::now();
  std::string body = expectAnswer(rig_->post(slowRequest(1)));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_NE(body.find("SOAP-ENV:Server.Timeout"), std::string::npos) << body;
  EXPECT_LT(took, std::chrono::seconds(8));
  body = expectAnswer(rig_->post(echoRequest("after the timeout")));
  EXPECT_NE(body.find("after the timeout"), std::string::npos) << body;
}

TEST_F(RoadTest, OversizedBodyGetsLimitSizeOver) {
  std::string request = echoRequest("big");
  // Spaces bring the request to 1,048,577 bytes, one more than 1 MiB; an envelope of 400 bytes
  // would get 1,048,177 of them. Blanks after the root element are legal XML, so only the size
  // gives a reason to refuse it.
  request += std::string(1048577 - request.size(), ' ');
  std::string body = expectAnswer(rig_->post(request));
  EXPECT_NE(body.find("SOAP-ENV:Server.LimitSizeOver"), std::string::npos) << body;
}

TEST_F(RoadTest, BareLineFeedRequestOfAnotherServerIsAccepted) {
  // The request form that another server's relayHub posts.
  std::string envelope = echoRequest("relayed");
  // The headers end in bare LFs, with an empty line as "\n\n", and Content-Length counts the
  // envelope alone. The reply is raw text with its status line, so expectAnswer cannot be used on
  // it.
  std::string raw = rig_->sendRaw(
      "POST /cgi-bin/entryGate HTTP/1.0\nSOAPAction: \"\"\n"
      "Content-Length: " +
      std::to_string(envelope.size()) + "\n\n" + envelope);
  EXPECT_EQ(raw.compare(0, 15, "HTTP/1.0 200 OK"), 0) << raw;
  EXPECT_NE(raw.find("relayed"), std::string::npos) << raw;
}

TEST_F(RoadTest, FiftyConcurrentRequestsGetTheirOwnAnswers) {
  const int kRequests = 50;
  // The vector has its full size before any thread starts, and each thread writes only its own
  // element, so no lock is needed. The replies are read after every join.
  std::vector<HttpReply> replies(kRequests);
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([i, &replies] {
      replies[i] = rig_->post(echoRequest("client-" + std::to_string(i) + "-payload"));
    });
  }
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < kRequests; ++i) {
    std::string body = expectAnswer(replies[i]);
    // The "-payload" ending keeps the names apart: "client-1" is also found in
    // "client-12-payload", but "client-1-payload" is not.
    EXPECT_NE(body.find("client-" + std::to_string(i) + "-payload"), std::string::npos)
        << i << ": " << body;
    for (int j = 0; j < kRequests; ++j) {
      if (j != i) {
        EXPECT_EQ(body.find("client-" + std::to_string(j) + "-payload"), std::string::npos);
      }
    }
  }
}

TEST_F(RoadTest, SoapClientLibraryCallsTheEchoService) {
  std::string out;
  // The script gets the WSDL file and the address of the running server as separate arguments. The
  // test does not skip itself, so the machine needs /usr/bin/python3 with everything the script
  // imports.
  int rc = test::runCommand(
      {"/usr/bin/python3", ServerRig::sourceDir() + "/examples/recipes/zeep_call.py",
       ServerRig::sourceDir() + "/e2e/fixtures/echo.wsdl", rig_->url(), "echo",
       "text=zeep says hi"},
      &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("ANSWER: zeep says hi"), std::string::npos) << out;
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
