// Element encryption: the values of the Body's marked elements, RSA PKCS#1
// v1.5 in chunks, as one base64 line.

#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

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

// A direct child of a Body block that carries our encrypt="true". Only our
// namespace's attribute counts: an `encrypt` of another namespace (or none)
// next to it must not switch the mark off.
int isMarked(QuorvaneXMLElm elm, bool* marked) {
  *marked = false;
  QuorvaneXMLAttr attr = nullptr;
  int rc = QuorvaneXMLElmGetAttributeNsMB(elm, QUORVANE_SEC_NAMESPACE_URI, "encrypt", &attr);
  if (rc != QUORVANE_SUCCESS || attr == nullptr) return rc;
  int on = 0;
  rc = QuorvaneXMLAttrGetValueMB(attr, "boolean", &on);
  if (rc != QUORVANE_SUCCESS) return rc;
  *marked = on != 0;
  return QUORVANE_SUCCESS;
}

int setValue(QuorvaneXMLElm elm, const std::string& text) {
  String s;
  int rc = QuorvaneStringCreate(&s.s);
  if (rc != QUORVANE_SUCCESS) return rc;
  if ((rc = QuorvaneStringSetStringMB(s.s, text.c_str())) != QUORVANE_SUCCESS) return rc;
  return QuorvaneXMLElmSetValueMB(elm, "string", &s.s);
}

int encryptValue(QuorvaneXMLElm elm, FILE* publicKey, const std::string& plain, std::string* text) {
  // The value replaces all content: child elements or comments would come
  // back from decryption as flattened text.
  int text_only = 0;
  int rc = QuorvaneXMLElmIsTextOnly(elm, &text_only);
  if (rc != QUORVANE_SUCCESS) return rc;
  if (!text_only) return QUORVANE_ERR_BAD_VALUE;
  if (plain.empty()) return QUORVANE_ERR_INVALID_ARG;
  Key key;
  if ((rc = readPublicKey(publicKey, &key.k)) != QUORVANE_SUCCESS) return rc;
  if (key.k == nullptr) return QUORVANE_SEC_ERR_KEY;
  const size_t block = rsaSize(key.k);
  if (block <= kChunkReserve) return QUORVANE_SEC_ERR_ENCRYPT;
  const size_t chunk = block - kChunkReserve;
  std::string cipher;
  cipher.reserve((plain.size() + chunk - 1) / chunk * block);
  for (size_t at = 0; at < plain.size(); at += chunk) {
    const size_t n = plain.size() - at < chunk ? plain.size() - at : chunk;
    if (!rsaPublicEncrypt(key.k, reinterpret_cast<const unsigned char*>(plain.data()) + at, n,
                          &cipher)) {
      return QUORVANE_SEC_ERR_ENCRYPT;
    }
  }
  return base64Of(cipher, text);
}

int decryptValue(QuorvaneXMLElm, FILE* privateKey, const std::string& text, std::string* value) {
  Malloced cipher;
  int cipher_size = 0;
  int rc = QuorvaneSecBase64Decode(text.c_str(), &cipher_size,
                                   reinterpret_cast<unsigned char**>(&cipher.p));
  if (rc != QUORVANE_SUCCESS) return rc;
  Key key;
  if ((rc = readPrivateKey(privateKey, &key.k)) != QUORVANE_SUCCESS) return rc;
  if (key.k == nullptr) return QUORVANE_SEC_ERR_KEY;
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
  value->assign(plain.c_str());
  return QUORVANE_SUCCESS;
}

struct Change {
  QuorvaneXMLElm elm;
  std::string before, after;
};

// The marked elements of the envelope, in document order.
int markedElements(QuorvaneEnvelope envelope, std::vector<QuorvaneXMLElm>* marked) {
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
      bool on = false;
      if ((rc = isMarked(child, &on)) != QUORVANE_SUCCESS) return rc;
      if (on) marked->push_back(child);
    }
  }
}

// Converts every marked element with `convert(elm, key, value, &result)`,
// all or nothing: every new value is computed before the first is stored,
// and a failure while storing puts the stored ones back, so that a failed
// call never leaves some values in clear and others not.
template <typename Convert>
int convertAll(QuorvaneEnvelope envelope, FILE* key, Convert convert) {
  std::vector<QuorvaneXMLElm> marked;
  int rc = markedElements(envelope, &marked);
  if (rc != QUORVANE_SUCCESS) return rc;
  std::vector<Change> changes(marked.size());
  for (size_t i = 0; i < marked.size(); ++i) {
    Change& c = changes[i];
    c.elm = marked[i];
    if ((rc = valueBytes(c.elm, &c.before)) != QUORVANE_SUCCESS ||
        (rc = convert(c.elm, key, c.before, &c.after)) != QUORVANE_SUCCESS) {
      return rc;
    }
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    if ((rc = setValue(changes[i].elm, changes[i].after)) != QUORVANE_SUCCESS) {
      while (i-- > 0) setValue(changes[i].elm, changes[i].before);
      return rc;
    }
  }
  return QUORVANE_SUCCESS;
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
  return convertAll(envelope, publicKey, encryptValue);
}

int QuorvaneSecEncWithFile(QuorvaneEnvelope envelope, const char* publicKeyPath) {
  if (envelope == nullptr || publicKeyPath == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return withFile(publicKeyPath,
                  [envelope](FILE* f) { return QuorvaneSecEncWithStream(envelope, f); });
}

int QuorvaneSecDecWithStream(QuorvaneEnvelope envelope, FILE* privateKey) {
  if (envelope == nullptr || privateKey == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return convertAll(envelope, privateKey, decryptValue);
}

int QuorvaneSecDecWithFile(QuorvaneEnvelope envelope, const char* privateKeyPath) {
  if (envelope == nullptr || privateKeyPath == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return withFile(privateKeyPath,
                  [envelope](FILE* f) { return QuorvaneSecDecWithStream(envelope, f); });
}

}  // extern "C"
