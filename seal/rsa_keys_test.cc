#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "seal/base64.h"
#include "seal/sealkit.h"
#include "seal/testing/seal_helpers.h"

namespace Quorvane {
namespace {

using sealtest::readFile;
using sealtest::run;
using sealtest::writeFile;

class RsaKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = sealtest::makeTempDir();
    ASSERT_FALSE(dir_.empty());
    priv_ = dir_ + "/priv.pem";
    pub_ = dir_ + "/pub.pem";
  }
  void TearDown() override { sealtest::removeTree(dir_); }
  std::string dir_, priv_, pub_;
};

TEST_F(RsaKeysTest, GeneratedKeysPassOpensslChecks) {
  ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("seed text", priv_.c_str(), pub_.c_str()));
  std::string priv = readFile(priv_), pub = readFile(pub_);
  EXPECT_EQ(0u, priv.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0));
  EXPECT_EQ(0u, pub.rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0));
  EXPECT_NE(std::string::npos, pub.find("-----END RSA PUBLIC KEY-----\n"));

  int st = -1;
  std::string check = run("openssl rsa -check -noout -in " + priv_ + " 2>&1", &st);
  EXPECT_EQ(0, st) << check;
  EXPECT_NE(std::string::npos, check.find("RSA key ok")) << check;
  std::string text = run("openssl rsa -noout -text -in " + priv_ + " 2>&1");
  EXPECT_NE(std::string::npos, text.find("1024 bit")) << text;
  EXPECT_NE(std::string::npos, text.find("publicExponent: 3 ")) << text;

  // The public file is exactly what openssl derives from the private one.
  std::string derived = run("openssl rsa -in " + priv_ + " -RSAPublicKey_out 2>/dev/null");
  EXPECT_EQ(derived, pub);

  struct stat sb;
  ASSERT_EQ(0, stat(priv_.c_str(), &sb));
  EXPECT_EQ(0600u, sb.st_mode & 0777);
}

TEST_F(RsaKeysTest, ExistingPrivateKeyFileIsTightenedTo0600) {
  writeFile(priv_, "old");
  ASSERT_EQ(0, chmod(priv_.c_str(), 0644));
  ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("s", priv_.c_str(), pub_.c_str()));
  struct stat sb;
  ASSERT_EQ(0, stat(priv_.c_str(), &sb));
  EXPECT_EQ(0600u, sb.st_mode & 0777);
}

TEST_F(RsaKeysTest, KeyFilesReplaceLinksInsteadOfFollowingThem) {
  const std::string victim = dir_ + "/victim", pub_victim = dir_ + "/pub_victim";
  writeFile(victim, "precious\n");
  writeFile(pub_victim, "also precious\n");
  ASSERT_EQ(0, symlink(victim.c_str(), priv_.c_str()));
  ASSERT_EQ(0, symlink(pub_victim.c_str(), pub_.c_str()));
  ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("s", priv_.c_str(), pub_.c_str()));
  EXPECT_EQ("precious\n", readFile(victim));
  EXPECT_EQ("also precious\n", readFile(pub_victim));
  struct stat sb;
  ASSERT_EQ(0, lstat(priv_.c_str(), &sb));
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  EXPECT_EQ(0600u, sb.st_mode & 0777);
  ASSERT_EQ(0, lstat(pub_.c_str(), &sb));
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  int st = -1;
  std::string check = run("openssl rsa -check -noout -in '" + priv_ + "' 2>&1", &st);
  EXPECT_EQ(0, st) << check;
  EXPECT_EQ(run("openssl rsa -in '" + priv_ + "' -RSAPublicKey_out 2>/dev/null"), readFile(pub_));
  EXPECT_EQ("", sealtest::strayFiles(dir_, "priv.pem|pub.pem|victim|pub_victim"));
}

TEST_F(RsaKeysTest, ReplacedKeyFilesKeepModeAndOwner) {
  writeFile(priv_, "old");
  writeFile(pub_, "old");
  ASSERT_EQ(0, chmod(priv_.c_str(), 0400));
  ASSERT_EQ(0, chmod(pub_.c_str(), 0640));
  const bool root = geteuid() == 0;
  if (root) {  // only root can give files away; CI may run as root
    ASSERT_EQ(0, chown(priv_.c_str(), 4321, 4321));
    ASSERT_EQ(0, chown(pub_.c_str(), 4321, 4322));
  }
  ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("s", priv_.c_str(), pub_.c_str()));
  struct stat priv_st, pub_st;
  ASSERT_EQ(0, stat(priv_.c_str(), &priv_st));
  ASSERT_EQ(0, stat(pub_.c_str(), &pub_st));
  EXPECT_EQ(0400u, priv_st.st_mode & 07777);  // already tighter than 0600
  EXPECT_EQ(0640u, pub_st.st_mode & 07777);
  if (root) {
    EXPECT_EQ(4321u, priv_st.st_uid);
    EXPECT_EQ(4321u, priv_st.st_gid);
    EXPECT_EQ(4321u, pub_st.st_uid);
    EXPECT_EQ(4322u, pub_st.st_gid);
  }
  EXPECT_EQ(0u, readFile(pub_).rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0));
}

TEST_F(RsaKeysTest, FailedGenerationKeepsOldKeyFiles) {
  writeFile(priv_, "old private");
  writeFile(pub_, "old public");
  {
    test::FileSizeLimit full(100);  // below the size of either PEM text
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(QUORVANE_ERR_WRITE,
              QuorvaneSecGenerateRSAKeysToFile("s", priv_.c_str(), pub_.c_str()));
  }
  EXPECT_EQ("old private", readFile(priv_));
  EXPECT_EQ("old public", readFile(pub_));
  EXPECT_EQ("", sealtest::strayFiles(dir_, "priv.pem|pub.pem"));
}

