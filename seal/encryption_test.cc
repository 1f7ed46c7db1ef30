/*
 * Drives the four exported encrypt and decrypt calls over SOAP envelopes built as text and checks
 * result codes and the serialised XML. In most tests a text is parsed, one call runs on it with a
 * key file from a shared temporary directory, and the envelope is written back for comparison. The
 * openssl command line serves as an independent second implementation, decrypting what the library
 * encrypted and the reverse. The expected sizes rest on 128-byte RSA blocks, so keys of another
 * size would break the numbers throughout.
 */
#include <stdlib.h>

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

// 300 bytes of UTF-8: 100 three-byte characters.
std::string longValue() {
  // With 128-byte blocks a chunk holds 116 bytes, so 300 bytes take (300 + 115) / 116 = 3 chunks
  // and the value exercises the loop in encryptValue.
  std::string v;
  for (int i = 0; i < 100; ++i) v += "\xe6\x97\xa5";
  return v;
}

// Each element stands for one rule of the selection. Three get encrypted: m:card, m:name (marked
// with "1") and m:pin in the second Body block. The header, m:pay itself and m:inner carry the
// mark but are not direct children of a Body block, and m:off shows that a false value with blanks
// around it is accepted. The card text is pasted in as raw XML, so markup in it would become child
// nodes.
std::string envelopeText(const std::string& card) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:sec=\"" QUORVANE_SEC_NAMESPACE_URI
         "\" xmlns:o=\"urn:other\">"
         "<SOAP-ENV:Header><h sec:encrypt=\"true\">header stays</h></SOAP-ENV:Header>"
         "<SOAP-ENV:Body>"
         "<m:pay xmlns:m=\"urn:m\" sec:encrypt=\"true\">"
         "<m:card sec:encrypt=\"true\">" +
         card +
         "</m:card>"
         "<m:plain encrypt=\"true\">no namespace</m:plain>"
         "<m:other o:encrypt=\"true\">other namespace</m:other>"
         "<m:off sec:encrypt=\" false \">switched off</m:off>"
         "<m:outer><m:inner sec:encrypt=\"true\">grandchild</m:inner></m:outer>"
         "<m:name sec:encrypt=\"1\">" +
         longValue() +
         "</m:name>"
         "</m:pay>"
         "<m:second xmlns:m=\"urn:m\"><m:pin sec:encrypt=\"true\">1234</m:pin></m:second>"
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// One marked element only.
std::string singleText(const std::string& card) {
  // The sec prefix is declared on pay here, not on the Envelope, so the mark has to resolve
  // through a declaration inside the Body.
  return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body><pay xmlns:sec=\"" QUORVANE_SEC_NAMESPACE_URI
         "\">"
         "<m:card xmlns:m=\"urn:m\" sec:encrypt=\"true\">" +
         card +
         "</m:card>"
         "</pay></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The text as the library writes it back.
std::string normalised(const std::string& text) {
  // Comparing a result with hand-written text could fail on formatting alone. Passing the text
  // through parse and serialise first lets the tests compare whole documents byte for byte.
  QuorvaneEnvelope env = parse(text);
  std::string out = serialise(env);
  QuorvaneEnvelopeRelease(env);
  return out;
}

// Content of the first element whose start tag begins with `open`.
std::string contentOf(const std::string& xml, const std::string& open) {
  // The prefix must be long enough to be unique: "<m:p" would hit m:pay before m:plain or m:pin.
  // The content ends at the next '<', so for an element with children just the leading text is
  // returned.
  size_t at = xml.find(open);
  if (at == std::string::npos) return "<missing>";
  at = xml.find('>', at) + 1;
  return xml.substr(at, xml.find('<', at) - at);
}

std::string decode64(const std::string& text) {
  unsigned char* bytes = nullptr;
  int size = 0;
  EXPECT_EQ(0, QuorvaneSecBase64Decode(text.c_str(), &size, &bytes));
  // Cipher bytes may contain NUL, so the string is built from pointer and size; building it from
  // the pointer alone would cut it at the first zero byte.
  std::string out(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
  free(bytes);
  return out;
}

std::string encode64(const std::string& bytes) {
  char* text = nullptr;
  EXPECT_EQ(0, QuorvaneSecBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), &text));
  std::string out = text != nullptr ? text : "";
  free(text);
  return out;
}

