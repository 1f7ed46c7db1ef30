// Envelope signatures: a SOAP-SEC Signature header block holding an
// XML-Signature Signature over the canonical Body bytes.

#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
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

// The full Algorithm URIs that verifyBlock looks for. They are joined from the same prefix and
// suffixes that buildBlock writes through signatureSuffix, so a suffix changed in one place has to
// change in the other, or a new MD5 or RIPEMD-160 signature would be checked as SHA-1.
const char kMethodRsaMd5[] = QUORVANE_SEC_DSIG_URI "rsa-md5";
const char kMethodRsaRipemd[] = QUORVANE_SEC_DSIG_URI "rsa-ripemd";

// The default branch stands for SHA-1. A type outside the three codes, such as 4, does not get
// here from signing, because addSign has already returned the error for it before buildBlock runs.
const char* signatureSuffix(int type) {
  switch (type) {
    case QUORVANE_SEC_HASH_MD5:
      return "rsa-md5";
    case QUORVANE_SEC_HASH_RIPEMD160:
      return "rsa-ripemd";
    default:
      return "rsa-sha1";
  }
}

// Last part of the DigestMethod URI. RIPEMD-160 is written as ripemd, without the 160, to match
// the rsa-ripemd form of the signature method.
const char* digestSuffix(int type) {
  switch (type) {
    case QUORVANE_SEC_HASH_MD5:
      return "md5";
    case QUORVANE_SEC_HASH_RIPEMD160:
      return "ripemd";
    default:
      return "sha1";
  }
}

// Fetches the canonical UTF-8 bytes of the Body. Signing and verifying both come through here, so
// the two sides hash the same form. A result of zero bytes is refused as an invalid argument, and
// basekit's own code is passed on, for example when the envelope has no Body.
int bodyBytes(QuorvaneEnvelope envelope, ByteArray* bytes) {
  int rc = QuorvaneByteArrayCreate(&bytes->a);
  if (rc != QUORVANE_SUCCESS) return rc;
  rc = QuorvaneEnvelopeGetBodyCharEncodingString(envelope, "UTF-8", bytes->a);
  if (rc != QUORVANE_SUCCESS) return rc;
  size_t size = 0;
  QuorvaneByteArrayGetSize(bytes->a, &size);
  return size == 0 ? QUORVANE_ERR_INVALID_ARG : QUORVANE_SUCCESS;
}

int addAttribute(QuorvaneXMLElm elm, const char* name, const std::string& value) {
  String s;
  int rc = QuorvaneStringCreateWithMB(value.c_str(), &s.s);
  if (rc != QUORVANE_SUCCESS) return rc;
  QuorvaneXMLAttr attr = nullptr;
  // The type name "string" makes basekit take the value argument as a pointer to a QuorvaneString,
  // hence the address of the handle and not the handle itself. The new attribute comes back in
  // attr, which is not needed further.
  return QuorvaneXMLElmAddAttributeMB(elm, name, "string", &s.s, &attr);
}

int setText(QuorvaneXMLElm elm, const std::string& value) {
  String s;
  int rc = QuorvaneStringCreateWithMB(value.c_str(), &s.s);
  if (rc != QUORVANE_SUCCESS) return rc;
  return QuorvaneXMLElmSetValueMB(elm, "string", &s.s);
}