TEST_F(RsaKeysTest, GenerationArgumentErrors) {
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG,
            QuorvaneSecGenerateRSAKeysToFile(nullptr, priv_.c_str(), pub_.c_str()));
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneSecGenerateRSAKeysToFile("s", nullptr, pub_.c_str()));
  EXPECT_EQ(QUORVANE_ERR_OPEN,
            QuorvaneSecGenerateRSAKeysToFile("s", (dir_ + "/no/such").c_str(), pub_.c_str()));
  EXPECT_EQ(QUORVANE_ERR_OPEN,
            QuorvaneSecGenerateRSAKeysToFile("s", priv_.c_str(), (dir_ + "/no/such").c_str()));
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneSecGenerateRSAKeys("s", nullptr, stdout));
}

TEST_F(RsaKeysTest, DecodeKeyFileGivesOpensslsDer) {
  ASSERT_EQ(0, QuorvaneSecGenerateRSAKeysToFile("seed", priv_.c_str(), pub_.c_str()));
  std::string der_path = dir_ + "/pub.der";
  int st = -1;
  run("openssl rsa -RSAPublicKey_in -in " + pub_ + " -RSAPublicKey_out -outform DER -out " +
          der_path + " 2>/dev/null",
      &st);
  ASSERT_EQ(0, st);
  std::string expected = readFile(der_path);

  FILE* f = fopen(pub_.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  int length = 0;
  unsigned char* der = nullptr;
  ASSERT_EQ(0, QuorvaneSecDecodeKeyFile(f, &length, &der));
  fclose(f);
  EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(der), length));
  free(der);

  // The form "openssl rsa -pubout" writes gives the same PKCS#1 bytes.
  run("openssl rsa -RSAPublicKey_in -in " + pub_ + " -pubout -out " + dir_ +
          "/spki.pem 2>/dev/null",
      &st);
  ASSERT_EQ(0, st);
  f = fopen((dir_ + "/spki.pem").c_str(), "rb");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(0, QuorvaneSecDecodeKeyFile(f, &length, &der));
  fclose(f);
  EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(der), length));
  free(der);

  // Without its END line the text is read to the end of the stream.
  std::string pem = readFile(pub_);
  writeFile(dir_ + "/noend.pem", pem.substr(0, pem.find("-----END")));
  f = fopen((dir_ + "/noend.pem").c_str(), "rb");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(0, QuorvaneSecDecodeKeyFile(f, &length, &der));
  fclose(f);
  EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(der), length));
  free(der);
}

TEST_F(RsaKeysTest, DecodeKeyFileErrors) {
  int length = 7;
  unsigned char* der = reinterpret_cast<unsigned char*>(&length);
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG, QuorvaneSecDecodeKeyFile(nullptr, &length, &der));
  EXPECT_EQ(0, length);
  EXPECT_EQ(nullptr, der);
  writeFile(dir_ + "/empty.pem", "-----BEGIN RSA PUBLIC KEY-----\n-----END RSA PUBLIC KEY-----\n");
  FILE* f = fopen((dir_ + "/empty.pem").c_str(), "rb");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(QUORVANE_ERR_READ, QuorvaneSecDecodeKeyFile(f, &length, &der));
  EXPECT_EQ(nullptr, der);
  fclose(f);
}

std::string encode(const std::string& bytes) {
  char* text = nullptr;
  int rc = QuorvaneSecBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), &text);
  std::string out = rc == 0 ? text : "<error>";
  free(text);
  return out;
}

std::string decode(const std::string& text) {
  int length = -1;
  unsigned char* bytes = nullptr;
  int rc = QuorvaneSecBase64Decode(text.c_str(), &length, &bytes);
  std::string out = rc == 0 ? std::string(reinterpret_cast<char*>(bytes), length) : "<error>";
  free(bytes);
  return out;
}

TEST_F(RsaKeysTest, Base64EqualsCoreutilsOnASpreadOfLengths) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>((i * 131 + 7) & 0xff));
  for (size_t len : {1, 2, 3, 4, 5, 6, 7, 57, 58, 59, 60, 64, 100, 255, 256, 1000, 2999, 3000}) {
    std::string chunk = data.substr(0, len);
    writeFile(dir_ + "/in.bin", chunk);
    std::string expected = run("base64 -w0 " + dir_ + "/in.bin");
    EXPECT_EQ(expected, encode(chunk)) << "length " << len;
    EXPECT_EQ(chunk, decode(expected)) << "length " << len;
  }
}

TEST_F(RsaKeysTest, Base64EdgeCases) {
  EXPECT_EQ("QQ==", encode("A"));
  EXPECT_EQ("QUJD", encode("ABC"));
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(QUORVANE_ERR_INVALID_ARG,
            QuorvaneSecBase64Encode(reinterpret_cast<const unsigned char*>("x"), 0, &text));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(decode("QUI="), decode("QUI"));
  EXPECT_EQ("AB", decode("QUI"));
  EXPECT_EQ("", decode("Q"));
  EXPECT_EQ("", decode(""));
  std::string data(300, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string one_line = encode(data), wrapped;
  for (size_t i = 0; i < one_line.size(); i += 64) wrapped += one_line.substr(i, 64) + "\n";
  EXPECT_EQ(data, decode(wrapped));
  EXPECT_EQ(data, decode(" \x80" + one_line + "\r\n"));
  EXPECT_TRUE(QuorvaneSecBase64IsLine('M'));
  EXPECT_TRUE(QuorvaneSecBase64IsLine('/'));
  EXPECT_FALSE(QuorvaneSecBase64IsLine('-'));
  EXPECT_FALSE(QuorvaneSecBase64IsLine('\n'));
}

}  // namespace
}  // namespace Quorvane
