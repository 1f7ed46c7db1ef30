// relayHub as a process in a small system of its own: the real id source
// and settings keeper, a fake expiryWatch (7113) and fake HTTP servers
// standing in for the other servers. Each test stores an envelope in the
// spool, hands its id to relayHub over the channel protocol and checks
// what was posted and what was answered.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "envelope/header_reader.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/channels/testing/channel_job.h"
#include "procshared/channels/testing/fake_channel_peer.h"
#include "procshared/spooltext/spool_text.h"
#include "relayhub/testing/fake_http_server.h"
#include "testing/envelope_text.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/server_conf.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace test {
namespace {

// Must be the URL that the backward() settings in serverConf amount to. Port 80 is the default for
// http and is not written in it, and the tests compare this text exactly with what relayHub
// records about itself.
const char kOwnUrl[] = "http://relay.example/cgi-bin/entryGate";
// The fake servers listen on these fixed ports, so two runs of these tests on one machine would
// get in each other's way. The list of bad URLs further down spells out 8082, so a change of
// kHopPort has to be made there too.
const int kForwarderPort = 8081;
const int kHopPort = 8082;
const int kBackPort = 8083;
const int kClosedPort = 8089;  // nothing listens there

// The defaults describe the system that all RelayHubTest tests share. RelayHubSigningTest turns
// both switches round.
struct Options {
  bool forwarder = true;
  bool signing = false;
};

// root comes without a trailing slash and each directory setting gets one. The spool path has to
// name the same directory as spool_ in RelaySystem, because the tests put envelopes there
// themselves and relayHub finds them by id.
std::string serverConf(const std::string& root, const Options& options) {
  test::ServerConf conf;
  conf.logPath(root + "/log/")
      .spoolPath(root + "/spool/")
      .tablePath(root + "/table/")
      .keysPath(root + "/keys/")
      .backward("http", "relay.example", 80, "/cgi-bin/entryGate")
      .addSignature(options.signing);
  // Without this entry a request that carries no forward path has no target at all, which is what
  // NoForwarderAndNoForwardPathGoesNowhere needs.
  if (options.forwarder) conf.forwarder("http", "127.0.0.1", kForwarderPort, "/fwd/entryGate");
  return conf.text();
}

// An envelope with the given header block children ("" for none) and a
// body that names its marker.
std::string envelope(const std::string& block, const std::string& marker = "hello") {
  // Block and marker go into the XML as they are, without escaping, so a caller has to pass text
  // that is already valid there.
  return test::soapEnvelope(
      block, "<m:echo xmlns:m=\"urn:test-service\"><text>" + marker + "</text></m:echo>");
}

// An empty hop leaves the hopcount element out altogether, which is not the same as "0": without
// the element the request is forwarded, with "0" it is refused. Paths are not escaped, so a
// character reference such as &#9; in a path reaches relayHub's XML parser as one.
std::string forwarderBlock(const std::vector<std::string>& paths, const std::string& hop) {
  std::string block = "<forwarder>";
  for (const std::string& p : paths) block += "<forward_path>" + p + "</forward_path>";
  if (!hop.empty()) block += "<hopcount>" + hop + "</hopcount>";
  return block + "</forwarder>";
}

// The two elements that make an envelope an answer on its way back: the flag, and the id under
// which expiryWatch is asked for the backward path.
std::string responseBlock(const std::string& id) {
  return "<message_id>" + id + "</message_id><response_msg>true</response_msg>";
}

std::string hopUrl(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// The text of an XPath expression over a text, by xmllint.
std::string xpath(const std::string& dir, const std::string& text, const std::string& expr) {
  // Input and output have fixed names in dir, so two calls at the same time would overwrite each
  // other. The expression stands in double quotes in a shell command and therefore has to use
  // single quotes itself.
  std::string file = dir + "/xpath_input.xml";
  std::string out = dir + "/xpath_output.txt";
  // Failures come back as text that no test expects, so the comparison in the caller fails and
  // shows the reason.
  if (!writeFile(file, text)) return "<unwritten>";
  std::string command = "xmllint --xpath \"" + expr + "\" " + file + " > " + out + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "<xmllint failed>";
  std::string result = readFile(out);
  // Takes off the line end that xmllint puts after its result, so that callers can compare the
  // bare value. One line end at most goes, the rest of the text stays.
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

// Looks for the name of the signature element and does not verify the signature.
bool isSigned(const std::string& text) { return text.find("SignatureValue") != std::string::npos; }

// Runs the real processes and the fake servers around one temporary root. A test stores an
// envelope in the spool, sends its id over a channel and loads the answer by the id that comes
// back. The ports are fixed and QUORVANE_ROOT belongs to the whole test process, so two of these
// must not be running at the same time.
class RelaySystem {
 public:
  RelaySystem()
      : expiryWatch(ports::kExpiryWatch),
        forwarder(kForwarderPort),
        hop(kHopPort),
        back(kBackPort) {}
  // start() can return false with part of the system already running, and nothing there cleans up.
  // The destructor does it for that case as well.
  ~RelaySystem() { stop(); }

  // The order matters: directories and settings first, then the key, then the id source and the
  // settings keeper, then the fakes, and relayHub last, when everything it may ask is listening.
  // False means the system is not usable.
  bool start(const Options& options) {
    root_ = makeTempDir("relayhub_system_");
    // With an empty root the paths below would begin at the top of the file system, as in
    // "/quorvane/etc".
    if (root_.empty()) return false;
    ::setenv("QUORVANE_ROOT", root_.c_str(), 1);
    // mkdir makes one level at a time, so a parent has to stand before its child in the list. Two
    // of the names differ only in the case of the first letter and are separate directories.
    // Results are not looked at here; a missing etc directory shows when server.conf is written.
    for (const char* dir : {"/quorvane", "/quorvane/etc", "/Quorvane", "/Quorvane/var", "/log",
                            "/spool", "/table", "/keys"}) {
      ::mkdir((root_ + dir).c_str(), 0700);
    }
    spool_ = root_ + "/spool/";
    if (!writeFile(root_ + "/quorvane/etc/server.conf", serverConf(root_, options))) {
      return false;
    }
    // The key has to lie in the directory that serverConf gives as keysPath.
    // SigningFailureStillPostsUnsigned removes this same file again.
    if (options.signing) {
      std::string keygen =
          "openssl genrsa -traditional -out " + root_ + "/keys/privKey.pem 1024 >/dev/null 2>&1";
      if (std::system(keygen.c_str()) != 0) return false;
    }
    serial_ = startProgram(SERIALKEEPER_PATH, {root_ + "/log/serialKeeper"});
    settings_ = startProgram(SETTINGSKEEPER_PATH, {root_ + "/log/settingsKeeper"});
    // A started program needs a moment before it listens. Waiting for both ports keeps relayHub
    // from starting before they can be reached; each wait gets 5000 ms.
    if (!waitForPort(ports::kIdSource, 5000) || !waitForPort(ports::kSettingsKeeper, 5000))
      return false;
    for (FakeHttpServer* server : {&forwarder, &hop, &back}) {
      if (!server->start()) return false;
    }
    if (!expiryWatch.start()) return false;
    keepSanitizerQuarantineSmall();  // the memory bound of EndlessPeerIsCutAtTheLimit
    relay_ = startProgram(RELAYHUB_PATH, {root_ + "/log/relayHub"});
    return waitForPort(ports::kRelayHub, 5000);
  }

  // Goes against the order of start(): relayHub ends first, while the servers it talks to are
  // still there. The root goes last, and the logs with it, so a test that wants to read log() has
  // to do so before this.
  void stop() {
    for (pid_t* pid : {&relay_, &settings_, &serial_}) {
      // The pid is set to -1 afterwards, so that a second call does not aim at a number the system
      // may have given to another process by then.
      stopProgram(*pid);
      *pid = -1;
    }
    expiryWatch.stop();
    for (FakeHttpServer* server : {&forwarder, &hop, &back}) server->stop();
    removeTree(root_);
    root_.clear();
  }

  // Writes straight into the spool directory, past relayHub, and returns the id that stands for
  // the text in a job.
  std::string store(const std::string& text) { return putSpoolData(text, spool_); }
  std::string load(const std::string& id) { return getSpoolData(id, spool_); }
  // Reads the whole log file anew on each call. In the shared system it also holds the lines of
  // the tests that ran before.
  std::string log() { return readFile(root_ + "/log/relayHub.log"); }
  const std::string& root() const { return root_; }
  pid_t relayPid() const { return relay_; }

  using Answer = ChannelJobAnswer;

  // One job: the id of text (stored first) in, the answer's id out.
  Answer call(const std::string& text, std::string* request_id = nullptr) {
    // request_id is for tests that look for the id in the posted envelope, as the passage test
    // does: the time relayHub records there is the request's id.
    std::string id = store(text);
    if (request_id != nullptr) *request_id = id;
    return callWithId(id);
  }

  // Takes the id as it is, so a test can also send one that names nothing in the spool. Each call
  // makes its own selector and job, which lets ParallelJobsEachGetTheirOwnAnswer call it from
  // several threads.
  Answer callWithId(const std::string& id) {
    return sendChannelJob(std::make_unique<ForwarderChnlSelector>(), id,
                          [this](const std::string& answer_id) { return load(answer_id); });
  }

  // The fakes are public because the tests set their answers and read what they received.
  FakeChannelPeer expiryWatch;
  FakeHttpServer forwarder;
  FakeHttpServer hop;
  FakeHttpServer back;

 private:
  std::string root_;
  std::string spool_;
  // -1 stands for "no process".
  pid_t serial_ = -1, settings_ = -1, relay_ = -1;
};

// Counts over all three fake servers, so a posting to the wrong one is noticed too. A server that
// a test starts for itself, such as the endless one, is not in the sum.
size_t totalPostings(RelaySystem& system) {
  return system.forwarder.postingCount() + system.hop.postingCount() + system.back.postingCount();
}

// Compares whole lines, case included: "Content-Length: 12" is not found in "Content-Length: 123".
bool hasHeaderLine(const FakeHttpServer::Posting& posting, const std::string& line) {
  for (const std::string& l : posting.header_lines) {
    if (l == line) return true;
  }
  return false;
}

// All tests of this fixture share one system, started once. Postings and log lines pile up from
// test to test, so a test compares counts with those from before its own call.
class RelayHubTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before start() is tried, so that TearDownTestSuite can still delete the system when the
    // start fails.
    system_ = new RelaySystem();
    Options options;
    ASSERT_TRUE(system_->start(options));
  }
  static void TearDownTestSuite() {
    // Sanitizer builds write their reports into the process's log.
    EXPECT_EQ(std::string::npos, system_->log().find("Sanitizer")) << system_->log();
    // The destructor stops the processes and removes the root, so the log check has to come before
    // it.
    delete system_;
    system_ = nullptr;
  }
  // Undoes what an earlier test may have left behind, even one that stopped half way: a held
  // server, a script, a reply of expiryWatch. The answers of the HTTP servers are not reset, so a
  // test that expects a certain answer has to set it itself.
  void SetUp() override {
    ASSERT_NE(nullptr, system_);
    for (FakeHttpServer* server : {&system_->forwarder, &system_->hop, &system_->back}) {
      server->setHold(false);
      server->setScript(nullptr);
    }
    system_->expiryWatch.answer("No Entry");
    // Forgets the recorded exchanges, so that a test can expect exactly one lookup.
    system_->expiryWatch.clear();
    before_ = totalPostings(*system_);
  }
  // Postings since SetUp. With 7 before the test and 8 now it gives 1.
  size_t newPostings() { return totalPostings(*system_) - before_; }

  static RelaySystem* system_;
  size_t before_ = 0;
};

RelaySystem* RelayHubTest::system_ = nullptr;

// The "<" after the fault code makes sure the code ends there. URL and problem are looked for as
// one piece, for example "next server " + url + ": connection refused", so a right problem
// reported for a wrong server does not pass.
bool namesNextServer(const std::string& fault, const std::string& url, const std::string& problem) {
  return fault.find("Server.NextServerFailed<") != std::string::npos &&
         fault.find("next server " + url + ": " + problem) != std::string::npos;
}

TEST_F(RelayHubTest, ForwardPathRequestGoesToFirstServerWithPassageRecorded) {
  system_->hop.answer(httpAnswer("<answer>from the next server</answer>"));
  const std::string first = hopUrl(kHopPort, "/next/entryGate");
  const std::string second = "http://far.example/cgi-bin/entryGate";
  // A hop count of 1 is the lowest that still goes out, and it arrives at the next server as 0.
  std::string request = envelope(forwarderBlock({first, second}, "1"));
  std::string request_id;
  size_t hop_before = system_->hop.postingCount();

  RelaySystem::Answer answer = system_->call(request, &request_id);
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(answer.extra);
  EXPECT_EQ("<answer>from the next server</answer>", answer.text);

  ASSERT_EQ(hop_before + 1, system_->hop.postingCount());
  // hop got one posting and the sum is one as well, so the configured forwarder was not asked in
  // addition.
  EXPECT_EQ(1u, newPostings());
  FakeHttpServer::Posting posting = system_->hop.postings().back();
  // The forward request: HTTP/1.1 with CR LF, Host, Content-Type,
  // SOAPAction and Content-Length, and nothing to wait for.
  EXPECT_EQ("POST /next/entryGate HTTP/1.1", posting.request_line);
  // The raw text is searched because it still has the line ends; position 0 shows that nothing was
  // sent before the request line.
  EXPECT_EQ(0u, posting.raw.find("POST /next/entryGate HTTP/1.1\r\n"));
  EXPECT_TRUE(hasHeaderLine(posting, "Host: 127.0.0.1:" + std::to_string(kHopPort)));
  EXPECT_TRUE(hasHeaderLine(posting, "Content-Type: text/xml; charset=UTF-8"));
  EXPECT_TRUE(hasHeaderLine(posting, "SOAPAction: \"\""));
  EXPECT_TRUE(hasHeaderLine(posting, "Content-Length: " + std::to_string(posting.body.size())));
  EXPECT_EQ(static_cast<long long>(posting.body.size()), posting.content_length);
  // Exactly the four header lines checked above. An additional one, such as an Expect that would
  // make the client wait, fails here.
  EXPECT_EQ(4u, posting.header_lines.size());
  ASSERT_TRUE(wellFormedByXmllint(posting.body)) << posting.body;

  // local-name() leaves namespaces out of the match, since the xmllint command declares no
  // prefixes for the expression.
  const std::string block = "//*[local-name()='quorvane-header-block']";
  const std::string dir = system_->root();
  EXPECT_EQ("0", xpath(dir, posting.body, "string(" + block + "//*[local-name()='hopcount'])"));
  // Pins the order inside received_path: its first child holds the request's id, and the next
  // check shows that this child is called time.
  EXPECT_EQ(request_id, xpath(dir, posting.body,
                              "string(" + block + "/*[local-name()='received_path'][1]/*[1])"));
  EXPECT_EQ("time", xpath(dir, posting.body,
                          "local-name(" + block + "/*[local-name()='received_path'][1]/*[1])"));
  EXPECT_EQ(kOwnUrl, xpath(dir, posting.body,
                           "string(" + block +
                               "/*[local-name()='received_path'][1]/*[local-name()='url'])"));
  EXPECT_EQ(kOwnUrl,
            xpath(dir, posting.body, "string(" + block + "/*[local-name()='backward_path'])"));
  // The forward path itself is the next server's to edit.
  EXPECT_EQ("2", xpath(dir, posting.body, "count(//*[local-name()='forward_path'])"));
  EXPECT_NE(std::string::npos, posting.body.find("<text>hello</text>"));
}

TEST_F(RelayHubTest, RequestWithoutForwardPathGoesToConfiguredForwarder) {
  system_->forwarder.answer(httpAnswer("<answer>forwarder</answer>"));
  size_t before = system_->forwarder.postingCount();
  RelaySystem::Answer answer = system_->call(envelope("<ttl>5</ttl>"));
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ("<answer>forwarder</answer>", answer.text);
  ASSERT_EQ(before + 1, system_->forwarder.postingCount());
  FakeHttpServer::Posting posting = system_->forwarder.postings().back();
  EXPECT_EQ("POST /fwd/entryGate HTTP/1.1", posting.request_line);
  EXPECT_TRUE(hasHeaderLine(posting, "SOAPAction: \"\""));
  // The request had no hop count, and relayHub must not add one.
  EXPECT_EQ(std::string::npos, posting.body.find("hopcount"));
  EXPECT_EQ(kOwnUrl,
            xpath(system_->root(), posting.body, "string(//*[local-name()='backward_path'])"));
}

TEST_F(RelayHubTest, RequestWithoutHeaderBlockIsPostedAsItIs) {
  system_->forwarder.answer(httpAnswer("<bare/>"));
  const std::string request = envelope("", "plain");
  size_t before = system_->forwarder.postingCount();
  RelaySystem::Answer answer = system_->call(request);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ("<bare/>", answer.text);
  ASSERT_EQ(before + 1, system_->forwarder.postingCount());
  // Byte for byte the same: without a header block there is no place for the passage or the
  // backward path, and none is made.
  EXPECT_EQ(request, system_->forwarder.postings().back().body);
}

TEST_F(RelayHubTest, UsedUpHopCountGoesNowhere) {
  // The last value is the lowest 32-bit integer. Taking one off it before the check would overflow
  // and could turn it into a large positive count, so it shows that the check comes first.
  for (const char* hop : {"0", "-1", "-2147483648"}) {
    SCOPED_TRACE(hop);
    RelaySystem::Answer answer =
        system_->call(envelope(forwarderBlock({hopUrl(kHopPort, "/p")}, hop)));
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.extra);
    EXPECT_NE(std::string::npos, answer.text.find("OperationNotFound")) << answer.text;
  }
  // Without forward path the configured forwarder is not asked either.
  RelaySystem::Answer answer = system_->call(envelope(forwarderBlock({}, "0")));
  EXPECT_NE(std::string::npos, answer.text.find("OperationNotFound"));
  EXPECT_EQ(0u, newPostings());
}