// Holds two unrelated key pairs, enc and enc2, shared by the tests; the second supplies a
// well-formed private key that does not belong to the cipher.
class EncryptionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(sealtest::makeTempDir());
    ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("enc", path("priv.pem").c_str(),
                                                  path("pub.pem").c_str()));
    ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("enc2", path("priv2.pem").c_str(),
                                                  path("pub2.pem").c_str()));
  }
  static void TearDownTestSuite() {
    sealtest::removeTree(*dir_);
    delete dir_;
  }
  // The library is initialised and shut down around each test, whereas the keys are made earlier:
  // GoogleTest runs SetUpTestSuite before the first SetUp.
  void SetUp() override { ASSERT_EQ(0, QuorvaneInitialize(nullptr)); }
  void TearDown() override { QuorvaneUltimate(); }

  static std::string path(const char* name) { return *dir_ + "/" + name; }

  // Runs op over the envelope text; returns its result and the new text.
  static int apply(int (*op)(QuorvaneEnvelope, const char*), const std::string& text,
                   const char* key, std::string* out) {
    QuorvaneEnvelope env = parse(text);
    // The result code is kept and the envelope is serialised whether or not op succeeded, so a
    // test can check what a failed call left behind. The key is a bare file name, resolved inside
    // the temporary directory.
    int rc = op(env, path(key).c_str());
    *out = serialise(env);
    QuorvaneEnvelopeRelease(env);
    return rc;
  }

  // A pointer, created in SetUpTestSuite and deleted in TearDownTestSuite; path() dereferences it
  // and is valid only between the two.
  static std::string* dir_;
};
std::string* EncryptionTest::dir_ = nullptr;

TEST_F(EncryptionTest, EncryptsMarkedChildrenOnlyAndDecryptsBack) {
  const std::string original = normalised(envelopeText("4111 1111 1111 1111"));
  std::string encrypted, decrypted;
  ASSERT_EQ(0, apply(QuorvaneSecEncWithFile, original, "pub.pem", &encrypted));

  const std::string card = contentOf(encrypted, "<m:card");
  // The 19 bytes of the card number fit one chunk. Base64 turns 128 bytes into 43 groups of 4
  // characters, the last one padded, which gives 172.
  EXPECT_EQ(172u, card.size());  // one 128-byte block
  EXPECT_EQ(128u, decode64(card).size());
  EXPECT_EQ(std::string::npos, card.find('\n'));
  EXPECT_EQ(172u, contentOf(encrypted, "<m:pin").size());  // second Body block
  // Not marked, or not a direct child of a Body block: untouched.
  EXPECT_EQ("no namespace", contentOf(encrypted, "<m:plain"));
  // isMarked looks the attribute up by namespace, so neither the bare nor the o: attribute counts
  // as a mark.
  EXPECT_EQ("other namespace", contentOf(encrypted, "<m:other"));
  EXPECT_EQ("switched off", contentOf(encrypted, "<m:off"));
  EXPECT_EQ("grandchild", contentOf(encrypted, "<m:inner"));
  EXPECT_EQ("header stays", contentOf(encrypted, "<h "));
  // The mark stays on the element.
  EXPECT_NE(std::string::npos, encrypted.find("<m:card sec:encrypt=\"true\">"));

  ASSERT_EQ(0, apply(QuorvaneSecDecWithFile, encrypted, "priv.pem", &decrypted));
  // Works as an exact comparison because original was normalised before it was encrypted.
  EXPECT_EQ(original, decrypted);
}

TEST_F(EncryptionTest, LongValueIsChunkedAndReadableByOpenssl) {
  std::string encrypted;
  ASSERT_EQ(0, apply(QuorvaneSecEncWithFile, envelopeText("x"), "pub.pem", &encrypted));
  const std::string text = contentOf(encrypted, "<m:name");
  // Three blocks make 384 bytes, which base64 turns into 384 / 3 * 4 = 512 characters without
  // padding.
  ASSERT_EQ(512u, text.size());
  const std::string cipher = decode64(text);
  ASSERT_EQ(384u, cipher.size());
  std::string plain;
  // Each block is a complete RSA message and is decrypted alone. The first cut falls after 116 =
  // 38 * 3 + 2 bytes, inside a character, so the pieces are valid UTF-8 again only once joined in
  // order.
  for (int i = 0; i < 3; ++i) {
    const std::string block = path("block.bin");
    writeFile(block, cipher.substr(i * 128, 128));
    int status = -1;
    plain += run("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:pkcs1 -inkey '" +
                     path("priv.pem") + "' -in '" + block + "'",
                 &status);
    ASSERT_EQ(0, status);
  }
  // Chunks of RSA_size - 12 bytes: 116, 116, 68.
  EXPECT_EQ(longValue(), plain);
}

