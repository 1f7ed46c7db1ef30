#include "seal/rsa_keys.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/file_util.h"
#include "seal/base64.h"
#include "seal/handles.h"
#include "seal/sealkit.h"

namespace Quorvane {
namespace seal {
namespace {

constexpr char kPublicPemName[] = "RSA PUBLIC KEY";  // PKCS#1 RSAPublicKey
constexpr char kSpkiPemName[] = "PUBLIC KEY";        // SubjectPublicKeyInfo
constexpr char kPublicEndLine[] = "-----END RSA PUBLIC KEY-----\n";
constexpr char kSpkiBeginLine[] = "-----BEGIN PUBLIC KEY-----\n";
constexpr char kSpkiEndLine[] = "-----END PUBLIC KEY-----\n";

// The RSA public key of DER bytes in either form: PKCS#1 as our key files
// hold it, or SubjectPublicKeyInfo as "openssl rsa -pubout" writes it.
EVP_PKEY* publicKeyOfDer(bool spki, const unsigned char* der, long size) {
  const unsigned char* p = der;
  return spki ? d2i_PUBKEY(nullptr, &p, size) : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, size);
}

// Key files carry no pass phrase; never prompt on a terminal for one.
int noPassphrase(char*, int, int, void*) { return 0; }

bool isRsa(EVP_PKEY* key) { return key != nullptr && EVP_PKEY_is_a(key, "RSA"); }

// Runs read(bio) with the stream's position saved and restored.
template <typename Read>
int readKeepingPosition(FILE* stream, EVP_PKEY** key, Read read) {
  *key = nullptr;
  long pos = ftell(stream);
  if (pos < 0) return QUORVANE_ERR_READ;
  BIO* bio = BIO_new_fp(stream, BIO_NOCLOSE);
  EVP_PKEY* k = bio != nullptr ? read(bio) : nullptr;
  BIO_free(bio);
  ERR_clear_error();
  if (k != nullptr && !isRsa(k)) {
    EVP_PKEY_free(k);
    k = nullptr;
  }
  clearerr(stream);
  if (fseek(stream, pos, SEEK_SET) != 0) {
    EVP_PKEY_free(k);
    return QUORVANE_ERR_READ;
  }
  *key = k;
  return QUORVANE_SUCCESS;
}

int writePem(FILE* out, const char* name, const unsigned char* der, long size) {
  if (PEM_write(out, name, "", der, size) <= 0 || fflush(out) != 0) {
    return QUORVANE_ERR_WRITE;
  }
  return QUORVANE_SUCCESS;
}

int writeKeys(EVP_PKEY* key, FILE* privateOut, FILE* publicOut) {
  unsigned char* der = nullptr;
  int size = i2d_PublicKey(key, &der);  // PKCS#1 RSAPublicKey
  int rc = size > 0 ? writePem(publicOut, kPublicPemName, der, size) : QUORVANE_ERR_WRITE;
  OPENSSL_free(der);
  if (rc != QUORVANE_SUCCESS) return rc;
  der = nullptr;
  size = i2d_PrivateKey(key, &der);  // PKCS#1 RSAPrivateKey
  rc = size > 0 ? writePem(privateOut, "RSA PRIVATE KEY", der, size) : QUORVANE_ERR_WRITE;
  OPENSSL_clear_free(der, size > 0 ? size : 0);
  return rc;
}

EVP_PKEY* generateKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM* e = BN_new();
  if (ctx != nullptr && e != nullptr && BN_set_word(e, 3) == 1 && EVP_PKEY_keygen_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024) == 1 &&
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1) {
    if (EVP_PKEY_generate(ctx, &key) != 1) key = nullptr;
  }
  BN_free(e);
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return key;
}

}  // namespace

int readPrivateKey(FILE* stream, EVP_PKEY** key) {
  return readKeepingPosition(stream, key, [](BIO* bio) {
    return PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr);
  });
}

namespace {

// The last key decoded from each path, and which file it came from.
struct DecodedKey {
  platform::FileVersion file;
  EVP_PKEY* key;
};

std::mutex decoded_mu;
// Never freed: signing threads may still use a key while the process ends.
std::map<std::string, DecodedKey>* decoded = nullptr;  // guarded by decoded_mu

}  // namespace

int readPrivateKeyFile(const char* path, FILE* stream, EVP_PKEY** key) {
  platform::FileVersion version;
  if (!platform::fileVersion(fileno(stream), &version)) {
    return readPrivateKey(stream, key);
  }
  {
    std::lock_guard<std::mutex> lock(decoded_mu);
    if (decoded != nullptr) {
      auto it = decoded->find(path);
      if (it != decoded->end() && it->second.file == version &&
          EVP_PKEY_up_ref(it->second.key) == 1) {
        *key = it->second.key;
        return QUORVANE_SUCCESS;
      }
    }
  }
  int rc = readPrivateKey(stream, key);
  if (rc != QUORVANE_SUCCESS || *key == nullptr || EVP_PKEY_up_ref(*key) != 1) return rc;
  std::lock_guard<std::mutex> lock(decoded_mu);
  if (decoded == nullptr) decoded = new std::map<std::string, DecodedKey>;
  DecodedKey& slot = (*decoded)[path];
  if (slot.key != nullptr) EVP_PKEY_free(slot.key);
  slot.file = version;
  slot.key = *key;
  return rc;
}