TEST_F(RelayHubTest, FirstForwardPathThatCannotBePostedToGoesNowhere) {
  // Each entry breaks one thing: no URL at all, no path, an empty path, port 0, a negative port, a
  // port above 65535, no host, a blank in the path. The character references become CR, LF and tab
  // when the XML is parsed; written into the request as they are, a CR LF would begin a new header
  // line.
  const std::vector<std::string> bad = {
      "No Entry",
      "http://127.0.0.1",
      "http://127.0.0.1:8082/",
      "http://127.0.0.1:0/p",
      "http://127.0.0.1:-8082/p",
      "http://127.0.0.1:70000/p",
      "http://127.0.0.1:4294975378/p",  // 8082 after a 32-bit wrap
      "http:///p",
      "http://127.0.0.1:8082/p q",
      "http://127.0.0.1:8082/p&#13;&#10;X-Injected: 1/q",
      "http://127.0.0.1&#9;:8082/p",
  };
  for (const std::string& url : bad) {
    SCOPED_TRACE(url);
    // The hop count of 3 is high enough to go on, so a refusal here comes from the URL alone.
    RelaySystem::Answer answer = system_->call(envelope(forwarderBlock({url}, "3")));
    ASSERT_TRUE(answer.answered);
    EXPECT_NE(std::string::npos, answer.text.find("OperationNotFound")) << answer.text;
  }
  EXPECT_EQ(0u, newPostings());
  // A later entry is the business of the servers before it.
  system_->hop.answer(httpAnswer("<ok/>"));
  RelaySystem::Answer answer =
      system_->call(envelope(forwarderBlock({hopUrl(kHopPort, "/p"), "No Entry"}, "")));
  EXPECT_EQ("<ok/>", answer.text);
  EXPECT_EQ(1u, newPostings());
}