// The header block, element by element in document order.
int buildBlock(QuorvaneEnvelope envelope, int type, QuorvaneString signer,
               const std::string& digest64, const std::string& signature64) {
  const std::string dsig = QUORVANE_SEC_DSIG_URI;
  QuorvaneBlock block = nullptr;
  QuorvaneXMLElm sig = nullptr, e = nullptr, info = nullptr, ref = nullptr, transforms = nullptr;
  int rc;
// Leaves buildBlock with the first code that is not success, so a later step can rely on the
// element pointers set by the earlier ones.
#define STEP(call)                                    \
  do {                                                \
    if ((rc = (call)) != QUORVANE_SUCCESS) return rc; \
  } while (0)
  // Header blocks lie outside the Body, so adding one leaves the signed bytes alone. That is why
  // an envelope can be signed several times and its earlier signatures still verify.
  STEP(QuorvaneEnvelopeAddHeaderBlockMB(envelope, "Signature", &block));
  STEP(QuorvaneBlockSetNamespaceMB(block, QUORVANE_SEC_SOAPSEC_URI, QUORVANE_SEC_SOAPSEC_PREFIX));
  STEP(QuorvaneBlockSetActorAttrMB(block, "some-URI"));
  STEP(QuorvaneBlockSetMustunderstandAttr(block, 1));
  STEP(QuorvaneBlockAddChildMB(block, "Signature", &sig));
  STEP(QuorvaneXMLElmSetNamespaceMB(sig, QUORVANE_SEC_DSIG_URI, QUORVANE_SEC_DSIG_PREFIX));
  // Without a signer the SignedBy element is left out altogether, not written empty.
  // QuorvaneSecGetSignedByList then passes over the block while QuorvaneSecCntSign still counts
  // it.
  if (signer != nullptr) {
    STEP(QuorvaneXMLElmAddChildMB(sig, "SignedBy", &e));
    STEP(QuorvaneXMLElmSetValueMB(e, "string", &signer));
  }
  STEP(QuorvaneXMLElmAddChildMB(sig, "SignedInfo", &info));
  STEP(QuorvaneXMLElmAddChildMB(info, "CanonicalizationMethod", &e));
  STEP(addAttribute(e, "Algorithm", QUORVANE_SEC_C14N_URI));
  STEP(QuorvaneXMLElmAddChildMB(info, "SignatureMethod", &e));
  STEP(addAttribute(e, "Algorithm", dsig + signatureSuffix(type)));
  STEP(QuorvaneXMLElmAddChildMB(info, "Reference", &ref));
  STEP(addAttribute(ref, "URI", "#Body"));
  STEP(QuorvaneXMLElmAddChildMB(ref, "Transforms", &transforms));
  STEP(QuorvaneXMLElmAddChildMB(transforms, "Transform", &e));
  STEP(addAttribute(e, "Algorithm", QUORVANE_SEC_C14N_URI));
  STEP(QuorvaneXMLElmAddChildMB(ref, "DigestMethod", &e));
  STEP(addAttribute(e, "Algorithm", dsig + digestSuffix(type)));
  STEP(QuorvaneXMLElmAddChildMB(ref, "DigestValue", &e));
  STEP(setText(e, digest64));
  STEP(QuorvaneXMLElmAddChildMB(sig, "SignatureValue", &e));
  STEP(setText(e, signature64));
#undef STEP
  return QUORVANE_SUCCESS;
}

// A header block named Signature in the SOAP-SEC namespace.
int isSoapSecSignature(QuorvaneBlock block, bool* yes) {
  *yes = false;
  String name;
  int rc = QuorvaneBlockGetName(block, &name.s);
  if (rc != QUORVANE_SUCCESS) return rc;
  // The result of the compare is not looked at. Starting from 1 makes a compare that sets nothing
  // count as a different name.
  int diff = 1;
  QuorvaneStringCompareMB(name.s, "Signature", &diff);
  if (diff != 0) return QUORVANE_SUCCESS;
  QuorvaneXMLNamespace ns = nullptr;
  rc = QuorvaneBlockGetNamespace(block, &ns);
  if (rc != QUORVANE_SUCCESS) return rc;
  // The name alone does not decide: a block called Signature in another namespace leaves yes false
  // and still returns success, so callers skip it instead of failing.
  return namespaceIs(ns, QUORVANE_SEC_SOAPSEC_URI, yes);
}

