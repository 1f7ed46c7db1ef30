#include "procshared/envsign/envelope_signing.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "seal/sealkit.h"
#include "testing/output_capture.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace {

const char kEnvelope[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><m:echo xmlns:m=\"urn:m\">hello</m:echo></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>\n";

// Collects what the code under test writes to the error stream.
using StderrCapture = test::OutputCapture;

class EnvelopeSigningTest : public ::testing::Test {
 protected:
  // dir_ is set before the keys are generated, so the teardown has a directory to remove even when
  // the assertion ends this method early.
  static void SetUpTestSuite() {
    dir_ = new std::string(test::makeTempDir("envsign_test_"));
    ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("t", (*dir_ + "/privKey.pem").c_str(),
                                                  (*dir_ + "/pubKey.pem").c_str()));
  }
  static void TearDownTestSuite() {
    test::removeTree(*dir_);
    delete dir_;
  }
  static std::string key() { return *dir_ + "/privKey.pem"; }
  // Gives 0 only when the text parses and its signature matches pubKey.pem; otherwise the code of
  // the step that failed. The capture swallows the dump that LoadEnvelop writes and ends before
  // the signature check, so messages from that check stay visible.
  static int verify(const std::string& text) {
    QuorvaneEnvelope env = nullptr;
    StderrCapture quiet;
    int rc = LoadEnvelop(text, &env);
    quiet.finish();
    if (rc != 0) return rc;
    rc = QuorvaneSecVerifySignWithFile(env, (*dir_ + "/pubKey.pem").c_str());
    QuorvaneEnvelopeRelease(env);
    return rc;
  }
  static std::string* dir_;
};
std::string* EnvelopeSigningTest::dir_ = nullptr;

TEST_F(EnvelopeSigningTest, SignsAndKeepsBody) {
  std::string text = kEnvelope;
  StderrCapture err;
  ASSERT_TRUE(addSignatureToString(text, key()));
  std::string log = err.finish();
  // The dump shows the text as it was before signing. kEnvelope ends in a line feed, so the
  // closing bracket stands on a line of its own.
  EXPECT_NE(std::string::npos, log.find(std::string("szData = [\n") + kEnvelope + "]\n"));
  EXPECT_NE(std::string::npos, text.find("<SOAP-SEC:Signature"));
  // The body must come through byte for byte, prefixes and attribute order included.
  EXPECT_NE(std::string::npos,
            text.find("<SOAP-ENV:Body><m:echo xmlns:m=\"urn:m\">hello</m:echo></SOAP-ENV:Body>"));
  EXPECT_EQ(0, verify(text));
}