TEST_F(RelayHubTest, ResponseGoesBackUnchangedToItsBackwardPath) {
  system_->back.answer(httpAnswer("<answer>received</answer>"));
  system_->expiryWatch.answer(hopUrl(kBackPort, "/back/entryGate"));
  // The hop count is in the response to show that it stays 2 on the way back, where a forwarded
  // request would have it lowered.
  const std::string response = envelope(responseBlock("op.host.42") + forwarderBlock({}, "2"));
  size_t before = system_->back.postingCount();

  RelaySystem::Answer answer = system_->call(response);
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(answer.extra);
  EXPECT_EQ("<answer>received</answer>", answer.text);

  std::vector<FakeChannelPeer::Exchange> refs = system_->expiryWatch.exchanges();
  // Holds because SetUp cleared the exchanges: one response means one lookup, with the message id
  // as its text.
  ASSERT_EQ(1u, refs.size());
  EXPECT_EQ("CMD=OPEN:OPERATION=REF", refs[0].open_request);
  EXPECT_EQ("op.host.42", refs[0].text);

  ASSERT_EQ(before + 1, system_->back.postingCount());
  EXPECT_EQ(1u, newPostings());
  FakeHttpServer::Posting posting = system_->back.postings().back();
  EXPECT_EQ("POST /back/entryGate HTTP/1.1", posting.request_line);
  // Equality with the stored text works because this system does not sign; with signing on, the
  // posted body would have the signature in it.
  EXPECT_EQ(response, posting.body);  // no passage recorded, hop count kept
}

