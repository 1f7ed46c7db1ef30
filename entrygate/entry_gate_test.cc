// entryGate as the web server runs it, against a stand-in frontHub (7101)
// and id source (7107) in this test's own network namespace.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/common/ports.h"
#include "e2e/server_rig.h"
#include "gtest/gtest.h"
#include "platform/unique_fd.h"
#include "procshared/channels/testing/fake_channel_peer.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/server_conf.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace {

using e2e::ServerRig;

// Text-mode spool files: a line feed is stored as CR LF.
std::string toSpoolFile(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string fromSpoolFile(const std::string& file) {
  std::string out;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    out += file[i];
  }
  return out;
}

int listenOn(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendText(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// A listener thread that serves each connection with a function, until
// the object goes away.
class FakePeer {
 public:
  template <typename Serve>
  FakePeer(int port, Serve serve) : fd_(listenOn(port)) {
    // The thread keeps the number: it never reads fd_ itself.
    const int listen_fd = fd_.get();
    thread_ = std::thread([listen_fd, serve] {
      for (;;) {
        int c = accept(listen_fd, nullptr, nullptr);
        if (c < 0) return;
        serve(c);
        close(c);
      }
    });
  }
  // The shutdown ends the accept; fd_ closes only once the thread is gone,
  // so its number cannot be another socket's while the thread still runs.
  ~FakePeer() {
    shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  bool ok() const { return fd_.valid(); }

 private:
  platform::UniqueFd fd_;
  std::thread thread_;
};

class EntryGateTest : public ::testing::Test {
 protected:
  enum class Answer { kEnvelope, kNothing, kUnknownId };

  void SetUp() override {
    root_ = test::makeTempDir("qv_gate_");
    ASSERT_FALSE(root_.empty());
    spool_ = root_ + "/Quorvane/var/spool/";
    std::filesystem::create_directories(spool_);
    std::filesystem::create_directories(root_ + "/quorvane/etc");
    test::ServerConf().spoolPath(spool_).writeUnder(root_);
    setenv("QUORVANE_ROOT", root_.c_str(), 1);
    entry_gate_ = ServerRig::findProgram("entryGate");
    ASSERT_FALSE(entry_gate_.empty()) << "entryGate is not built";
  }

  void TearDown() override { test::removeTree(root_); }

  // Starts the stand-ins: the id source hands out "id<n>"; frontHub reads
  // the request id and answers as `answer` says.
  void startPeers(Answer answer, bool with_id_source = true) {
    if (with_id_source) {
      id_source_.reset(new FakePeer(
          ports::kIdSource, [this](int c) { sendText(c, "id" + std::to_string(next_id_++)); }));
      ASSERT_TRUE(id_source_->ok());
    }
    front_hub_.reset(new test::FakeChannelPeer(ports::kFrontHub));
    front_hub_->setScript([this, answer](const test::FakeChannelPeer::Exchange& exchange) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_ = fromSpoolFile(test::readFile(spool_ + "/" + exchange.text));
      }
      if (answer == Answer::kEnvelope) {
        test::writeFile(spool_ + "/answer1", toSpoolFile(answer_text_));
        chmod((spool_ + "/answer1").c_str(), 0660);  // as the spool store makes it
        return std::string("answer1");
      }
      if (answer == Answer::kUnknownId) return std::string("no-such-answer");
      return std::string(test::FakeChannelPeer::kNoAnswer);
    });
    ASSERT_TRUE(front_hub_->start());
  }

  size_t requests() { return front_hub_ ? front_hub_->exchangeCount() : 0; }
  // Exchanges in which frontHub got a request id (entryGate opens the
  // channel before it stores the request).
  size_t handedOver() {
    size_t n = 0;
    if (front_hub_) {
      for (const auto& exchange : front_hub_->exchanges()) n += exchange.text.empty() ? 0 : 1;
    }
    return n;
  }

  struct Run {
    int exit_code;
    std::string out;
    std::string err;
  };

  // as_user, when given, is the command that runs entryGate under another
  // user (setpriv and its options).
  Run runGate(const std::string& body, const char* content_length,
              std::vector<std::string> as_user = {},
              const char* content_type = "text/xml; charset=UTF-8") {
    std::vector<std::string> env;
    if (content_type != nullptr) env.push_back(std::string("CONTENT_TYPE=") + content_type);
    if (content_length != nullptr) env.push_back(std::string("CONTENT_LENGTH=") + content_length);
    Run run;
    as_user.push_back(entry_gate_);
    run.exit_code = test::runCommand(as_user, &run.out, body, env, &run.err);
    return run;
  }

  // Splits a CGI response into its head (up to the empty line) and body,
  // checking that Content-Length counts the body's bytes.
  static void expectResponse(const std::string& out, std::string* body) {
    size_t end = out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << out;
    std::string head = out.substr(0, end + 2);
    *body = out.substr(end + 4);
    const std::string type = "Content-Type: text/xml; charset=UTF-8\r\n";
    ASSERT_EQ(head.compare(0, type.size(), type), 0) << head;
    EXPECT_EQ(head.substr(type.size()), "Content-Length: " + std::to_string(body->size()) +
                                            "\r\nX-Content-Type-Options: nosniff\r\n");
  }

  // The fault code of a CGI response whose body xmllint reads.
  static std::string faultCodeOf(const std::string& out) {
    std::string body, code;
    expectResponse(out, &body);
    EXPECT_EQ(test::runCommand({"xmllint", "--xpath", "string(//faultcode)", "-"}, &code, body), 0)
        << body;
    if (!code.empty() && code.back() == '\n') code.pop_back();
    return code;
  }

  std::string root_;
  std::string spool_;
  std::string entry_gate_;
  std::unique_ptr<FakePeer> id_source_;
  std::unique_ptr<test::FakeChannelPeer> front_hub_;
  std::atomic<int> next_id_{1};
  std::mutex mu_;
  std::string received_;
  std::string answer_text_;
};

const char kRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "<SOAP-ENV:Body><m:echo xmlns:m=\"urn:test\"><text>hi</text></m:echo></SOAP-ENV:Body>\n"
    "</SOAP-ENV:Envelope>\n";

TEST_F(EntryGateTest, AnswerIsFramedWithLengthCountingCrLf) {
  answer_text_ = std::string(97, 'a');
  answer_text_[10] = answer_text_[40] = answer_text_[96] = '\n';
  ASSERT_EQ(answer_text_.size(), 97u);
  answer_text_ = "<x" + answer_text_ + ">";  // 100 bytes, 3 line feeds
  ASSERT_EQ(answer_text_.size(), 100u);
  startPeers(Answer::kEnvelope);
  std::string body(kRequest);
  Run run = runGate(body, std::to_string(body.size()).c_str());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Content-Length: 103\r\n"), std::string::npos) << run.out;
  std::string sent;
  expectResponse(run.out, &sent);
  std::string expected = answer_text_;
  size_t pos = 0;
  while ((pos = expected.find('\n', pos)) != std::string::npos) {
    expected.insert(pos, "\r");
    pos += 2;
  }
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(received_, body);
  // A good request leaves nothing in the web server's error log.
  EXPECT_EQ(run.err, "");
}

// A chunked body behind Apache comes without CONTENT_LENGTH: it is read to
// its end, under the same limit.
TEST_F(EntryGateTest, BodyWithoutLengthIsReadToItsEndUnderTheLimit) {
  answer_text_ = "<ok/>";
  startPeers(Answer::kEnvelope);
  Run run = runGate(kRequest, nullptr);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string sent;
  expectResponse(run.out, &sent);
  EXPECT_EQ(sent, "<ok/>");
  EXPECT_EQ(received_, kRequest);
  EXPECT_EQ(run.err, "");

  std::string body(1048577, ' ');
  body.replace(0, 4, "<a/>");
  run = runGate(body, nullptr);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(faultCodeOf(run.out), "SOAP-ENV:Server.LimitSizeOver");
  EXPECT_EQ(requests(), 1u);  // frontHub was not asked again
}

TEST_F(EntryGateTest, BodyOfExactlyTheLimitIsPassedOnOneMoreIsRefused) {
  answer_text_ = "<ok/>";
  startPeers(Answer::kEnvelope);
  std::string body(1048576, ' ');
  body.replace(0, 4, "<a/>");
  Run run = runGate(body, "1048576");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(received_.size(), body.size());
  EXPECT_EQ(requests(), 1u);

  body += ' ';
  run = runGate(body, "1048577");
  EXPECT_EQ(run.exit_code, 0);
  std::string fault;
  expectResponse(run.out, &fault);
  EXPECT_NE(fault.find("SOAP-ENV:Server.LimitSizeOver"), std::string::npos) << fault;
  EXPECT_EQ(requests(), 1u);  // frontHub was not asked
}

// Every failure is answered with a fault envelope (exit 0) and one log
// line that says which step failed, why and what to check.
TEST_F(EntryGateTest, EveryFailureIsAnsweredWithAFaultEnvelope) {
  // What stands around entryGate: the server's side and its request.
  enum class Setup {
    kFine,
    kFrontHubDown,
    kNoConfiguration,
    kIdSourceDown,
    kSpoolMissing,
    kSpoolClosed,  // to the web server's user: needs root to change users
    kDiskFull
  };
  struct Request {
    std::string body;
    const char* content_length;  // nullptr: not set
    const char* content_type;
  };
  struct Case {
    const char* what;
    Setup setup;
    Request request;
    const char* fault_code;
    std::vector<std::string> log_parts;
  };
  const std::string gone = root_ + "/gone/";
  const char kServerFault[] = "Server.InternalError";
  const char kInvalid[] = "SOAP-ENV:Server.RequestInvalid";
  const Request plain = {kRequest, nullptr, "text/xml"};
  const Case cases[] = {
      {"frontHub down",
       Setup::kFrontHubDown,
       plain,
       kServerFault,
       {"TRANS_IF: open failed\n",
        "TRANS IF: reaching frontHub failed: Connection refused; check that frontHub runs"}},
      {"configuration missing",
       Setup::kNoConfiguration,
       plain,
       kServerFault,
       {"SrvConf::SrvConf: load server.conf file failed",
        "TRANS IF: reading the configuration failed (" + root_ +
            "/quorvane/etc/server.conf): No such file or directory; check that the web server "
            "hands QUORVANE_ROOT on"}},
      {"spool closed to the CGI user",
       Setup::kSpoolClosed,
       plain,
       kServerFault,
       {"TRANS IF: storing the request failed (" + spool_ +
        "): Permission denied; check that the spool folder exists and that this user (uid "
        "65534, gid 65534) may write it: the web server's CGI user must be in the folder's "
        "group (QUORVANE_SPOOL_GROUP), with mode 2770"}},
      {"spool folder missing",
       Setup::kSpoolMissing,
       plain,
       kServerFault,
       {"can't open output file \"" + gone, "put failed\n",
        "TRANS IF: storing the request failed (" + gone +
            "): No such file or directory; check that the spool folder exists"}},
      {"full disk",
       Setup::kDiskFull,
       {"<a/>" + std::string(8192, ' '), nullptr, "text/xml"},
       kServerFault,
       {"can't write output file", "TRANS IF: storing the request failed (" + spool_ +
                                       "): File too large; check the free space of the disk"}},
      {"id source down",
       Setup::kIdSourceDown,
       plain,
       kServerFault,
       {"SerialKeeper::getNewId connect failed",
        "TRANS IF: storing the request failed (" + spool_ +
            "): Connection refused; check that serialKeeper"}},
      {"empty body without length",
       Setup::kFine,
       {"", nullptr, "text/xml"},
       kInvalid,
       {"TRANS IF: request refused, empty body"}},
      {"length 0",
       Setup::kFine,
       {"", "0", "text/xml"},
       kInvalid,
       {"recvStdinCGI: getenv(CONTENT_LENGTH) invalid value.", "TRANS IF: recvStdinCGI failed"}},
      {"length given, nothing sent",
       Setup::kFine,
       {"", "40", "text/xml"},
       kInvalid,
       {"TRANS IF: request refused, empty body"}},
      {"urlencoded form",
       Setup::kFine,
       {kRequest, nullptr, "application/x-www-form-urlencoded"},
       kInvalid,
       {"TRANS IF: request refused, form content type application/x-www-form-urlencoded"}},
      {"multipart form",
       Setup::kFine,
       {kRequest, "40", "Multipart/Form-Data; boundary=x"},
       kInvalid,
       {"TRANS IF: request refused, form content type Multipart/Form-Data; boundary=x"}},
      {"text/plain form",
       Setup::kFine,
       {kRequest, nullptr, "text/plain; charset=UTF-8"},
       kInvalid,
       {"TRANS IF: request refused, form content type text/plain; charset=UTF-8"}},
      {"over the limit without length",
       Setup::kFine,
       {std::string(1048577, ' '), nullptr, "text/xml"},
       "SOAP-ENV:Server.LimitSizeOver",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    front_hub_.reset();
    id_source_.reset();
    if (c.setup != Setup::kFrontHubDown) {
      startPeers(Answer::kEnvelope, c.setup != Setup::kIdSourceDown);
    }
    test::ServerConf().spoolPath(c.setup == Setup::kSpoolMissing ? gone : spool_).writeUnder(root_);
    if (c.setup == Setup::kNoConfiguration) {
      ASSERT_EQ(unlink((root_ + "/quorvane/etc/server.conf").c_str()), 0);
    }
    std::vector<std::string> prefix;
    if (c.setup == Setup::kSpoolClosed) {
      if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        std::printf("skipped: %s needs root and setpriv\n", c.what);
        continue;
      }
      // Everything but the spool is open to nobody (65534), who is not
      // in the spool's group.
      for (const std::string& dir : {root_, root_ + "/quorvane", root_ + "/quorvane/etc",
                                     root_ + "/Quorvane", root_ + "/Quorvane/var"}) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
      }
      ASSERT_EQ(chmod((root_ + "/quorvane/etc/server.conf").c_str(), 0644), 0);
      ASSERT_EQ(chown(spool_.c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(spool_.c_str(), 02770), 0);
      prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    if (c.setup == Setup::kDiskFull) {
      // A full disk as the spool's write sees it, without the signal
      // that the limit sends otherwise.
      prefix = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\""};
    }
    Run run = runGate(c.request.body, c.request.content_length, prefix, c.request.content_type);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(faultCodeOf(run.out), c.fault_code);
    for (const std::string& part : c.log_parts) {
      EXPECT_NE(run.err.find(part), std::string::npos) << part << "\nin:\n" << run.err;
    }
    EXPECT_EQ(handedOver(), 0u);
  }
}

TEST_F(EntryGateTest, LostAnswerAfterTheHandOverGetsAnInternalErrorFault) {
  for (Answer answer : {Answer::kNothing, Answer::kUnknownId}) {
    front_hub_.reset();
    id_source_.reset();
    startPeers(answer);
    Run run = runGate(kRequest, std::to_string(sizeof kRequest - 1).c_str());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(faultCodeOf(run.out), "Server.InternalError");
    // How far it got, then what failed.
    size_t ready =
        run.err.find("TRANS IF: write to MsgDrv ready.\nTRANS IF: write to MsgDrv done.\n");
    size_t failed = run.err.find("TRANS IF: reading the answer");
    EXPECT_NE(ready, std::string::npos) << run.err;
    EXPECT_NE(failed, std::string::npos) << run.err;
    EXPECT_LT(ready, failed) << run.err;
  }
}

// The web server runs entryGate as its own unprivileged user, in the
// group of the spool folder (owned by the server's user, mode 2770): it
// writes the request and reads the answer there, and its spool file is
// shared with that group only. Needs root to change users.
TEST_F(EntryGateTest, CgiUserWritesASpoolThatNoOtherUserCanRead) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run entryGate as another user";
  }
  const gid_t kWebGroup = 65534;  // nogroup, standing in for www-data's group
  for (const std::string& dir : {root_, root_ + "/quorvane", root_ + "/quorvane/etc",
                                 root_ + "/Quorvane", root_ + "/Quorvane/var"}) {
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
  }
  ASSERT_EQ(chmod((root_ + "/quorvane/etc/server.conf").c_str(), 0644), 0);
  ASSERT_EQ(chown(spool_.c_str(), 0, kWebGroup), 0);
  ASSERT_EQ(chmod(spool_.c_str(), 02770), 0);
  answer_text_ = "<answer>for the web user</answer>";
  startPeers(Answer::kEnvelope);

  Run run = runGate(kRequest, std::to_string(sizeof kRequest - 1).c_str(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string sent;
  expectResponse(run.out, &sent);
  EXPECT_EQ(sent, "<answer>for the web user</answer>");
  EXPECT_EQ(received_, kRequest);

  const std::string request_file = spool_ + "/id1";
  struct stat st;
  ASSERT_EQ(stat(request_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, kWebGroup);  // from the set-group-id folder
  EXPECT_EQ(st.st_mode & 07777, 0660u);

  // Another local user (daemon, in none of these groups) reads nothing.
  std::string out;
  EXPECT_NE(test::runCommand({"/usr/bin/setpriv", "--reuid=1", "--regid=1", "--clear-groups", "cat",
                              request_file},
                             &out),
            0)
      << out;
  EXPECT_EQ(out.find("<text>hi</text>"), std::string::npos) << out;
}

}  // namespace
}  // namespace Quorvane
