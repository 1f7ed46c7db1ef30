/*
 * Makes certificates from a database record, then loads, verifies and damages them, using the
 * openssl command line as an independent check of the signatures. The key pairs are generated once
 * for the whole suite, while the database and its single record are made anew for each test. All
 * files share one suite directory, so a test that uses cert.bin calls create() first and does not
 * rely on what an earlier test left there. The expected layouts are built by hand from lengths and
 * bytes, not with the library's own writing code.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "seal/sealkit.h"
#include "seal/testing/seal_helpers.h"

namespace Quorvane {
namespace {

using sealtest::readFile;
using sealtest::run;
using sealtest::writeFile;

class CertificateTest : public ::testing::Test {
 protected:
  // Runs once, before any fixture object exists, which is why it and the members it uses are
  // static. dir_ must be set first, because path() dereferences it.
  static void SetUpTestSuite() {
    dir_ = new std::string(sealtest::makeTempDir());
    ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("ca", path("ca_priv.pem").c_str(),
                                                  path("ca_pub.pem").c_str()));
    ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("ca2", path("ca2_priv.pem").c_str(),
                                                  path("ca2_pub.pem").c_str()));
    ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("owner", path("owner_priv.pem").c_str(),
                                                  path("owner_pub.pem").c_str()));
    // openssl dgst -verify expects the general public key form that -pubout writes, while the
    // library's file has the RSA-only form, so a converted copy is kept.
    run("openssl rsa -RSAPublicKey_in -in '" + path("ca_pub.pem") + "' -pubout -out '" +
        path("ca_spki.pem") + "' 2>/dev/null");
  }
  static void TearDownTestSuite() {
    sealtest::removeTree(*dir_);
    delete dir_;
  }
  void SetUp() override {
    setenv("QUORVANE_CA_DATABASE", path("ca.db").c_str(), 1);
    FILE* f = fopen(path("owner_pub.pem").c_str(), "rb");
    ASSERT_NE(nullptr, f);
    unsigned char* der = nullptr;
    int length = 0;
    ASSERT_EQ(0, QuorvaneSecDecodeKeyFile(f, &length, &der));
    fclose(f);
    // The decoded bytes are copied so that the malloc'ed buffer can go at once. der_ is then the
    // key that tests expect inside the certificate.
    der_.assign(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    free(der);
    int count = 0;
    ASSERT_EQ(0, QuorvaneSecCARegist("owner one", "20351231235959", length,
                                     reinterpret_cast<const unsigned char*>(der_.data()), &count));
    // The count can serve as the index because the database was empty: it is 0, and the only
    // record is at index 0.
    ASSERT_EQ(0, QuorvaneSecCAGetRecord(count, &record_));
  }
  void TearDown() override {
    QuorvaneSecCAFreeRecord(record_);
    // Both files have to go. A leftover serial file would give the next test's record a number
    // other than 0, and the layout test expects four zero bytes there.
    remove(path("ca.db").c_str());
    remove(path("ca.db_sno").c_str());
    unsetenv("QUORVANE_CA_DATABASE");
  }

  static std::string path(const char* name) { return *dir_ + "/" + name; }
  // Gives back the return code without checking it, so failing cases can use it too. The key and
  // output names are relative to the suite directory.
  int create(const char* publisher = "Quorvane CA", int type = QUORVANE_SEC_HASH_SHA1,
             const char* key = "ca_priv.pem", const char* out = "cert.bin") {
    return QuorvaneSecCertCreateWithFile(publisher, path(key).c_str(), type, record_,
                                         path(out).c_str());
  }
  int verify(const char* cert = "cert.bin", const char* key = "ca_pub.pem") {
    return QuorvaneSecCertVerifyWithFile(path(cert).c_str(), path(key).c_str());
  }

  static std::string* dir_;
  std::string der_;
  QuorvaneSecCARecord* record_ = nullptr;
};
std::string* CertificateTest::dir_ = nullptr;

// Written out separately from the library's own encoder, so a mistake there cannot hide in the
// expected bytes. 128 gives 00 80.
std::string be16(size_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

TEST_F(CertificateTest, FileLayoutAndOutsideSignatureCheck) {
  ASSERT_EQ(0, create());
  const std::string file = readFile(path("cert.bin"));
  // The length is given to keep the NUL: 11 characters and the NUL make the 12 stored in the
  // length field. The owner below has 9 + 1 = 10.
  const std::string publisher("Quorvane CA\0", 12);
  const std::string owner("owner one\0", 10);
  std::string head = std::string("\0\0\0\1", 4) + be16(12) + publisher;
  std::string tail = std::string("\0\0\0\0", 4) + be16(10) + owner + std::string(14, '\0') +
                     "20351231235959" + be16(der_.size()) + der_;
  // Between head and tail lie one hash type byte, two length bytes and the 128 signature bytes of
  // a 1024-bit key. The test must stop on a mismatch, as the offsets below rely on it.
  ASSERT_EQ(head.size() + 1 + 2 + 128 + tail.size(), file.size());
  EXPECT_EQ(head, file.substr(0, head.size()));
  // create() asks for SHA-1 by default, which is stored as 6.
  EXPECT_EQ(6, file[head.size()]);
  EXPECT_EQ(be16(128), file.substr(head.size() + 1, 2));
  EXPECT_EQ(tail, file.substr(head.size() + 3 + 128));
  EXPECT_EQ(0, verify());

  // The signature is PKCS#1 v1.5 over the signed part, for every hash type.
  struct {
    int type;
    const char* dgst;
  } types[] = {{3, "md5"}, {5, "ripemd160"}, {6, "sha1"}};
  // head and tail from the first certificate serve for each type, because only the bytes between
  // them differ.
  for (const auto& t : types) {
    ASSERT_EQ(0, create("Quorvane CA", t.type));
    const std::string cert = readFile(path("cert.bin"));
    // openssl gets the signed bytes as one piece, without the hash type and signature that
    // separate them in the certificate.
    writeFile(path("signed.bin"), head + tail);
    writeFile(path("sig.bin"), cert.substr(head.size() + 3, 128));
    int status = -1;
    std::string out =
        run(std::string("openssl dgst -") + t.dgst + " -verify '" + path("ca_spki.pem") +
                "' -signature '" + path("sig.bin") + "' '" + path("signed.bin") + "'",
            &status);
    EXPECT_EQ(0, status) << t.dgst << ": " << out;
    EXPECT_EQ(0, verify()) << t.dgst;
    EXPECT_EQ(0, verify("cert.bin", "ca_spki.pem")) << t.dgst;  // the -pubout form
  }
}

TEST_F(CertificateTest, LoadFieldsAndKeyBackToPem) {
  ASSERT_EQ(0, create(""));  // empty publisher: its NUL alone
  const std::string file = readFile(path("cert.bin"));
  EXPECT_EQ(be16(1) + std::string(1, '\0'), file.substr(4, 3));
  QuorvaneSecCert* cert = nullptr;
  ASSERT_EQ(0, QuorvaneSecCertLoad(path("cert.bin").c_str(), &cert));
  char* text = nullptr;
  unsigned long serial = 99;
  EXPECT_EQ(0, QuorvaneSecCertGetPublisherName(cert, &text));
  EXPECT_STREQ("", text);
  EXPECT_EQ(0, QuorvaneSecCertGetOwnerName(cert, &text));
  EXPECT_STREQ("owner one", text);
  EXPECT_EQ(0, QuorvaneSecCertGetSerialNo(cert, &serial));
  EXPECT_EQ(0u, serial);
  EXPECT_EQ(0, QuorvaneSecCertGetEndDate(cert, &text));
  // The date has no NUL of its own, so it is compared by length and not as a string.
  EXPECT_EQ(0, memcmp(text, "20351231235959", 14));
  EXPECT_EQ(0, memcmp(cert->version, "\0\0\0\1", 4));
  EXPECT_EQ(6, cert->hashType);
  EXPECT_EQ(128, cert->signatureLength);
  EXPECT_EQ(std::string(14, '\0'), std::string(cert->startDate, 14));
  ASSERT_EQ(static_cast<int>(der_.size()), cert->keyLength);
  EXPECT_EQ(der_, std::string(reinterpret_cast<char*>(cert->key), der_.size()));

  // The key written back is the owner's public key file, byte for byte.
  ASSERT_EQ(0, QuorvaneSecCertGetPubKey(cert, path("back.pem").c_str()));
  // Holds only if both writers use the same base64 line length and the same header and footer
  // lines.
  EXPECT_EQ(readFile(path("owner_pub.pem")), readFile(path("back.pem")));
  FILE* f = fopen(path("back.pem").c_str(), "rb");
  unsigned char* der = nullptr;
  int length = 0;
  ASSERT_EQ(0, QuorvaneSecDecodeKeyFile(f, &length, &der));
  fclose(f);
  EXPECT_EQ(der_, std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)));
  free(der);
  int status = -1;
  run("openssl rsa -RSAPublicKey_in -noout -in '" + path("back.pem") + "' 2>&1", &status);
  EXPECT_EQ(0, status);

  cert->keyLength = 0;  // nothing to write: refused before any file is made
  EXPECT_EQ(0x20000001, QuorvaneSecCertGetPubKey(cert, path("none.pem").c_str()));
  // ls prints nothing on its standard output when the file does not exist.
  EXPECT_EQ("", run("ls '" + path("none.pem") + "' 2>/dev/null"));
  EXPECT_EQ(0, QuorvaneSecCertFree(cert));
  EXPECT_EQ(0, QuorvaneSecCertFree(nullptr));
}

TEST_F(CertificateTest, EveryChangedSignedByteFailsVerification) {
  ASSERT_EQ(0, create());
  const std::string good = readFile(path("cert.bin"));
  // The type byte follows the version (4), the length field (2) and the 12-byte publisher, so it
  // is at offset 18.
  const size_t type_at = 4 + 2 + 12;
  for (size_t i = 0; i < good.size(); ++i) {
    // Skips offsets 18 to 148: the type byte, the signature's length field and the signature.
    // These are not part of the signed bytes.
    if (i >= type_at && i < type_at + 3 + 128) continue;  // not signed
    std::string bad = good;
    // Flipping the lowest bit always changes the byte, whatever its value.
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    writeFile(path("bad.bin"), bad);
    int rc = verify("bad.bin");
    // This works out as offset 153, just after the 4-byte serial number. The key length below is
    // then at 193, past the owner and the two 14-byte dates.
    const size_t owner_length_at = type_at + 3 + 128 + 4;
    const size_t key_length_at = owner_length_at + 2 + 10 + 28;
    const bool length_field = i == 4 || i == 5 || i == owner_length_at ||
                              i == owner_length_at + 1 || i == key_length_at ||
                              i == key_length_at + 1;
    // A changed length shifts all later fields. Either the data runs out, which is a read error,
    // or the parse ends on other bytes and the signature does not fit.
    if (length_field) {
      // The rest then runs short or is misread.
      ASSERT_TRUE(rc == 0x100003 || rc == 0x40001) << "byte " << i << ": " << rc;
    } else {
      ASSERT_EQ(0x100003, rc) << "byte " << i;
    }
  }
  std::string bad = good;
  bad[type_at] = 4;
  writeFile(path("bad.bin"), bad);
  // The digest step refuses type 4, so this is an argument error and not a failed verification.
  EXPECT_EQ(0x20000001, verify("bad.bin"));
  bad[type_at] = 3;  // another known type: the signature no longer fits
  writeFile(path("bad.bin"), bad);
  EXPECT_EQ(0x100003, verify("bad.bin"));
  EXPECT_EQ(0x100003, verify("cert.bin", "ca2_pub.pem"));
  EXPECT_EQ(QUORVANE_SEC_ERR_KEY, verify("cert.bin", "ca_priv.pem"));  // no public key in it
}

TEST_F(CertificateTest, VerifyKeepsStreamPosition) {
  ASSERT_EQ(0, create());
  writeFile(path("padded.bin"), "JUNK" + readFile(path("cert.bin")));
  FILE* cert = fopen(path("padded.bin").c_str(), "rb");
  FILE* key = fopen(path("ca_pub.pem").c_str(), "rb");
  // The certificate starts behind four other bytes, so a function that rewound to 0 would be
  // caught by the check for 4 below.
  fseek(cert, 4, SEEK_SET);
  EXPECT_EQ(0, QuorvaneSecCertVerifyWithStream(cert, key));
  EXPECT_EQ(4, ftell(cert));
  // The key stream is back at its start as well, which lets the second call below use it again.
  EXPECT_EQ(0, ftell(key));
  fseek(cert, 0, SEEK_END);
  EXPECT_EQ(0x40001, QuorvaneSecCertVerifyWithStream(cert, key));  // nothing to read
  // The position is restored after a failed read too, here to the end of the file.
  EXPECT_EQ(static_cast<long>(readFile(path("padded.bin")).size()), ftell(cert));
  fclose(cert);
  fclose(key);
}

// Cuts the certificate at every possible length. Each field is required, so each shorter piece
// must be refused, by the memory reader and by the stream reader alike.
TEST_F(CertificateTest, TruncatedDataIsRefused) {
  ASSERT_EQ(0, create());
  const std::string file = readFile(path("cert.bin"));
  for (size_t n = 0; n < file.size(); ++n) {
    // A non-null dummy that is never dereferenced; the null check below then proves that the call
    // reset it.
    QuorvaneSecCert* cert = reinterpret_cast<QuorvaneSecCert*>(1);
    ASSERT_EQ(0x40001,
              QuorvaneSecCertLoadFromMem(
                  static_cast<int>(n), reinterpret_cast<const unsigned char*>(file.data()), &cert))
        << n;
    ASSERT_EQ(nullptr, cert);
    writeFile(path("short.bin"), file.substr(0, n));
    ASSERT_EQ(0x40001, verify("short.bin")) << n;
  }
  // Length fields that claim more than there is.
  std::string big = file;
  // The publisher now claims 65535 bytes, far more than the whole file has.
  big[4] = '\xff';
  big[5] = '\xff';
  QuorvaneSecCert* cert = nullptr;
  EXPECT_EQ(0x40001,
            QuorvaneSecCertLoadFromMem(static_cast<int>(big.size()),
                                       reinterpret_cast<const unsigned char*>(big.data()), &cert));
  writeFile(path("empty.bin"), "");
  // An empty file opens but has nothing to read, so its code differs from that of the missing file
  // below.
  EXPECT_EQ(0x40001, QuorvaneSecCertLoad(path("empty.bin").c_str(), &cert));
  EXPECT_EQ(0x48001, QuorvaneSecCertLoad(path("missing.bin").c_str(), &cert));
}

TEST_F(CertificateTest, FailedReissueKeepsTheOldCertificate) {
  ASSERT_EQ(0, create());
  const std::string old = readFile(path("cert.bin"));
  // A mode chosen before the re-issue, to be found again on the file that replaces this one.
  ASSERT_EQ(0, chmod(path("cert.bin").c_str(), 0640));
  EXPECT_EQ(0x20000001, create("CA", 4));                          // unsupported hash type
  // The file opens and is well formed, but there is no private key in it.
  EXPECT_EQ(QUORVANE_SEC_ERR_KEY, create("CA", 6, "ca_pub.pem"));  // a public key as the CA key
  EXPECT_EQ(old, readFile(path("cert.bin")));
  EXPECT_EQ(0, verify());
  // A good re-issue replaces it and keeps its mode.
  ASSERT_EQ(0, create("Other CA"));
  EXPECT_NE(old, readFile(path("cert.bin")));
  struct stat sb;
  ASSERT_EQ(0, stat(path("cert.bin").c_str(), &sb));
  EXPECT_EQ(0640u, sb.st_mode & 07777);
  // No temporary file is left behind. ls -A includes names that begin with a dot, and grep -F
  // takes the dots in the pattern literally.
  EXPECT_EQ("", run("cd '" + *dir_ + "' && ls -A | grep -F .tmp."));
}

TEST_F(CertificateTest, CertificateAndKeyFilesReplaceLinks) {
  const std::string victim = path("cert_victim");
  writeFile(victim, "precious");
  // symlink fails when the name already exists, so leftovers are removed first.
  remove(path("linked.bin").c_str());
  remove(path("linked.pem").c_str());
  ASSERT_EQ(0, symlink(victim.c_str(), path("linked.bin").c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), path("linked.pem").c_str()));
  ASSERT_EQ(0, create("CA", 6, "ca_priv.pem", "linked.bin"));
  EXPECT_EQ(0, verify("linked.bin"));
  QuorvaneSecCert* cert = nullptr;
  ASSERT_EQ(0, QuorvaneSecCertLoad(path("linked.bin").c_str(), &cert));
  EXPECT_EQ(0, QuorvaneSecCertGetPubKey(cert, path("linked.pem").c_str()));
  QuorvaneSecCertFree(cert);
  // Both links pointed at this file, so it shows that neither the certificate nor the key was
  // written through its link.
  EXPECT_EQ("precious", readFile(victim));
  EXPECT_EQ(readFile(path("owner_pub.pem")), readFile(path("linked.pem")));
  struct stat sb;
  // lstat does not follow links, so this proves that the link itself is gone.
  ASSERT_EQ(0, lstat(path("linked.pem").c_str(), &sb));
  EXPECT_TRUE(S_ISREG(sb.st_mode));
}

TEST_F(CertificateTest, CreateFailures) {
  writeFile(path("garbage.pem"), "no key here\n");
  EXPECT_EQ(0x20000001, create("CA", 4));
  EXPECT_EQ(QUORVANE_SEC_ERR_KEY, create("CA", 6, "garbage.pem"));
  EXPECT_EQ(QUORVANE_SEC_ERR_KEY, create("CA", 6, "ca_pub.pem"));
  EXPECT_EQ(0x48001, create("CA", 6, "missing.pem"));
  // The key is good, so this fails only at the last step, when the finished certificate cannot be
  // put in place.
  EXPECT_EQ(0x48001, create("CA", 6, "ca_priv.pem", "no/such/dir/cert.bin"));
  // stdin and stdout serve only as non-null streams here; the argument check returns before either
  // is used.
  EXPECT_EQ(0x20000001, QuorvaneSecCertCreateWithStream(nullptr, stdin, 6, record_, stdout));
  EXPECT_EQ(0x20000001, QuorvaneSecCertCreateWithStream("CA", nullptr, 6, record_, stdout));
  EXPECT_EQ(0x20000001, QuorvaneSecCertCreateWithStream("CA", stdin, 6, nullptr, stdout));
  EXPECT_EQ(0x20000001, QuorvaneSecCertCreateWithStream("CA", stdin, 6, record_, nullptr));
  EXPECT_EQ(0x20000001, QuorvaneSecCertVerifyWithStream(nullptr, stdin));
  EXPECT_EQ(0x20000001, QuorvaneSecCertVerifyWithFile(nullptr, "x"));
  EXPECT_EQ(0x48001, verify("missing.bin"));

  // Records a caller filled in badly are refused, not read past their ends.
  QuorvaneSecCARecord bad = *record_;
  // Fills the whole array and leaves no NUL in it.
  memset(bad.ownerName, 'x', sizeof bad.ownerName);
  EXPECT_EQ(0x20000001, QuorvaneSecCertCreateWithFile("CA", path("ca_priv.pem").c_str(), 6, &bad,
                                                      path("c.bin").c_str()));
  bad = *record_;
  // One byte more than the record's key array can hold.
  bad.keyLength = 257;
  EXPECT_EQ(0x10002, QuorvaneSecCertCreateWithFile("CA", path("ca_priv.pem").c_str(), 6, &bad,
                                                   path("c.bin").c_str()));
  // Longer than the 65535 bytes that a 2-byte length field can express.
  const std::string long_name(70000, 'p');
  EXPECT_EQ(0x10002, create(long_name.c_str()));

  char* text = nullptr;
  unsigned long serial = 0;
  EXPECT_EQ(0x20000001, QuorvaneSecCertGetPublisherName(nullptr, &text));
  EXPECT_EQ(0x20000001, QuorvaneSecCertGetOwnerName(nullptr, &text));
  EXPECT_EQ(0x20000001, QuorvaneSecCertGetSerialNo(nullptr, &serial));
  EXPECT_EQ(0x20000001, QuorvaneSecCertGetEndDate(nullptr, &text));
  EXPECT_EQ(0x20000001, QuorvaneSecCertGetPubKey(nullptr, "x"));
}

}  // namespace
}  // namespace Quorvane