TEST_F(RelayHubTest, ResponseTakenWithPlainSuccessIsStoredEmpty) {
  // What a server answers for an arriving answer is no envelope, and no
  // failure either.
  system_->back.answer("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\nsuccess");
  system_->expiryWatch.answer(hopUrl(kBackPort, "/back/entryGate"));
  RelaySystem::Answer answer = system_->call(envelope(responseBlock("op.host.44")));
  ASSERT_TRUE(answer.answered);
  // The job is answered with an id as usual, but the text stored under it is empty. A caller must
  // be ready to load nothing.
  EXPECT_EQ("", answer.text);
  EXPECT_EQ(1u, newPostings());

  // A request's answer of that kind is a failure of the next server.
  system_->hop.answer("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\nsuccess");
  // The same bytes from the next server, now for a request: here they end in a fault, because a
  // request needs an envelope as its answer.
  RelaySystem::Answer request =
      system_->call(envelope(forwarderBlock({hopUrl(kHopPort, "/p")}, "")));
  EXPECT_TRUE(namesNextServer(request.text, hopUrl(kHopPort, "/p"),
                              "answer without envelope, HTTP status 200"))
      << request.text;
}

TEST_F(RelayHubTest, ResponseWithoutUsableBackwardPathIsNotPosted) {
  const std::string response = envelope(responseBlock("op.host.43"));
  struct Case {
    const char* name;
    std::string reply;
  };
  // One reply of expiryWatch per case. 65536 is one above the highest TCP port.
  const Case cases[] = {
      {"No Entry", "No Entry"},
      {"empty backward path", ""},
      {"malformed", "http://127.0.0.1"},
      {"port out of range", "http://127.0.0.1:65536/back"},
      {"no answer", FakeChannelPeer::kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system_->expiryWatch.answer(c.reply);
    RelaySystem::Answer answer = system_->call(response);
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.extra);
    // For a response that cannot be delivered the caller gets an empty answer, where a request
    // would get a fault.
    EXPECT_EQ("", answer.text);
  }
  // A response without message id has nothing to look up: no id is sent.
  system_->expiryWatch.answer(hopUrl(kBackPort, "/back"));
  // From here on the record holds just the exchanges of the next call. Opening the channel is
  // allowed there, so the loop below accepts an exchange as long as no id was sent in it.
  system_->expiryWatch.clear();
  RelaySystem::Answer answer = system_->call(envelope("<response_msg>true</response_msg>"));
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ("", answer.text);
  for (const FakeChannelPeer::Exchange& e : system_->expiryWatch.exchanges()) {
    EXPECT_EQ("", e.text);
  }
  EXPECT_NE(std::string::npos,
            system_->log().find("Forwarder::refToTTLTable: write failed to TTLTableRef"));

  // expiryWatch down.
  system_->expiryWatch.stop();
  answer = system_->call(response);
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ("", answer.text);
  // The fake belongs to the whole suite, so it has to run again before the test ends.
  ASSERT_TRUE(system_->expiryWatch.start());
  EXPECT_EQ(0u, newPostings());
  EXPECT_NE(std::string::npos,
            system_->log().find("Forwarder::refToTTLTable: ttlTableRefChnl open failed"));
}