// The XML-Signature Signature inside a SOAP-SEC block, or NULL.
int dsigSignature(QuorvaneBlock block, QuorvaneXMLElm* sig) {
  *sig = nullptr;
  QuorvaneXMLElm child = nullptr;
  int rc = QuorvaneBlockGetChildMB(block, "Signature", &child);
  // A missing child and a child of another namespace both end as success with sig left NULL.
  // Callers must therefore test the pointer as well as the code.
  if (rc != QUORVANE_SUCCESS || child == nullptr) return rc;
  QuorvaneXMLNamespace ns = nullptr;
  rc = QuorvaneXMLElmGetNamespace(child, &ns);
  if (rc != QUORVANE_SUCCESS) return rc;
  bool yes = false;
  rc = namespaceIs(ns, QUORVANE_SEC_DSIG_URI, &yes);
  if (rc == QUORVANE_SUCCESS && yes) *sig = child;
  return rc;
}

// Verifies one block: 0 verified, QUORVANE_SEC_ERR_VERIFY not verified or
// not a complete signature block, anything else ends the walk.
int verifyBlock(QuorvaneBlock block, const ByteArray& body, FILE* publicKey) {
  bool yes = false;
  int rc = isSoapSecSignature(block, &yes);
  if (rc != QUORVANE_SUCCESS) return rc;
  // From here on a missing part gives QUORVANE_SEC_ERR_VERIFY, which lets the walk in
  // QuorvaneSecVerifySignWithStream go on to the next block. A failing basekit call returns its
  // own code and ends that walk.
  if (!yes) return QUORVANE_SEC_ERR_VERIFY;
  QuorvaneXMLElm sig = nullptr, info = nullptr, method = nullptr, value = nullptr;
  QuorvaneXMLAttr algorithm = nullptr;
  if ((rc = dsigSignature(block, &sig)) != QUORVANE_SUCCESS) return rc;
  if (sig == nullptr) return QUORVANE_SEC_ERR_VERIFY;
  if ((rc = QuorvaneXMLElmGetChildMB(sig, "SignedInfo", &info)) != QUORVANE_SUCCESS) return rc;
  if (info == nullptr) return QUORVANE_SEC_ERR_VERIFY;
  if ((rc = QuorvaneXMLElmGetChildMB(info, "SignatureMethod", &method)) != QUORVANE_SUCCESS)
    return rc;
  if (method == nullptr) return QUORVANE_SEC_ERR_VERIFY;
  if ((rc = QuorvaneXMLElmGetAttributeMB(method, "Algorithm", &algorithm)) != QUORVANE_SUCCESS)
    return rc;
  if (algorithm == nullptr) return QUORVANE_SEC_ERR_VERIFY;
  if ((rc = QuorvaneXMLElmGetChildMB(sig, "SignatureValue", &value)) != QUORVANE_SUCCESS) return rc;
  if (value == nullptr) return QUORVANE_SEC_ERR_VERIFY;

  String method_uri;
  if ((rc = QuorvaneXMLAttrGetValueMB(algorithm, "string", &method_uri.s)) != QUORVANE_SUCCESS)
    return rc;
  // SHA-1 stays in force unless the URI equals one of the two constants, so a method URI ending in
  // rsa-unknown is checked as SHA-1. Both the return code and diff must be 0 for a match.
  int type = QUORVANE_SEC_HASH_SHA1;
  int diff = 1;
  if (QuorvaneStringCompareMB(method_uri.s, kMethodRsaMd5, &diff) == 0 && diff == 0) {
    type = QUORVANE_SEC_HASH_MD5;
  } else if (QuorvaneStringCompareMB(method_uri.s, kMethodRsaRipemd, &diff) == 0 && diff == 0) {
    type = QUORVANE_SEC_HASH_RIPEMD160;
  }

  std::string text;
  if ((rc = valueBytes(value, &text)) != QUORVANE_SUCCESS) return rc;
  // An empty SignatureValue is reported as an invalid argument, not as a failed check, so it ends
  // the walk even when a later block would verify.
  if (text.empty()) return QUORVANE_ERR_INVALID_ARG;
  Malloced signature;
  int signature_size = 0;
  rc = QuorvaneSecBase64Decode(text.c_str(), &signature_size,
                               reinterpret_cast<unsigned char**>(&signature.p));
  if (rc != QUORVANE_SUCCESS) return rc;

  // The digest is made anew for each block because the hash type comes from the block, while the
  // canonical Body is made once by the caller and shared.
  const unsigned char* data = nullptr;
  size_t size = 0;
  QuorvaneByteArrayGetBeginSizeConst(body.a, &data, &size);
  std::string digest;
  if ((rc = makeDigest(type, data, size, &digest)) != QUORVANE_SUCCESS) return rc;
  Key key;
  // The key is read from the stream again for each block that gets this far. That works because
  // reading puts the stream back where it was; otherwise a second block would find no key. Success
  // with a null key means that the stream held no public key.
  if ((rc = readPublicKey(publicKey, &key.k)) != QUORVANE_SUCCESS) return rc;
  if (key.k == nullptr) return QUORVANE_SEC_ERR_KEY;
  return rsaVerify(key.k, type, digest, static_cast<unsigned char*>(signature.p),
                   static_cast<size_t>(signature_size))
             ? QUORVANE_SUCCESS
             : QUORVANE_SEC_ERR_VERIFY;
}