// A large envelope is logged by its size and message id, not whole.
TEST_F(EnvelopeSigningTest, TheLogNamesALargeEnvelopeByItsMessageId) {
  struct Case {
    std::string header;
    std::string identity;
  } cases[] = {
      {"<qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\">"
       "<message_id>op.host.17</message_id></qh:quorvane-header-block>",
       ", message id op.host.17"},
      {"<quorvane-header-block><async>true</async></quorvane-header-block>", ""},
      {"<other><message_id>not ours</message_id></other>", ""},
      {"<quorvane-header-block><message_id>a\nb</message_id></quorvane-header-block>",
       ", message id a\\nb"},  // outside text, one log line
  };
  for (const Case& c : cases) {
    std::string text = kEnvelope;
    text.insert(text.find("<SOAP-ENV:Body>"),
                "<SOAP-ENV:Header>" + c.header + "</SOAP-ENV:Header>");
    text.insert(text.find("hello"), std::string(kEnvelopeLoggedWhole, 'x'));
    const std::string size = std::to_string(text.size());
    StderrCapture err;
    ASSERT_TRUE(addSignatureToString(text, key())) << c.header;
    std::string log = err.finish();
    EXPECT_NE(std::string::npos, log.find("szData = [" + size + " bytes" + c.identity + "]\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("hello")) << log;
  }
  // Up to the bound the text is logged whole.
  std::string text = kEnvelope;
  text.insert(text.find("hello"), std::string(kEnvelopeLoggedWhole - text.size(), 'x'));
  ASSERT_EQ(kEnvelopeLoggedWhole, text.size());
  const std::string original = text;
  StderrCapture err;
  ASSERT_TRUE(addSignatureToString(text, key()));
  EXPECT_NE(std::string::npos, err.finish().find("szData = [\n" + original + "]\n"));
}

TEST_F(EnvelopeSigningTest, FailuresLeaveTextAndLogOneLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    // The expected end of the log, not all of it: once an envelope parses, the dump of its text
    // comes before the failure line.
    const char* line;
  } cases[] = {
      {"empty", "", key(), "addSignatureToString(): LoadEnvelpe fail.\n"},
      {"not xml", "<a><b></a>", key(),
       "LoadEnvelop(): QuorvaneEnvelopeCreateCharEncoding fail.\n"
       "addSignatureToString(): LoadEnvelpe fail.\n"},
      {"missing key", kEnvelope, *dir_ + "/nokey.pem",
       "addSignatureToString(): QuorvaneSecAddSignWithFile fail.\n"},
      {"public key", kEnvelope, *dir_ + "/pubKey.pem",
       "addSignatureToString(): QuorvaneSecAddSignWithFile fail.\n"},
  };
  for (Case& c : cases) {
    std::string text = c.text;
    StderrCapture err;
    EXPECT_FALSE(addSignatureToString(text, c.key)) << c.name;
    std::string log = err.finish();
    EXPECT_EQ(c.text, text) << c.name;
    // Without this check a log shorter than the expected line would make the unsigned subtraction
    // below wrap round, and substr would throw.
    ASSERT_GE(log.size(), strlen(c.line)) << c.name;
    EXPECT_EQ(c.line, log.substr(log.size() - strlen(c.line))) << c.name << ": " << log;
  }
}

TEST_F(EnvelopeSigningTest, LoadAndSaveEdges) {
  QuorvaneEnvelope env = nullptr;
  StderrCapture err;
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, LoadEnvelop("", &env));
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, LoadEnvelop(kEnvelope, nullptr));
  std::string out = "untouched";
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, saveEnvelope(nullptr, out));
  // The exact match also shows that the two refused loads above wrote nothing themselves.
  EXPECT_EQ("saveEnvelope() Error. Quorvane Error Code: 0x20000001\n", err.finish());
  EXPECT_EQ("untouched", out);

  StderrCapture quiet;
  ASSERT_EQ(0, LoadEnvelop(kEnvelope, &env));
  quiet.finish();
  ASSERT_EQ(0, saveEnvelope(env, out));
  // Loading and saving is an exact round trip here, XML declaration and final line feed included.
  EXPECT_EQ(kEnvelope, out);
  QuorvaneEnvelopeRelease(env);
}

// Every server thread signs with its own set-up and shut-down around it.
TEST_F(EnvelopeSigningTest, SixteenThreadsSignAtOnce) {
  // The error stream belongs to the whole process, so one capture spans all the threads. It is
  // finished after the joins and before verify opens its own.
  StderrCapture quiet;
  std::vector<std::string> texts(16);
  // Int elements are separate memory locations, so each thread may count in its own slot without a
  // lock; the packed bits of a vector<bool> would race.
  std::vector<int> ok(16, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        std::string text = kEnvelope;
        // Each text gets its own number, for example 304 for thread 3 in round 4, so no two signed
        // bodies are alike.
        text.replace(text.find("hello"), 5, "hello " + std::to_string(i * 100 + round));
        if (addSignatureToString(text, key())) ++ok[i];
        texts[i] = text;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  quiet.finish();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(5, ok[i]);
    // texts[i] holds the text of the thread's last round, so one signature per thread is verified,
    // while ok counts all five.
    EXPECT_EQ(0, verify(texts[i])) << i;
  }
  // Shut-downs balanced the set-ups: one more would be refused.
  EXPECT_EQ(QUORVANE_ERR_NOT_INITIALIZED, QuorvaneUltimate());
}

}  // namespace
}  // namespace Quorvane