TEST_F(RelayHubTest, UnreachableNextServerGivesAFaultNamingIt) {
  RelaySystem::Answer answer =
      system_->call(envelope(forwarderBlock({hopUrl(kClosedPort, "/p")}, "")));
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(answer.extra);
  EXPECT_TRUE(namesNextServer(answer.text, hopUrl(kClosedPort, "/p"), "connection refused"))
      << answer.text;
  EXPECT_NE(std::string::npos, system_->log().find("Error: socket [127.0.0.1, " +
                                                   std::to_string(kClosedPort) + "] cannot open!"));
}

// The faultstring has a CR LF inside, which lets the test see what becomes of line ends on the way
// through.
const char kPeerFault[] =
    "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server.Peer</faultcode>"
    "<faultstring>from\r\nthe peer</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>\r\n";

TEST_F(RelayHubTest, ErrorAnswersBecomeFaultsNamingTheNextServer) {
  const std::string envelope_text = envelope("", "whole");
  struct Case {
    const char* name;
    std::string raw;
    const char* problem;
  };
  // The truncated case announces the size of the whole envelope but sends half of it, so the end
  // of the connection comes before the announced length is reached.
  const Case cases[] = {
      {"500 without envelope", "HTTP/1.0 500 Internal Server Error\r\n\r\nno envelope here",
       "answer without envelope, HTTP status 500"},
      {"404 page",
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n"
       "<html><body>404 Not Found</body></html>",
       "HTTP status 404"},
      {"500 page",
       "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n"
       "<html><body>500</body></html>",
       "HTTP status 500"},
      {"truncated",
       "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(envelope_text.size()) + "\r\n\r\n" +
           envelope_text.substr(0, envelope_text.size() / 2),
       "answer shorter than its Content-Length"},
      {"no HTTP header", "<bare/>", "answer without HTTP header"},
  };
  for (const Case& c : cases) {
    system_->hop.answer(c.raw);
    RelaySystem::Answer answer =
        system_->call(envelope(forwarderBlock({hopUrl(kHopPort, "/p")}, "")));
    ASSERT_TRUE(answer.answered) << c.name;
    EXPECT_TRUE(namesNextServer(answer.text, hopUrl(kHopPort, "/p"), c.problem))
        << c.name << ": " << answer.text;
    EXPECT_EQ(std::string::npos, answer.text.find("whole")) << c.name;
  }
  // One posting per case, five in all: a bad answer is not a reason to post the request again.
  EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), newPostings());

  // A fault that comes with an error status is the next server's answer,
  // its line ends as the service wrote them.
  system_->hop.answer("HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/xml\r\n\r\n" +
                      std::string(kPeerFault));
  RelaySystem::Answer fault = system_->call(envelope(forwarderBlock({hopUrl(kHopPort, "/p")}, "")));
  EXPECT_NE(std::string::npos, fault.text.find("SOAP-ENV:Server.Peer")) << fault.text;
  // The CR LF of the peer has become a plain LF, and the next check finds no CR anywhere in the
  // answer.
  EXPECT_NE(std::string::npos, fault.text.find("from\nthe peer")) << fault.text;
  EXPECT_EQ(std::string::npos, fault.text.find('\r'));
}