// The e flag opens the file close-on-exec, so a program started by this process does not inherit
// the descriptor of a key file.
FILE* openForReading(const char* path) { return fopen(path, "rbe"); }

// Signs the envelope's body with the key read_key gives and adds the block.
int addSign(QuorvaneEnvelope envelope, int type, QuorvaneString signer,
            const std::function<int(EVP_PKEY**)>& read_key) {
  ByteArray body;
  int rc = bodyBytes(envelope, &body);
  if (rc != QUORVANE_SUCCESS) return rc;
  const unsigned char* data = nullptr;
  size_t size = 0;
  QuorvaneByteArrayGetBeginSizeConst(body.a, &data, &size);
  std::string digest;
  if ((rc = makeDigest(type, data, size, &digest)) != QUORVANE_SUCCESS) return rc;
  Key key;
  if ((rc = read_key(&key.k)) != QUORVANE_SUCCESS) return rc;
  if (key.k == nullptr) return QUORVANE_SEC_ERR_KEY;
  std::string signature, signature64, digest64;
  if ((rc = rsaSign(key.k, type, digest, &signature)) != QUORVANE_SUCCESS) return rc;
  if ((rc = base64Of(signature, &signature64)) != QUORVANE_SUCCESS) return rc;
  if ((rc = base64Of(digest, &digest64)) != QUORVANE_SUCCESS) return rc;
  // The envelope is changed last, after the digest, key, signature and base64 steps have
  // succeeded. A bad hash type or a file without a private key therefore leaves it untouched.
  return buildBlock(envelope, type, signer, digest64, signature64);
}

}  // namespace
}  // namespace seal
}  // namespace Quorvane

using namespace Quorvane::seal;

