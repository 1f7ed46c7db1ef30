// The synchronous road with add_signature "true": callHub signs each
// request before a service gets it, and frontHub signs the answer that the
// client receives; both signatures verify with the library and the
// server's public key.

#include <string>

#include "basekit/basekit.h"
#include "e2e/server_rig.h"
#include "e2e/socket_service.h"
#include "e2e/test_envelopes.h"
#include "gtest/gtest.h"
#include "seal/sealkit.h"
#include "testing/files.h"
#include "testing/process.h"

namespace Quorvane {
namespace e2e {
namespace {

// 0 when the envelope text parses and one of its signatures verifies with
// the public key file; the library's code otherwise.
int verify(const std::string& envelope_text, const std::string& public_key, int* signatures) {
  *signatures = 0;
  QuorvaneInitialize(nullptr);
  QuorvaneByteArray bytes = nullptr;
  QuorvaneEnvelope envelope = nullptr;
  int rc = QuorvaneByteArrayCreateWithData(envelope_text.data(), envelope_text.size(), &bytes);
  if (rc == 0) rc = QuorvaneEnvelopeCreateCharEncoding("UTF-8", bytes, &envelope);
  if (rc == 0) rc = QuorvaneSecCntSign(envelope, signatures);
  if (rc == 0) rc = QuorvaneSecVerifySignWithFile(envelope, public_key.c_str());
  QuorvaneEnvelopeRelease(envelope);
  QuorvaneByteArrayRelease(bytes);
  QuorvaneUltimate();
  return rc;
}

TEST(SignedRoad, ServiceGetsASignedRequestAndClientASignedAnswer) {
  SocketService service(kSocketServicePort);
  ASSERT_TRUE(service.ok());
  ServerRig rig;
  ServerRig::Options options;
  options.add_signature = true;
  options.ssml = testServiceDescriptions();
  ASSERT_TRUE(rig.start(options)) << rig.error();
  const std::string public_key = rig.keyDir() + "pubKey.pem";

  HttpReply reply = rig.post(socketRequest("socketCall"));
  ASSERT_EQ(reply.status, 200) << reply.raw_head;
  EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
  EXPECT_NE(reply.body.find("<received>"), std::string::npos) << reply.body;

  ASSERT_EQ(service.requests().size(), 1u);
  std::string request = service.requests()[0];
  size_t body_at = request.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  std::string request_envelope = request.substr(body_at + 4);
  // The announced length is the signed envelope's.
  EXPECT_NE(request.find("Content-Length: " + std::to_string(request_envelope.size()) + "\r\n"),
            std::string::npos)
      << request;
  int signatures = 0;
  EXPECT_EQ(verify(request_envelope, public_key, &signatures), 0) << request_envelope;
  EXPECT_EQ(signatures, 1);

  // CR LF line ends are the CGI framing's; the signed text has line feeds.
  std::string answer = reply.body;
  for (size_t pos; (pos = answer.find("\r\n")) != std::string::npos;) answer.erase(pos, 1);
  EXPECT_EQ(verify(answer, public_key, &signatures), 0) << answer;
  EXPECT_GE(signatures, 1);

  // An answer changed on the way no longer verifies.
  size_t mark = answer.find("<received>");
  ASSERT_NE(mark, std::string::npos);
  answer.insert(mark + 10, "9");
  EXPECT_NE(verify(answer, public_key, &signatures), 0);
}

// The README's recipe: the answer as curl saves it, verified with openssl
// and xmlstarlet alone (examples/recipes/verify-answer.sh), with the key as
// the server wrote it and in the form "openssl rsa -pubout" writes.
TEST(SignedRoad, AnswerVerifiesWithOpensslAndXmlstarletAlone) {
  ServerRig rig;
  ServerRig::Options options;
  options.add_signature = true;
  options.ssml = testServiceDescriptions();
  ASSERT_TRUE(rig.start(options)) << rig.error();
  const std::string source = ServerRig::sourceDir();
  const std::string recipe = source + "/examples/recipes/verify-answer.sh";
  const std::string answer = rig.root() + "/answer.xml";
  const std::string public_key = rig.keyDir() + "pubKey.pem";
  const std::string spki_key = rig.root() + "/spki.pem";
  std::string out;
  ASSERT_EQ(test::runCommand(
                {"curl", "-s", "-o", answer, "-H", "Content-Type: text/xml; charset=UTF-8",
                 "--data-binary", "@" + source + "/examples/config/echo-request.xml", rig.url()},
                &out),
            0)
      << out;
  ASSERT_EQ(test::runCommand({"openssl", "rsa", "-RSAPublicKey_in", "-in", public_key, "-pubout",
                              "-out", spki_key},
                             &out),
            0)
      << out;
  for (const std::string& key : {public_key, spki_key}) {
    EXPECT_EQ(test::runCommand({"bash", recipe, answer, key}, &out), 0) << key << ": " << out;
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
  }

  // A changed Body does not verify; neither does another key.
  std::string text = test::readFile(answer);
  const size_t mark = text.find("Quorvane");
  ASSERT_NE(mark, std::string::npos) << text;
  text.insert(mark, "X");
  ASSERT_TRUE(test::writeFile(rig.root() + "/changed.xml", text));
  EXPECT_NE(test::runCommand({"bash", recipe, rig.root() + "/changed.xml", public_key}, &out), 0)
      << out;
  ASSERT_EQ(
      test::runCommand({"openssl", "genrsa", "-out", rig.root() + "/other.pem", "2048"}, &out), 0);
  EXPECT_NE(test::runCommand({"bash", recipe, answer, rig.root() + "/other.pem"}, &out), 0) << out;
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