TEST_F(EncryptionTest, DecryptsWhatOpensslEncrypted) {
  const std::string value = "secret from outside";
  writeFile(path("plain.txt"), value);
  int status = -1;
  const std::string cipher =
      run("openssl pkeyutl -encrypt -pubin -pkeyopt rsa_padding_mode:pkcs1 -inkey '" +
              path("pub.pem") + "' -in '" + path("plain.txt") + "'",
          &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(128u, cipher.size());
  // Line breaks in the base64 text are skipped.
  std::string text = encode64(cipher);
  text.insert(64, "\n");
  std::string decrypted;
  ASSERT_EQ(0, apply(QuorvaneSecDecWithFile, singleText(text), "priv.pem", &decrypted));
  EXPECT_EQ(value, contentOf(decrypted, "<m:card"));
}

// With no marked element both loops of convertAll run zero times and the key is not read. The path
// must still open, because withFile opens it before the envelope is looked at.
TEST_F(EncryptionTest, EnvelopeWithoutMarksIsUnchanged) {
  const std::string text = normalised(
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><op><a>1</a><b x=\"y\">2</b></op></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  std::string out;
  EXPECT_EQ(0, apply(QuorvaneSecEncWithFile, text, "pub.pem", &out));
  EXPECT_EQ(text, out);
  EXPECT_EQ(0, apply(QuorvaneSecDecWithFile, text, "priv.pem", &out));
  EXPECT_EQ(text, out);
}

// convertAll passes the same stream to the converter for each marked element, and each call reads
// the key again. This envelope has three such elements, so the second read succeeds only if the
// first put the position back.
TEST_F(EncryptionTest, KeyStreamPositionIsKept) {
  const std::string pem = readFile(path("pub.pem"));
  const std::string priv = readFile(path("priv.pem"));
  writeFile(path("padded_pub.pem"), "junk\n" + pem);
  writeFile(path("padded_priv.pem"), "junk\n" + priv);
  QuorvaneEnvelope env = parse(envelopeText("value"));
  FILE* pub = fopen(path("padded_pub.pem").c_str(), "rb");
  FILE* pk = fopen(path("padded_priv.pem").c_str(), "rb");
  ASSERT_NE(nullptr, pub);
  ASSERT_NE(nullptr, pk);
  // Skips the five bytes of "junk\n", so the key starts at the current position and not at the
  // start of the file.
  fseek(pub, 5, SEEK_SET);
  fseek(pk, 5, SEEK_SET);
  EXPECT_EQ(0, QuorvaneSecEncWithStream(env, pub));
  EXPECT_EQ(5, ftell(pub));
  EXPECT_EQ(0, QuorvaneSecDecWithStream(env, pk));
  EXPECT_EQ(5, ftell(pk));
  EXPECT_EQ("value", contentOf(serialise(env), "<m:card"));
  // The stream calls leave the stream open; closing it stays with the caller, unlike the file
  // variants, where withFile does it.
  fclose(pub);
  fclose(pk);
  QuorvaneEnvelopeRelease(env);
}

TEST_F(EncryptionTest, Failures) {
  writeFile(path("garbage.pem"), "not a key\n");
  // Rewrites the public key in the form that "-pubout" produces. The exit status is not checked
  // here; without the file, the later encryption with spki.pem would fail its assertion.
  sealtest::run("openssl rsa -RSAPublicKey_in -in '" + path("pub.pem") + "' -pubout -out '" +
                path("spki.pem") + "' 2>/dev/null");
  const std::string ok = envelopeText("value");
  std::string encrypted;
  ASSERT_EQ(0, apply(QuorvaneSecEncWithFile, ok, "pub.pem", &encrypted));
  // Valid base64, but 100 bytes are not a multiple of 128, so decryptValue rejects the length
  // before any RSA operation.
  std::string short_cipher = envelopeText(encode64(std::string(100, 'x')));
  std::string bad_flag = ok;
  // The search text includes ">value" to land on m:card, since the header and m:pay carry the same
  // mark earlier. The 18 characters replaced are exactly sec:encrypt="true", which leaves the '>'
  // and the value in place.
  bad_flag.replace(bad_flag.find("sec:encrypt=\"true\">value"), 18, "sec:encrypt=\"yes\"");

  // The codes are written mostly as numbers, so changing the value of an error constant makes
  // these cases fail. The missing key file fails in withFile, and the bad mark fails while
  // elements are being collected, before any key is read.
  struct Case {
    const char* what;
    int (*op)(QuorvaneEnvelope, const char*);
    std::string text;
    const char* key;
    int rc;
  } cases[] = {
      {"empty value", QuorvaneSecEncWithFile, envelopeText(""), "pub.pem", 0x20000001},
      {"public key unreadable", QuorvaneSecEncWithFile, ok, "garbage.pem", 0x100006},
      {"private key given for encryption", QuorvaneSecEncWithFile, ok, "priv.pem", 0x100006},
      {"no key file", QuorvaneSecEncWithFile, ok, "missing.pem", 0x48001},
      {"not a boolean mark", QuorvaneSecEncWithFile, bad_flag, "pub.pem", QUORVANE_ERR_BAD_VALUE},
      {"private key unreadable", QuorvaneSecDecWithFile, encrypted, "garbage.pem", 0x100006},
      {"cipher not a multiple of the key size", QuorvaneSecDecWithFile, short_cipher, "priv.pem",
       0x100005},
      {"other private key", QuorvaneSecDecWithFile, encrypted, "priv2.pem", 0x100005},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(c.rc, apply(c.op, c.text, c.key, &out)) << c.what;
  }
  // The public key as "openssl rsa -pubout" writes it encrypts as well.
  std::string out, back;
  ASSERT_EQ(0, apply(QuorvaneSecEncWithFile, ok, "spki.pem", &out));
  EXPECT_NE(ok, out);
  ASSERT_EQ(0, apply(QuorvaneSecDecWithFile, out, "priv.pem", &back));
  // ok is hand-written text and was not normalised, so it is parsed and serialised before being
  // compared with the decrypted output.
  QuorvaneEnvelope plain = parse(ok);
  EXPECT_EQ(serialise(plain), back);
  QuorvaneEnvelopeRelease(plain);
  // A failed call changes nothing, also what it could have done before.
  EXPECT_EQ(0x100005, apply(QuorvaneSecDecWithFile, encrypted, "priv2.pem", &out));
  EXPECT_EQ(encrypted, out);

  QuorvaneEnvelope env = parse(ok);
  // Null arguments are refused before the stream is touched, so passing stdin does not make the
  // test wait for input.
  EXPECT_EQ(0x20000001, QuorvaneSecEncWithStream(nullptr, stdin));
  EXPECT_EQ(0x20000001, QuorvaneSecEncWithStream(env, nullptr));
  EXPECT_EQ(0x20000001, QuorvaneSecDecWithStream(env, nullptr));
  EXPECT_EQ(0x20000001, QuorvaneSecEncWithFile(env, nullptr));
  EXPECT_EQ(0x20000001, QuorvaneSecDecWithFile(nullptr, path("priv.pem").c_str()));
  QuorvaneEnvelopeRelease(env);
}

// Decrypts one base64 cipher text with openssl and the private key file.
std::string opensslDecrypt(const std::string& dir, const std::string& text) {
  const std::string cipher = decode64(text);
  std::string plain;
  for (size_t at = 0; at < cipher.size(); at += 128) {
    writeFile(dir + "/ossl.bin", cipher.substr(at, 128));
    int status = -1;
    plain += run("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:pkcs1 -inkey '" + dir +
                     "/priv.pem' -in '" + dir + "/ossl.bin'",
                 &status);
    // A marker text is returned instead of a partial plain text, so the caller's comparison fails
    // with a readable reason.
    if (status != 0) return "<openssl failed>";
  }
  return plain;
}

// Body children of one pay block, with our namespace and another declared.
std::string payText(const std::string& children) {
  // Normalised here, so callers can compare an envelope after a failed call directly with the text
  // they passed in.
  return normalised(
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:sec=\"" QUORVANE_SEC_NAMESPACE_URI
      "\" xmlns:o=\"urn:other\">"
      "<SOAP-ENV:Body><m:pay xmlns:m=\"urn:m\">" +
      children + "</m:pay></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

TEST_F(EncryptionTest, OtherEncryptAttributesDoNotHideOurMark) {
  // Ours comes after another `encrypt` that says no: still marked.
  const std::string text = payText(
      "<m:card encrypt=\"no\" sec:encrypt=\"true\">4111 1111 1111 1111</m:card>"
      "<m:cvv o:encrypt=\"false\" sec:encrypt=\"true\">123</m:cvv>"
      "<m:plain sec:encrypt=\"false\" encrypt=\"true\" o:encrypt=\"true\">clear</m:plain>");
  std::string encrypted;
  ASSERT_EQ(0, apply(QuorvaneSecEncWithFile, text, "pub.pem", &encrypted));
  EXPECT_EQ(std::string::npos, encrypted.find("4111")) << encrypted;
  EXPECT_EQ("4111 1111 1111 1111", opensslDecrypt(*dir_, contentOf(encrypted, "<m:card")));
  EXPECT_EQ("123", opensslDecrypt(*dir_, contentOf(encrypted, "<m:cvv")));
  // Our own false decides, although both other attributes say true.
  EXPECT_EQ("clear", contentOf(encrypted, "<m:plain"));
}

// The failures arise in the first loop of convertAll, where new values are computed and none is
// stored yet. In the first case the card has already been encrypted in memory when the empty
// element stops the call. An element holding just a comment gives QUORVANE_ERR_BAD_VALUE, not the
// code for an empty value, because encryptValue tests for text-only content first.
TEST_F(EncryptionTest, FailedCallLeavesEnvelopeExactlyAsItWas) {
  const std::string card = "<m:card sec:encrypt=\"true\">4111 1111 1111 1111</m:card>";
  const std::string pin = "<m:pin sec:encrypt=\"true\">1234</m:pin>";
  struct Case {
    const char* what;
    std::string text;
    int rc;
  } cases[] = {
      {"empty element between two good ones",
       payText(card + "<m:empty sec:encrypt=\"true\"></m:empty>" + pin), 0x20000001},
      {"element with a child element last",
       payText(card + pin + "<m:x sec:encrypt=\"true\">12<m:b>34</m:b>56</m:x>"),
       QUORVANE_ERR_BAD_VALUE},
      {"element with a comment", payText(card + "<m:x sec:encrypt=\"true\">12<!-- c -->56</m:x>"),
       QUORVANE_ERR_BAD_VALUE},
      {"element with a comment only", payText("<m:x sec:encrypt=\"true\"><!-- c --></m:x>"),
       QUORVANE_ERR_BAD_VALUE},
      {"flattening text and markup",
       payText("<m:x sec:encrypt=\"true\">12<b>34</b><!-- c -->56</m:x>" + pin),
       QUORVANE_ERR_BAD_VALUE},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(c.rc, apply(QuorvaneSecEncWithFile, c.text, "pub.pem", &out)) << c.what;
    EXPECT_EQ(c.text, out) << c.what;
  }

  // Decryption too: one value that does not decrypt keeps the others
  // encrypted.
  std::string encrypted;
  ASSERT_EQ(0, apply(QuorvaneSecEncWithFile, payText(card + pin), "pub.pem", &encrypted));
  std::string broken = encrypted;
  const std::string pin_cipher = contentOf(encrypted, "<m:pin");
  // m:card precedes m:pin in document order, so its decryption succeeds before the damaged value
  // fails. The checks below show that its clear text did not reach the envelope.
  broken.replace(broken.find(pin_cipher), pin_cipher.size(), encode64(std::string(100, 'x')));
  std::string out;
  EXPECT_EQ(0x100005, apply(QuorvaneSecDecWithFile, broken, "priv.pem", &out));
  EXPECT_EQ(broken, out);
  EXPECT_EQ("4111 1111 1111 1111", opensslDecrypt(*dir_, contentOf(out, "<m:card")));
}

TEST_F(EncryptionTest, CdataIsTextAndRoundTrips) {
  const std::string text = payText("<m:x sec:encrypt=\"true\">a<![CDATA[<b>]]>c</m:x>");
  std::string encrypted, decrypted;
  ASSERT_EQ(0, apply(QuorvaneSecEncWithFile, text, "pub.pem", &encrypted));
  EXPECT_EQ("a<b>c", opensslDecrypt(*dir_, contentOf(encrypted, "<m:x")));
  ASSERT_EQ(0, apply(QuorvaneSecDecWithFile, encrypted, "priv.pem", &decrypted));
  // The CDATA section is not restored: its characters come back as ordinary escaped text. The
  // value is the same but the markup differs, so a fragment is searched for instead of comparing
  // with the input.
  EXPECT_NE(std::string::npos, decrypted.find(">a&lt;b&gt;c</m:x>")) << decrypted;
}

}  // namespace
}  // namespace Quorvane
