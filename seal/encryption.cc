// Element encryption: the values of the Body's marked elements, RSA PKCS#1
// v1.5 in chunks, as one base64 line.

#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "seal/base64.h"
#include "seal/handles.h"
#include "seal/rsa_crypt.h"
#include "seal/rsa_keys.h"
#include "seal/seal_util.h"
#include "seal/sealkit.h"

namespace Quorvane {
namespace seal {
namespace {

// PKCS#1 v1.5 needs 11 bytes of padding; one more keeps a margin.
constexpr size_t kChunkReserve = 12;

// A direct child of a Body block that carries our encrypt="true".
int isMarked(QuorvaneXMLElm elm, bool* marked) {
  *marked = false;
  QuorvaneXMLAttr attr = nullptr;
  int rc = QuorvaneXMLElmGetAttributeMB(elm, "encrypt", &attr);
  if (rc != QUORVANE_SUCCESS || attr == nullptr) return rc;
  QuorvaneXMLNamespace ns = nullptr;
  rc = QuorvaneXMLAttrGetNamespace(attr, &ns);
  if (rc != QUORVANE_SUCCESS || ns == nullptr) return rc;
  bool ours = false;
  rc = namespaceIs(ns, QUORVANE_SEC_NAMESPACE_URI, &ours);
  if (rc != QUORVANE_SUCCESS || !ours) return rc;
  int on = 0;
  rc = QuorvaneXMLAttrGetValueMB(attr, "boolean", &on);
  if (rc != QUORVANE_SUCCESS) return rc;
  *marked = on != 0;
  return QUORVANE_SUCCESS;
}

int setValue(QuorvaneXMLElm elm, const char* text) {
  String s;
  int rc = QuorvaneStringCreate(&s.s);
  if (rc != QUORVANE_SUCCESS) return rc;
  if ((rc = QuorvaneStringSetStringMB(s.s, text)) != QUORVANE_SUCCESS) return rc;
  return QuorvaneXMLElmSetValueMB(elm, "string", &s.s);
}

int encryptValue(QuorvaneXMLElm elm, FILE* publicKey) {
  std::string plain;
  int rc = valueBytes(elm, &plain);
  if (rc != QUORVANE_SUCCESS) return rc;
  if (plain.empty()) return QUORVANE_ERR_INVALID_ARG;
  Key key;
  if ((rc = readPublicKey(publicKey, &key.k)) != QUORVANE_SUCCESS) return rc;
  if (key.k == nullptr) return QUORVANE_SEC_ERR_ENCRYPT;
  const size_t block = rsaSize(key.k);
  if (block <= kChunkReserve) return QUORVANE_SEC_ERR_ENCRYPT;
  const size_t chunk = block - kChunkReserve;
  std::string cipher;
  cipher.reserve((plain.size() + chunk - 1) / chunk * block);
  for (size_t at = 0; at < plain.size(); at += chunk) {
    const size_t n = plain.size() - at < chunk ? plain.size() - at : chunk;
    if (!rsaPublicEncrypt(key.k, reinterpret_cast<const unsigned char*>(plain.data()) + at,
                          n, &cipher)) {
      return QUORVANE_SEC_ERR_ENCRYPT;
    }
  }
  std::string text;
  if ((rc = base64Of(cipher, &text)) != QUORVANE_SUCCESS) return rc;
  return setValue(elm, text.c_str());
}

int decryptValue(QuorvaneXMLElm elm, FILE* privateKey) {
  std::string text;
  int rc = valueBytes(elm, &text);
  if (rc != QUORVANE_SUCCESS) return rc;
  Malloced cipher;
  int cipher_size = 0;
  rc = QuorvaneSecBase64Decode(text.c_str(), &cipher_size,
                               reinterpret_cast<unsigned char**>(&cipher.p));
  if (rc != QUORVANE_SUCCESS) return rc;
  Key key;
  if ((rc = readPrivateKey(privateKey, &key.k)) != QUORVANE_SUCCESS) return rc;
  if (key.k == nullptr) return QUORVANE_SEC_ERR_DECRYPT;
  const size_t block = rsaSize(key.k);
  const size_t size = static_cast<size_t>(cipher_size);
  if (block == 0 || size % block != 0) return QUORVANE_SEC_ERR_DECRYPT;
  std::string plain;
  const unsigned char* data = static_cast<const unsigned char*>(cipher.p);
  for (size_t at = 0; at < size; at += block) {
    if (!rsaPrivateDecrypt(key.k, data + at, block, &plain)) {
      return QUORVANE_SEC_ERR_DECRYPT;
    }
  }
  // The plain bytes are a NUL-terminated text: whatever follows a NUL is
  // not part of it.
  return setValue(elm, plain.c_str());
}

// Applies `apply` to every marked element, stopping at the first failure.
template <typename Apply>
int walk(QuorvaneEnvelope envelope, Apply apply) {
  QuorvaneBlock body_block = nullptr;
  for (;;) {
    int rc = QuorvaneEnvelopeGetNextBodyBlock(envelope, &body_block);
    if (rc != QUORVANE_SUCCESS) return rc;
    if (body_block == nullptr) return QUORVANE_SUCCESS;
    QuorvaneXMLElm child = nullptr;
    for (;;) {
      if ((rc = QuorvaneBlockGetNextChild(body_block, &child)) != QUORVANE_SUCCESS) {
        return rc;
      }
      if (child == nullptr) break;
      bool marked = false;
      if ((rc = isMarked(child, &marked)) != QUORVANE_SUCCESS) return rc;
      if (marked && (rc = apply(child)) != QUORVANE_SUCCESS) return rc;
    }
  }
}

template <typename Stream>
int withFile(const char* path, Stream stream) {
  FILE* f = fopen(path, "rbe");
  if (f == nullptr) return QUORVANE_ERR_OPEN;
  int rc = stream(f);
  fclose(f);
  return rc;
}

}  // namespace
}  // namespace seal
}  // namespace Quorvane

using namespace Quorvane::seal;

extern "C" {

int QuorvaneSecEncWithStream(QuorvaneEnvelope envelope, FILE* publicKey) {
  if (envelope == nullptr || publicKey == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return walk(envelope, [publicKey](QuorvaneXMLElm e) { return encryptValue(e, publicKey); });
}

int QuorvaneSecEncWithFile(QuorvaneEnvelope envelope, const char* publicKeyPath) {
  if (envelope == nullptr || publicKeyPath == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return withFile(publicKeyPath,
                  [envelope](FILE* f) { return QuorvaneSecEncWithStream(envelope, f); });
}

int QuorvaneSecDecWithStream(QuorvaneEnvelope envelope, FILE* privateKey) {
  if (envelope == nullptr || privateKey == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return walk(envelope,
              [privateKey](QuorvaneXMLElm e) { return decryptValue(e, privateKey); });
}

int QuorvaneSecDecWithFile(QuorvaneEnvelope envelope, const char* privateKeyPath) {
  if (envelope == nullptr || privateKeyPath == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return withFile(privateKeyPath,
                  [envelope](FILE* f) { return QuorvaneSecDecWithStream(envelope, f); });
}

}  // extern "C"