TEST_F(RelayHubTest, RequestThatPassedThirtyTwoRelaysIsNotForwarded) {
  std::string paths;
  // Entries r0 to r30 make 31 passages, and the request still goes out. The r31 entry added below
  // makes it 32, and the request is refused. The block has no hop count, so nothing else can stop
  // it.
  for (int i = 0; i < 31; ++i) {
    paths += "<received_path><url>http://r" + std::to_string(i) +
             ".example/g</url><time>1</time></received_path>";
  }
  system_->hop.answer(httpAnswer("<passed/>"));
  const std::string block = forwarderBlock({hopUrl(kHopPort, "/p")}, "");
  RelaySystem::Answer passed = system_->call(envelope(paths + block));
  EXPECT_EQ("<passed/>", passed.text);
  paths += "<received_path><url>http://r31.example/g</url><time>1</time></received_path>";
  RelaySystem::Answer looping = system_->call(envelope(paths + block));
  EXPECT_NE(std::string::npos, looping.text.find("OperationNotFound")) << looping.text;
  EXPECT_EQ(1u, newPostings());
}

TEST_F(RelayHubTest, PostingTargetThatIsThisServerIsRefused) {
  // The own URL is http://relay.example/cgi-bin/entryGate; 127.0.0.1 is
  // this machine.
  for (const char* url :
       {"http://127.0.0.1/cgi-bin/entryGate", "http://RELAY.example:0080/cgi-bin/entryGate?x=1"}) {
    // The first URL leaves out the port, which means 80 as in the own URL. The second matches once
    // case is ignored in the host name, 0080 is read as 80 and the query is left aside. Other
    // tests post to the same machine without being refused, as their ports differ.
    RelaySystem::Answer answer = system_->call(envelope(forwarderBlock({url}, "")));
    EXPECT_NE(std::string::npos, answer.text.find("OperationNotFound")) << url;
  }
  EXPECT_EQ(0u, newPostings());
}

