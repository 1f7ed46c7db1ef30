/*
 * Exercises signing and verifying of SOAP envelopes through the public calls and checks the
 * results against xmlstarlet and the openssl command line. The fixture makes two key pairs once
 * for the whole suite in a temporary folder, and the tests share that folder, so files they add
 * stay there until the suite ends. Most checks sign one fixed envelope, serialise it, edit the
 * text where needed, then parse and verify it again. The library is initialised and shut down
 * around each test.
 */
#include <fcntl.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "seal/base64.h"
#include "seal/sealkit.h"
#include "seal/testing/seal_helpers.h"

namespace Quorvane {
namespace {

using sealtest::parse;
using sealtest::serialise;

using sealtest::readFile;
using sealtest::run;
using sealtest::writeFile;

// Built to make canonical form differ from the source text: attributes out of order with a double
// blank between them, a comment, an empty-element tag, an entity and non-ASCII text. The Body also
// inherits xmlns:m and xml:lang from the Envelope, which inclusive canonicalisation has to carry
// onto the Body tag.
const char kEnvelope[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:m=\"urn:example:m\" xml:lang=\"ja\">\n"
    "  <SOAP-ENV:Header>\n"
    "    <h:info xmlns:h=\"urn:example:h\">keep</h:info>\n"
    "  </SOAP-ENV:Header>\n"
    "  <SOAP-ENV:Body>\n"
    "    <m:getQuote b=\"2\"  a=\"1\"><!-- note -->\n"
    "      <m:symbol>Q&amp;V \xe6\x97\xa5\xe6\x9c\xac</m:symbol><empty/>\n"
    "    </m:getQuote>\n"
    "  </SOAP-ENV:Body>\n"
    "</SOAP-ENV:Envelope>\n";

// Node selection for xmlstarlet. Attributes and namespace nodes are listed besides the elements,
// because a node set without them would canonicalise to bare tags and not match the library's
// bytes.
const char kBodyXPath[] =
    "<XPath xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "(//. | //@* | //namespace::*)[ancestor-or-self::SOAP-ENV:Body]</XPath>\n";

// Text of the first element named `name` (by prefix-less search) in xml.
std::string elementText(const std::string& xml, const std::string& name) {
  // Looks for the name followed directly by the closing bracket, so an element with attributes is
  // not found by its start tag. Given ds:DigestValue and a text holding abc in that element, it
  // returns abc; an absent name gives an empty string.
  size_t open = xml.find(name + ">");
  if (open == std::string::npos) return "";
  open += name.size() + 1;
  return xml.substr(open, xml.find('<', open) - open);
}

// Keeps the key folder in a static pointer, since RSA key generation is slow enough to do once per
// suite, and offers helpers that name key files relative to that folder.
class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(sealtest::makeTempDir());
    // The pair priv.pem and pub.pem is the default of the helpers. The second pair supplies
    // well-formed keys that do not match, for the cases where verification has to fail.
    ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("one", (*dir_ + "/priv.pem").c_str(),
                                                  (*dir_ + "/pub.pem").c_str()));
    ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("two", (*dir_ + "/priv2.pem").c_str(),
                                                  (*dir_ + "/pub2.pem").c_str()));
    writeFile(*dir_ + "/body.xpath", kBodyXPath);
    // The public keys as "openssl rsa -pubout" writes them, and a file with
    // no key at all.
    for (const char* n : {"", "2"}) {
      // The empty suffix turns pub.pem into spki.pem and the suffix 2 turns pub2.pem into
      // spki2.pem. The option -RSAPublicKey_in is needed because the library writes the PKCS#1
      // form.
      run(std::string("openssl rsa -RSAPublicKey_in -in '") + *dir_ + "/pub" + n +
          ".pem' -pubout -out '" + *dir_ + "/spki" + n + ".pem' 2>/dev/null");
    }
    // Proper PEM framing under a label that is not a key, so the reader has to refuse it by its
    // label.
    writeFile(*dir_ + "/garbage.pem",
              "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  }
  static void TearDownTestSuite() {
    sealtest::removeTree(*dir_);
    delete dir_;
  }
  void SetUp() override { ASSERT_EQ(0, QuorvaneInitialize(nullptr)); }
  void TearDown() override { QuorvaneUltimate(); }

  static std::string path(const char* name) { return *dir_ + "/" + name; }
  int sign(QuorvaneEnvelope env, int type = QUORVANE_SEC_HASH_SHA1, const char* signer = nullptr,
           const char* key = "priv.pem") {
    QuorvaneString s = nullptr;
    if (signer != nullptr) QuorvaneStringCreateWithMB(signer, &s);
    int rc = QuorvaneSecAddSignWithFile(env, type, path(key).c_str(), s);
    // The name is released straight after signing, so the block must not depend on the caller's
    // handle. SigningTwiceAndSignerList reads the names back later.
    QuorvaneStringRelease(s);
    return rc;
  }
  int verify(QuorvaneEnvelope env, const char* key = "pub.pem") {
    return QuorvaneSecVerifySignWithFile(env, path(key).c_str());
  }
  // Signs kEnvelope, returns the signed text.
  std::string signedText(int type = QUORVANE_SEC_HASH_SHA1) {
    QuorvaneEnvelope env = parse(kEnvelope);
    EXPECT_EQ(0, sign(env, type));
    std::string text = serialise(env);
    QuorvaneEnvelopeRelease(env);
    return text;
  }
  std::string signedWith(const char* key) {
    QuorvaneEnvelope env = parse(kEnvelope);
    EXPECT_EQ(0, sign(env, QUORVANE_SEC_HASH_SHA1, nullptr, key));
    std::string text = serialise(env);
    QuorvaneEnvelopeRelease(env);
    return text;
  }
  int verifyText(const std::string& text, const char* key = "pub.pem") {
    QuorvaneEnvelope env = parse(text);
    // Text that does not parse gives -2, so it cannot pass for a successful verification, which is
    // 0.
    if (env == nullptr) return -2;
    int rc = verify(env, key);
    QuorvaneEnvelopeRelease(env);
    return rc;
  }

  static std::string* dir_;
};
std::string* SignatureTest::dir_ = nullptr;

void replaceFirst(std::string* s, const std::string& from, const std::string& to) {
  size_t at = s->find(from);
  // A fatal googletest assertion returns from the function it stands in, which must therefore be
  // void. It ends this helper only; the calling test carries on with its text unchanged and is
  // marked as failed.
  ASSERT_NE(std::string::npos, at) << from;
  s->replace(at, from.size(), to);
}

TEST_F(SignatureTest, VerificationTable) {
  const std::string good = signedText();
  std::string changed_body = good;
  replaceFirst(&changed_body, "Q&amp;V", "Q&amp;W");
  std::string empty_value = good;
  std::string value = elementText(good, "ds:SignatureValue");
  // An empty value would make the next replacement a no-op at position 0, and the case would then
  // test the unchanged envelope.
  ASSERT_FALSE(value.empty());
  replaceFirst(&empty_value, value, "");
  std::string changed_header = good;
  replaceFirst(&changed_header, ">keep<", ">changed<");
  replaceFirst(&changed_header, "<SOAP-ENV:Header>",
               "<SOAP-ENV:Header><x:extra xmlns:x=\"urn:x\">added</x:extra>");
  std::string relaid = good;  // blanks outside the Body do not count
  replaceFirst(&relaid, "\n  <SOAP-ENV:Body>", "<SOAP-ENV:Body>");
  // First block bad (from the other key), second good.
  std::string bad_then_good;
  {
    QuorvaneEnvelope env = parse(kEnvelope);
    // Blocks are appended, so the order of the two calls decides which one is met first. The case
    // needs the walk to continue after a mismatch and the key stream to be readable a second time.
    ASSERT_EQ(0, sign(env, QUORVANE_SEC_HASH_SHA1, nullptr, "priv2.pem"));
    ASSERT_EQ(0, sign(env));
    bad_then_good = serialise(env);
    QuorvaneEnvelopeRelease(env);
  }
  std::string unknown_method = good;
  // The signature itself was made with SHA-1, so it still verifies when the unrecognised method
  // falls back to SHA-1.
  replaceFirst(&unknown_method, "xmldsig#rsa-sha1", "xmldsig#rsa-unknown");

  struct Case {
    const char* name;
    std::string text;
    const char* key;
    int expected;
  } cases[] = {
      {"unchanged", good, "pub.pem", 0},
      {"changed body", changed_body, "pub.pem", QUORVANE_SEC_ERR_VERIFY},
      {"other key", good, "pub2.pem", QUORVANE_SEC_ERR_VERIFY},
      {"no block", kEnvelope, "pub.pem", QUORVANE_SEC_ERR_VERIFY},
      {"empty SignatureValue", empty_value, "pub.pem", QUORVANE_ERR_INVALID_ARG},
      {"first bad second good", bad_then_good, "pub.pem", 0},
      {"changed header", changed_header, "pub.pem", 0},
      {"layout outside body", relaid, "pub.pem", 0},
      {"unknown method taken as SHA-1", unknown_method, "pub.pem", 0},
      {"private key file as public key", good, "priv.pem", QUORVANE_SEC_ERR_KEY},
      {"public key as openssl -pubout writes it", good, "spki.pem", 0},
      {"no key in the file", good, "garbage.pem", QUORVANE_SEC_ERR_KEY},
      {"other key, -pubout form", good, "spki2.pem", QUORVANE_SEC_ERR_VERIFY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, verifyText(c.text, c.key)) << c.name;
  }
  EXPECT_EQ(QUORVANE_ERR_OPEN, verifyText(good, "missing.pem"));
}

TEST_F(SignatureTest, BlockLayoutAndNamespacePlacement) {
  std::string text = signedText();
  // The Envelope start tag is untouched: declarations go on the block.
  EXPECT_NE(
      std::string::npos,
      text.find("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                "xmlns:m=\"urn:example:m\" xml:lang=\"ja\">\n"));
  // Matched as one unbroken string, which fixes the order of the elements, the place of the
  // namespace declarations and the absence of blanks between tags. It stops at DigestValue because
  // the content after it depends on the Body.
  EXPECT_NE(
      std::string::npos,
      text.find(
          "<SOAP-SEC:Signature xmlns:SOAP-SEC=\"http://schemas.xmlsoap.org/soap/security/2000-12\" "
          "SOAP-ENV:actor=\"some-URI\" SOAP-ENV:mustUnderstand=\"1\">"
          "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
          "<ds:CanonicalizationMethod "
          "Algorithm=\"http://www.w3.org/TR/2000/CR-xml-c14n-20001026\"/>"
          "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
          "<ds:Reference URI=\"#Body\"><ds:Transforms>"
          "<ds:Transform Algorithm=\"http://www.w3.org/TR/2000/CR-xml-c14n-20001026\"/>"
          "</ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
          "<ds:DigestValue>"))
      << text;
  // The helper signs without a signer by default, so the element must be absent and not just
  // empty.
  EXPECT_EQ(std::string::npos, text.find("SignedBy"));
}

// Outside check: the Body canonicalised by xmlstarlet, digested and verified
// by openssl, for every hash type.
TEST_F(SignatureTest, OutsideToolsVerifyOurSignatures) {
  int st = -1;
  // Makes spki.pem again, as the suite setup does, but here the exit status is checked because the
  // openssl verification below depends on the file.
  run("openssl rsa -RSAPublicKey_in -in " + path("pub.pem") + " -pubout -out " + path("spki.pem") +
          " 2>/dev/null",
      &st);
  ASSERT_EQ(0, st);
  // The name openssl uses and the suffix in the method URI differ for RIPEMD-160: ripemd160
  // against rsa-ripemd.
  struct {
    int type;
    const char* dgst;
    const char* method;
  } types[] = {{QUORVANE_SEC_HASH_MD5, "md5", "rsa-md5"},
               {QUORVANE_SEC_HASH_RIPEMD160, "ripemd160", "rsa-ripemd"},
               {QUORVANE_SEC_HASH_SHA1, "sha1", "rsa-sha1"}};
  for (const auto& t : types) {
    QuorvaneEnvelope env = parse(kEnvelope);
    ASSERT_EQ(0, sign(env, t.type));
    std::string text = serialise(env), body = serialise(env, true);
    QuorvaneEnvelopeRelease(env);
    // The closing quote in the pattern makes sure that the URI ends there and is not just the
    // beginning of a longer one.
    EXPECT_NE(std::string::npos, text.find(std::string("xmldsig#") + t.method + "\""));
    writeFile(path("signed.xml"), text);
    std::string c14n = run(
        "xmlstarlet c14n --without-comments " + path("signed.xml") + " " + path("body.xpath"), &st);
    ASSERT_EQ(0, st);
    // Compares the library's Body bytes with those of an independent canonicaliser. If this fails,
    // the digest and signature checks that follow fail as a consequence.
    EXPECT_EQ(c14n, body) << t.dgst;
    writeFile(path("body.c14n"), c14n);
    // The option -w0 keeps base64 on one line without a final newline, so the output can be
    // compared directly with the element text.
    std::string digest = run(std::string("openssl dgst -") + t.dgst + " -binary " +
                             path("body.c14n") + " | base64 -w0");
    EXPECT_EQ(digest, elementText(text, "ds:DigestValue")) << t.dgst;
    writeFile(path("sig.b64"), elementText(text, "ds:SignatureValue"));
    // openssl hashes the canonical file by itself and checks the decoded SignatureValue against
    // it, which shows that the signature covers the Body bytes directly with PKCS#1 v1.5 padding.
    std::string out = run("base64 -d " + path("sig.b64") + " > " + path("sig.bin") +
                              " && openssl dgst -" + t.dgst + " -verify " + path("spki.pem") +
                              " -signature " + path("sig.bin") + " " + path("body.c14n") + " 2>&1",
                          &st);
    EXPECT_EQ(0, st) << t.dgst << ": " << out;
    EXPECT_NE(std::string::npos, out.find("Verified OK")) << out;
    EXPECT_EQ(0, verifyText(text)) << t.dgst;
  }
}

// Outside check the other way: a block made with the openssl command line
// over xmlstarlet's canonical Body verifies with the library.
TEST_F(SignatureTest, OpensslMadeSignatureVerifies) {
  writeFile(path("plain.xml"), kEnvelope);
  int st = -1;
  run("xmlstarlet c14n --without-comments " + path("plain.xml") + " " + path("body.xpath") + " > " +
          path("plain.c14n"),
      &st);
  ASSERT_EQ(0, st);
  std::string digest = run("openssl dgst -sha1 -binary " + path("plain.c14n") + " | base64 -w0");
  // Signs the canonical Body itself, as the library does, and not a canonical SignedInfo.
  std::string signature = run(
      "openssl dgst -sha1 -sign " + path("priv.pem") + " " + path("plain.c14n") + " | base64 -w0",
      &st);
  ASSERT_EQ(0, st);
  // Laid out unlike the library's own blocks, with line breaks around the signature text and no
  // Transforms element. Verification has to accept both.
  std::string block =
      "<SOAP-SEC:Signature xmlns:SOAP-SEC=\"http://schemas.xmlsoap.org/soap/security/2000-12\" "
      "SOAP-ENV:actor=\"some-URI\" SOAP-ENV:mustUnderstand=\"1\">\n"
      "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
      "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2000/CR-xml-c14n-20001026\"/>"
      "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
      "<ds:Reference URI=\"#Body\"><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
      "<ds:DigestValue>" +
      digest +
      "</ds:DigestValue></ds:Reference></ds:SignedInfo>\n"
      "<ds:SignatureValue>\n" +
      signature + "\n</ds:SignatureValue></ds:Signature></SOAP-SEC:Signature>";
  std::string text = kEnvelope;
  replaceFirst(&text, "</SOAP-ENV:Header>", block + "</SOAP-ENV:Header>");
  EXPECT_EQ(0, verifyText(text));
  EXPECT_EQ(QUORVANE_SEC_ERR_VERIFY, verifyText(text, "pub2.pem"));
}

TEST_F(SignatureTest, BodyBytesSurviveKeepBlanksOffAndReparse) {
  std::string text = signedText();
  // With this switch off, libxml2 drops text nodes that consist of blanks. The Body has such nodes
  // between its tags, so losing them would change the signed bytes and break the signature.
  xmlKeepBlanksDefault(0);  // the process-wide switch other parsers set
  QuorvaneEnvelope env = parse(text);
  std::string again = serialise(env);
  EXPECT_EQ(0, verify(env));
  QuorvaneEnvelopeRelease(env);
  // Set back before the comparison because the switch is global to the process and would otherwise
  // reach the tests that run afterwards.
  xmlKeepBlanksDefault(1);
  EXPECT_EQ(text, again);
}

TEST_F(SignatureTest, SigningTwiceAndSignerList) {
  QuorvaneEnvelope env = parse(kEnvelope);
  ASSERT_EQ(0, sign(env, QUORVANE_SEC_HASH_SHA1, "alice"));
  // Signed without a name on purpose: three blocks are counted below, but the list holds just
  // alice and bob.
  ASSERT_EQ(0, sign(env, QUORVANE_SEC_HASH_MD5));
  ASSERT_EQ(0, sign(env, QUORVANE_SEC_HASH_RIPEMD160, "bob"));
  int count = -1;
  ASSERT_EQ(0, QuorvaneSecCntSign(env, &count));
  EXPECT_EQ(3, count);
  EXPECT_EQ(0, verify(env));

  QuorvaneString list[4] = {};
  ASSERT_EQ(0, QuorvaneSecGetSignedByList(env, 4, list, &count));
  ASSERT_EQ(2, count);
  int diff = 1;
  QuorvaneStringCompareMB(list[0], "alice", &diff);
  EXPECT_EQ(0, diff);
  QuorvaneStringCompareMB(list[1], "bob", &diff);
  EXPECT_EQ(0, diff);
  // Runs over all four slots, including the two that were not filled and are still null.
  for (QuorvaneString s : list) QuorvaneStringRelease(s);

  QuorvaneString one[1] = {};
  ASSERT_EQ(0, QuorvaneSecGetSignedByList(env, 1, one, &count));
  EXPECT_EQ(1, count);
  QuorvaneStringRelease(one[0]);
  // A limit of 0 is a valid request and needs no list, while the negative limit below is refused.
  ASSERT_EQ(0, QuorvaneSecGetSignedByList(env, 0, nullptr, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneSecGetSignedByList(env, -1, one, &count));
  QuorvaneEnvelopeRelease(env);

  env = parse(kEnvelope);
  ASSERT_EQ(0, QuorvaneSecCntSign(env, &count));
  EXPECT_EQ(0, count);
  QuorvaneEnvelopeRelease(env);
}

TEST_F(SignatureTest, ChangedKeyFileIsReadAgain) {
  // The decoded key is kept per process; a new file at the path, or the
  // same file rewritten, is read again.
  const std::string key_file = path("current.pem");
  writeFile(key_file, readFile(path("priv.pem")));
  EXPECT_EQ(0, verifyText(signedWith("current.pem")));
  // The second signing may be served from the decoded key that the process keeps, and it must give
  // a signature that verifies just the same.
  EXPECT_EQ(0, verifyText(signedWith("current.pem")));
  std::string renamed = path("next.pem");
  writeFile(renamed, readFile(path("priv2.pem")));
  // The rename puts a different file at the same path. The signature must then match the second
  // public key and no longer the first, which shows that the kept key was not used.
  ASSERT_EQ(0, ::rename(renamed.c_str(), key_file.c_str()));
  EXPECT_EQ(0, verifyText(signedWith("current.pem"), "pub2.pem"));
  EXPECT_NE(0, verifyText(signedWith("current.pem"), "pub.pem"));
  // Rewritten in place: told by its modification time (set apart here, as
  // two writes may fall into one tick of the file system's clock).
  writeFile(key_file, readFile(path("priv.pem")));
  // The second entry is the modification time. A fixed moment far in the past cannot coincide with
  // the time the earlier file was written.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, key_file.c_str(), times, 0));
  EXPECT_EQ(0, verifyText(signedWith("current.pem"), "pub.pem"));
  // Once the content is no key, signing has to fail and not fall back on the key decoded before.
  writeFile(key_file, "no key\n");
  QuorvaneEnvelope env = parse(kEnvelope);
  EXPECT_NE(0, sign(env, QUORVANE_SEC_HASH_SHA1, nullptr, "current.pem"));
  QuorvaneEnvelopeRelease(env);
}

TEST_F(SignatureTest, KeyStreamPositionIsRestored) {
  std::string key_file = path("keys.txt");
  std::string pub = readFile(path("pub.pem"));
  writeFile(key_file, "prefix line\n" + readFile(path("priv.pem")) + pub);
  FILE* f = fopen(key_file.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  // Offset 5 lies inside the prefix line, so the reader has to skip text ahead of the PEM block,
  // and going back to the start of the file would show up as a wrong position.
  ASSERT_EQ(0, fseek(f, 5, SEEK_SET));
  QuorvaneEnvelope env = parse(kEnvelope);
  ASSERT_EQ(0, QuorvaneSecAddSignWithStream(env, QUORVANE_SEC_HASH_SHA1, f, nullptr));
  EXPECT_EQ(5, ftell(f));
  // Moves to the public key, which follows the private one in the same file, so that verification
  // starts reading right at its BEGIN line.
  long pub_at = static_cast<long>(readFile(key_file).find("-----BEGIN RSA PUBLIC"));
  ASSERT_EQ(0, fseek(f, pub_at, SEEK_SET));
  EXPECT_EQ(0, QuorvaneSecVerifySignWithStream(env, f));
  EXPECT_EQ(pub_at, ftell(f));
  fclose(f);
  QuorvaneEnvelopeRelease(env);
}

TEST_F(SignatureTest, RefusedSigningLeavesEnvelopeUnchanged) {
  QuorvaneEnvelope env = parse(kEnvelope);
  std::string before = serialise(env);
  // 4 is not one of the hash codes (3, 5 and 6). The next two calls fail at the key: a public key
  // where a private one is needed, and a file that does not exist.
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, sign(env, 4));
  EXPECT_EQ(QUORVANE_SEC_ERR_KEY, sign(env, QUORVANE_SEC_HASH_SHA1, nullptr, "pub.pem"));
  EXPECT_EQ(QUORVANE_ERR_OPEN, sign(env, QUORVANE_SEC_HASH_SHA1, nullptr, "missing.pem"));
  // Compares the full text after three refusals, so even a header block left half built would be
  // noticed.
  EXPECT_EQ(before, serialise(env));
  // stdin serves merely as a stream that is not null, so the null envelope is what gets refused;
  // the call returns before reading from it.
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG,
            QuorvaneSecAddSignWithStream(nullptr, QUORVANE_SEC_HASH_SHA1, stdin, nullptr));
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG,
            QuorvaneSecAddSignWithStream(env, QUORVANE_SEC_HASH_SHA1, nullptr, nullptr));
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneSecVerifySignWithStream(env, nullptr));
  int count = 0;
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneSecCntSign(nullptr, &count));
  QuorvaneEnvelopeRelease(env);

  // A Body that canonicalises to nothing cannot be signed; no Body at all is
  // basekit's error.
  env = parse("<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"/>");
  EXPECT_EQ(QUORVANE_ERR_NO_BODY, sign(env));
  QuorvaneEnvelopeRelease(env);
}

}  // namespace
}  // namespace Quorvane