int readPublicKey(FILE* stream, EVP_PKEY** key) {
  return readKeepingPosition(stream, key, [](BIO* bio) -> EVP_PKEY* {
    // The first block of either public key form; other blocks are passed over.
    for (;;) {
      char* name = nullptr;
      char* header = nullptr;
      unsigned char* der = nullptr;
      long size = 0;
      if (PEM_read_bio(bio, &name, &header, &der, &size) != 1) return nullptr;
      const bool pkcs1 = strcmp(name, kPublicPemName) == 0;
      const bool spki = strcmp(name, kSpkiPemName) == 0;
      EVP_PKEY* k = pkcs1 || spki ? publicKeyOfDer(spki, der, size) : nullptr;
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(der);
      if (pkcs1 || spki) return k;
    }
  });
}

const EVP_MD* digestOf(int type) {
  switch (type) {
    case QUORVANE_SEC_HASH_MD5:
      return EVP_md5();
    case QUORVANE_SEC_HASH_RIPEMD160:
      return EVP_ripemd160();
    case QUORVANE_SEC_HASH_SHA1:
      return EVP_sha1();
    default:
      return nullptr;
  }
}

int makeDigest(int type, const unsigned char* data, size_t size, std::string* digest) {
  const EVP_MD* md = digestOf(type);
  if (md == nullptr) return QUORVANE_ERR_INVALID_ARG;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data, size, out, &n, md, nullptr) != 1) {
    ERR_clear_error();
    return QUORVANE_ERR_INVALID_ARG;  // the algorithm is unavailable
  }
  digest->assign(reinterpret_cast<char*>(out), n);
  return QUORVANE_SUCCESS;
}

}  // namespace seal
}  // namespace Quorvane

using namespace Quorvane::seal;
using Quorvane::platform::FileReplacement;
using Quorvane::platform::writeAll;

extern "C" {

int QuorvaneSecGenerateRSAKeys(const char* seed, FILE* privateKeyOut, FILE* publicKeyOut) {
  if (seed == nullptr || privateKeyOut == nullptr || publicKeyOut == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // Extra input only: OpenSSL's generator is seeded by the system already.
  RAND_seed(seed, static_cast<int>(strlen(seed)));
  EVP_PKEY* key = generateKey();
  if (key == nullptr) return QUORVANE_SEC_ERR_KEY_GENERATION;
  int rc = writeKeys(key, privateKeyOut, publicKeyOut);
  EVP_PKEY_free(key);
  return rc;
}

int QuorvaneSecGenerateRSAKeysToFile(const char* seed, const char* privateKeyPath,
                                     const char* publicKeyPath) {
  if (seed == nullptr || privateKeyPath == nullptr || publicKeyPath == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // Both files are replaced by rename, never written through: a link at a
  // key path must not lead the private key into another file.
  FileReplacement priv(privateKeyPath), pub(publicKeyPath);
  if (!priv.create(0600) || !pub.create(0666)) return QUORVANE_ERR_OPEN;
  // An old private key file keeps its owner, but never more than 0600.
  if (!Quorvane::platform::narrowModeOf(priv.fd(), 0600)) return QUORVANE_ERR_OPEN;
  MemoryStream priv_text, pub_text;
  if (!priv_text.open() || !pub_text.open()) return QUORVANE_ERR_NO_MEMORY;
  int rc = QuorvaneSecGenerateRSAKeys(seed, priv_text.file(), pub_text.file());
  if (rc != QUORVANE_SUCCESS) return rc;
  std::string priv_pem, pub_pem;
  if (!priv_text.take(&priv_pem) || !pub_text.take(&pub_pem)) return QUORVANE_ERR_WRITE;
  rc = writeAll(priv.fd(), priv_pem) && writeAll(pub.fd(), pub_pem) && priv.commit() && pub.commit()
           ? QUORVANE_SUCCESS
           : QUORVANE_ERR_WRITE;
  OPENSSL_cleanse(&priv_pem[0], priv_pem.size());
  return rc;
}

int QuorvaneSecDecodeKeyFile(FILE* publicKeyPem, int* length, unsigned char** der) {
  if (length != nullptr) *length = 0;
  if (der != nullptr) *der = nullptr;
  if (publicKeyPem == nullptr || length == nullptr || der == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  std::string collected;
  bool spki = false;
  char line[256];
  while (fgets(line, sizeof line, publicKeyPem) != nullptr) {
    if (strcmp(line, kSpkiBeginLine) == 0) spki = true;
    if (strcmp(line, kPublicEndLine) == 0 || strcmp(line, kSpkiEndLine) == 0) break;
    if (QuorvaneSecBase64IsLine(static_cast<unsigned char>(line[0]))) {
      collected += line;
    }
  }
  // No key data at all is a failed read, not an empty key.
  if (ferror(publicKeyPem) || collected.empty()) return QUORVANE_ERR_READ;
  int rc = QuorvaneSecBase64Decode(collected.c_str(), length, der);
  if (rc != QUORVANE_SUCCESS || !spki) return rc;
  // The SubjectPublicKeyInfo form is handed out as the PKCS#1 bytes it wraps.
  EVP_PKEY* key = publicKeyOfDer(true, *der, *length);
  free(*der);
  *der = nullptr;
  *length = 0;
  unsigned char* pkcs1 = nullptr;
  int size = isRsa(key) ? i2d_PublicKey(key, &pkcs1) : -1;
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (size <= 0) return QUORVANE_ERR_READ;
  *der = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
  if (*der != nullptr) memcpy(*der, pkcs1, static_cast<size_t>(size));
  OPENSSL_free(pkcs1);
  if (*der == nullptr) return QUORVANE_ERR_NO_MEMORY;
  *length = size;
  return QUORVANE_SUCCESS;
}

}  // extern "C"