TEST_F(RelayHubTest, EndlessPeerIsCutAtTheLimit) {
  const int kEndlessPort = 8084;
  // A server of this test alone, on a port of its own; newPostings() does not count what it
  // receives.
  EndlessHttpServer peer(kEndlessPort);
  ASSERT_TRUE(peer.start());
  RelaySystem::Answer answer =
      system_->call(envelope(forwarderBlock({hopUrl(kEndlessPort, "/endless")}, "")));
  ASSERT_TRUE(answer.answered);
  EXPECT_TRUE(namesNextServer(answer.text, hopUrl(kEndlessPort, "/endless"),
                              "answer longer than 8388608 bytes"))
      << answer.text.substr(0, 400);
  // The fault describes the problem and does not carry along the megabytes that were read.
  EXPECT_LT(answer.text.size(), 2000u);
  // 8 * 1024 * 1024 is 8388608, the limit named in the fault. The peer having sent more shows that
  // relayHub read up to the limit and did not give up earlier.
  EXPECT_GT(peer.sent(), 8u * 1024 * 1024);
  // The peak covers the whole life of the process, so the tests that ran before count as well. The
  // bound of 64 * 1024 KB is 64 MB, eight times the longest answer accepted.
  long peak = peakResidentKb(system_->relayPid());
  EXPECT_GT(peak, 0);
  if (test::kMemoryIsBounded) {
    EXPECT_LT(peak, 64 * 1024);
  }
  peer.stop();
}

TEST_F(RelayHubTest, ChannelWithoutIdGetsNoAnswerAndServingGoesOn) {
  {
    // The inner block ends the life of the channel before the next job is sent.
    ChannelCall channel(std::make_unique<ForwarderChnlSelector>());
    ASSERT_TRUE(channel.open());
    // The client gives up without sending an id.
  }
  // An id that names no stored envelope is answered, without posting.
  RelaySystem::Answer missing = system_->callWithId("20991231-999999");
  ASSERT_TRUE(missing.answered);
  EXPECT_NE(std::string::npos, missing.text.find("RequestInvalid")) << missing.text;
  RelaySystem::Answer hostile = system_->callWithId("../../quorvane/etc/server.conf");
  ASSERT_TRUE(hostile.answered);
  EXPECT_EQ(std::string::npos, hostile.text.find("server_conf"));
  EXPECT_EQ(0u, newPostings());

  system_->forwarder.answer(httpAnswer("<still/>"));
  RelaySystem::Answer answer = system_->call(envelope(""));
  EXPECT_EQ("<still/>", answer.text);
  // The given-up channel is served on a thread of its own, which may log
  // after the later call was answered.
  EXPECT_TRUE(test::waitUntil(
      [] {
        return system_->log().find("*** E ***:Forwarder::run: read failed") != std::string::npos;
      },
      10000));
  // Signal 0 is not delivered; kill just reports whether the process can be found.
  EXPECT_EQ(0, ::kill(system_->relayPid(), 0));
}

TEST_F(RelayHubTest, ParallelJobsEachGetTheirOwnAnswer) {
  // The next server answers with the marker of what it was sent.
  system_->hop.setScript([](const FakeHttpServer::Posting& posting) {
    // Cuts out what stands between the tags; 6 is the length of "<text>". With start 100 and end
    // 110 it takes 4 characters from position 106, such as "job3". A body without the tags gives
    // "?", which no job expects.
    size_t start = posting.body.find("<text>");
    size_t end = posting.body.find("</text>");
    std::string marker = start == std::string::npos || end == std::string::npos
                             ? "?"
                             : posting.body.substr(start + 6, end - start - 6);
    // Keeps each posting open long enough for the jobs to overlap. Without the pause they might be
    // served one after the other, and mixed-up answers would not show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return httpAnswer("<answer>" + marker + "</answer>");
  });
  const int kJobs = 8;
  // Has its full size before the threads start. Each thread writes to its own element, so no lock
  // is needed, and all are joined before the elements are read.
  std::vector<RelaySystem::Answer> answers(kJobs);
  std::vector<std::string> requests;
  for (int i = 0; i < kJobs; ++i) {
    requests.push_back(
        envelope(forwarderBlock({hopUrl(kHopPort, "/p")}, "4"), "job" + std::to_string(i)));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kJobs; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { answers[i] = system_->call(requests[i]); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_TRUE(answers[i].answered);
    EXPECT_FALSE(answers[i].extra);
    EXPECT_EQ("<answer>job" + std::to_string(i) + "</answer>", answers[i].text);
  }
  EXPECT_EQ(static_cast<size_t>(kJobs), newPostings());
}

// It takes the full 30 seconds of the watchdog: a test of its own, labelled
// slow (see CMakeLists.txt).
TEST_F(RelayHubTest, SilentNextServerGivesTimeoutFault) {
  system_->hop.setHold(true);
  // The count goes on over the life of the server, so the check at the end needs the value from
  // before.
  size_t closed_before = system_->hop.heldClosedCount();
  auto started = std::chrono::steady_clock::now();
  RelaySystem::Answer answer =
      system_->call(envelope(forwarderBlock({hopUrl(kHopPort, "/slow")}, "2")));
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(answer.extra);
  EXPECT_NE(std::string::npos, answer.text.find("Timeout")) << answer.text;
  EXPECT_NE(std::string::npos, answer.text.find("next server " + hopUrl(kHopPort, "/slow") +
                                                ": no answer within 30 seconds"))
      << answer.text;
  // Half a second of slack below the 30 seconds, for differences between the clocks and in
  // starting to measure. A fault that came at once would fail here.
  EXPECT_GE(seconds, 29.5);
  // The cut-off posting let go of its connection.
  for (int i = 0; i < 100 && system_->hop.heldClosedCount() == closed_before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(closed_before + 1, system_->hop.heldClosedCount());
  system_->hop.setHold(false);

  // The next job is served normally.
  system_->hop.answer(httpAnswer("<after/>"));
  RelaySystem::Answer next = system_->call(envelope(forwarderBlock({hopUrl(kHopPort, "/p")}, "2")));
  EXPECT_EQ("<after/>", next.text);
}

// Each test gets a system of its own, because one of them removes the key. It uses the same ports
// as the shared system, which works because gtest finishes one suite, teardown included, before it
// begins the next.
class RelayHubSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.forwarder = false;
    options.signing = true;
    ASSERT_TRUE(system_.start(options));
  }
  void TearDown() override {
    // system_ is destroyed after TearDown, so the log file is still there to be read.
    EXPECT_EQ(std::string::npos, system_.log().find("Sanitizer")) << system_.log();
  }
  RelaySystem system_;
};