extern "C" {

int QuorvaneSecAddSignWithStream(QuorvaneEnvelope envelope, int type, FILE* privateKey,
                                 QuorvaneString signer) {
  if (envelope == nullptr || privateKey == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return addSign(envelope, type, signer,
                 [&](EVP_PKEY** key) { return readPrivateKey(privateKey, key); });
}

int QuorvaneSecAddSignWithFile(QuorvaneEnvelope envelope, int type, const char* privateKeyPath,
                               QuorvaneString signer) {
  if (envelope == nullptr || privateKeyPath == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // Opened before the Body is looked at, so a missing key file gives QUORVANE_ERR_OPEN whatever
  // the envelope holds. The handle is passed on together with the path and stays open until
  // addSign returns.
  FILE* f = openForReading(privateKeyPath);
  if (f == nullptr) return QUORVANE_ERR_OPEN;
  // The key file is decoded once per process while it stays the same file.
  int rc = addSign(envelope, type, signer,
                   [&](EVP_PKEY** key) { return readPrivateKeyFile(privateKeyPath, f, key); });
  fclose(f);
  return rc;
}

int QuorvaneSecVerifySignWithStream(QuorvaneEnvelope envelope, FILE* publicKey) {
  if (envelope == nullptr || publicKey == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // The Body is canonicalised before the header walk starts, so an envelope without a Body fails
  // with basekit's code even if it has no signature block.
  ByteArray body;
  int rc = bodyBytes(envelope, &body);
  if (rc != QUORVANE_SUCCESS) return rc;
  QuorvaneBlock block = nullptr;
  for (;;) {
    // A null block asks for the first header block, and a null result marks the end. The key is
    // read inside verifyBlock, so an envelope without a signature block gives
    // QUORVANE_SEC_ERR_VERIFY without the key being looked at.
    if ((rc = QuorvaneEnvelopeGetNextHeaderBlock(envelope, &block)) != QUORVANE_SUCCESS) {
      return rc;
    }
    if (block == nullptr) return QUORVANE_SEC_ERR_VERIFY;
    rc = verifyBlock(block, body, publicKey);
    // Success stops the walk at the first block that verifies. Only QUORVANE_SEC_ERR_VERIFY moves
    // on to the next one; a missing key or a malformed value is returned at once.
    if (rc != QUORVANE_SEC_ERR_VERIFY) return rc;
  }
}

int QuorvaneSecVerifySignWithFile(QuorvaneEnvelope envelope, const char* publicKeyPath) {
  if (envelope == nullptr || publicKeyPath == nullptr) return QUORVANE_ERR_INVALID_ARG;
  FILE* f = openForReading(publicKeyPath);
  if (f == nullptr) return QUORVANE_ERR_OPEN;
  int rc = QuorvaneSecVerifySignWithStream(envelope, f);
  fclose(f);
  return rc;
}

int QuorvaneSecCntSign(QuorvaneEnvelope envelope, int* count) {
  if (envelope == nullptr || count == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *count = 0;
  QuorvaneBlock block = nullptr;
  for (;;) {
    int rc = QuorvaneEnvelopeGetNextHeaderBlock(envelope, &block);
    if (rc != QUORVANE_SUCCESS) return rc;
    if (block == nullptr) return QUORVANE_SUCCESS;
    bool yes = false;
    if ((rc = isSoapSecSignature(block, &yes)) != QUORVANE_SUCCESS) return rc;
    // Counts by name and namespace alone, without verifying or looking inside the block. If the
    // walk fails, count keeps the number found so far.
    if (yes) ++*count;
  }
}

int QuorvaneSecGetSignedByList(QuorvaneEnvelope envelope, int max, QuorvaneString list[],
                               int* count) {
  // Cleared before the other arguments are checked, so a refused call also leaves 0 behind
  // whenever count itself is given.
  if (count != nullptr) *count = 0;
  if (envelope == nullptr || count == nullptr || max < 0 || (list == nullptr && max > 0)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  QuorvaneBlock block = nullptr;
  // The walk stops as soon as max names are stored. With max 0 it does not start, which is why a
  // null list is accepted in that case.
  while (*count < max) {
    int rc = QuorvaneEnvelopeGetNextHeaderBlock(envelope, &block);
    if (rc != QUORVANE_SUCCESS) return rc;
    if (block == nullptr) break;
    bool yes = false;
    if ((rc = isSoapSecSignature(block, &yes)) != QUORVANE_SUCCESS) return rc;
    if (!yes) continue;
    QuorvaneXMLElm sig = nullptr, signed_by = nullptr;
    if ((rc = dsigSignature(block, &sig)) != QUORVANE_SUCCESS) return rc;
    if (sig == nullptr) continue;
    if ((rc = QuorvaneXMLElmGetChildMB(sig, "SignedBy", &signed_by)) != QUORVANE_SUCCESS) {
      return rc;
    }
    // Blocks without a SignedBy take no slot, so a position in the list is not a block number:
    // signatures by alice, by nobody and by bob give two entries.
    if (signed_by == nullptr) continue;
    QuorvaneString value = nullptr;
    if ((rc = QuorvaneXMLElmGetValueMB(signed_by, "string", &value)) != QUORVANE_SUCCESS) {
      return rc;
    }
    // The new string passes to the caller here. If a later block fails, count still tells how many
    // entries were stored and need releasing.
    list[(*count)++] = value;
  }
  return QUORVANE_SUCCESS;
}

}  // extern "C"