TEST_F(RelayHubSigningTest, NoForwarderAndNoForwardPathGoesNowhere) {
  RelaySystem::Answer answer = system_.call(envelope("<ttl>5</ttl>"));
  ASSERT_TRUE(answer.answered);
  EXPECT_NE(std::string::npos, answer.text.find("OperationNotFound")) << answer.text;
  // The fault is made by relayHub itself and goes back over the channel; signing applies to what
  // is posted.
  EXPECT_FALSE(isSigned(answer.text));
  EXPECT_EQ(0u, totalPostings(system_));
}

// Takes both ways out, a request to the next server and a response to its backward path, since
// each has to pass through signing.
TEST_F(RelayHubSigningTest, EveryPostedEnvelopeIsSignedFirst) {
  system_.hop.answer(httpAnswer("<forwarded/>"));
  system_.back.answer(httpAnswer("<sent-back/>"));
  system_.expiryWatch.answer(hopUrl(kBackPort, "/back"));

  RelaySystem::Answer forwarded =
      system_.call(envelope(forwarderBlock({hopUrl(kHopPort, "/p")}, "1")));
  EXPECT_EQ("<forwarded/>", forwarded.text);
  RelaySystem::Answer sent_back = system_.call(envelope(responseBlock("op.host.9")));
  EXPECT_EQ("<sent-back/>", sent_back.text);

  // These have to be ASSERT: the loop below takes element 0 of both lists, which must exist.
  ASSERT_EQ(1u, system_.hop.postingCount());
  ASSERT_EQ(1u, system_.back.postingCount());
  for (const FakeHttpServer::Posting& posting :
       {system_.hop.postings()[0], system_.back.postings()[0]}) {
    EXPECT_TRUE(isSigned(posting.body)) << posting.body;
    EXPECT_TRUE(wellFormedByXmllint(posting.body));
    // The length has to be that of the signed text. One taken before signing would be too small.
    EXPECT_EQ(static_cast<long long>(posting.body.size()), posting.content_length);
    EXPECT_NE(std::string::npos, posting.body.find("<text>hello</text>"));
  }
}

TEST_F(RelayHubSigningTest, SigningFailureStillPostsUnsigned) {
  // relayHub is already running when the key goes, so the failure logged below shows that the key
  // file is needed at the time of signing. The result 0 also proves that start() had made the key.
  ASSERT_EQ(0, std::remove((system_.root() + "/keys/privKey.pem").c_str()));
  system_.hop.answer(httpAnswer("<ok/>"));
  RelaySystem::Answer answer =
      system_.call(envelope(forwarderBlock({hopUrl(kHopPort, "/p")}, "1")));
  EXPECT_EQ("<ok/>", answer.text);
  ASSERT_EQ(1u, system_.hop.postingCount());
  EXPECT_FALSE(isSigned(system_.hop.postings()[0].body));
  std::string log = system_.log();
  // The message spans two lines, and the line break and the indentation are part of what is
  // compared.
  EXPECT_NE(std::string::npos, log.find("[[Error!!]] void* MsgDrv::localSyncThrFunc(void*)\n"
                                        "            addSignature failed.\n"));
}

}  // namespace
}  // namespace test
}  // namespace Quorvane
