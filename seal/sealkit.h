#ifndef QUORVANE_SEAL_SEALKIT_H_
#define QUORVANE_SEAL_SEALKIT_H_

// sealkit: the signature library. Signs the Body of a SOAP envelope with an
// RSA private key into a SOAP-SEC header block (XML-Signature elements),
// verifies, counts and lists such signatures, and generates and reads the
// RSA key files (PKCS#1 PEM).
//
// The signed bytes are the Body as basekit's
// QuorvaneEnvelopeGetBodyCharEncodingString gives them in UTF-8: inclusive
// Canonical XML 1.0 without comments of the Body subtree, so a signature can
// be checked by any canonicaliser and `openssl dgst -verify`, and it stays
// valid when header blocks are added or the layout outside Body changes.
//
// Stream forms take stdio FILEs and leave a key stream at the position it had
// before the call. Results are 0 or one of the codes below (or basekit's,
// passed on unchanged).
//
// Thread-safety: no state between calls; calls on different envelopes and
// streams may run concurrently.

#include <stdio.h>

#include "platform/basekit/basekit.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- result codes (the shared ones come from basekit.h) --------------------
#define QUORVANE_SEC_ERR_KEY_GENERATION 0x100001
#define QUORVANE_SEC_ERR_SIGN 0x100002
#define QUORVANE_SEC_ERR_VERIFY 0x100003
#define QUORVANE_SEC_ERR_ENCRYPT 0x100004
#define QUORVANE_SEC_ERR_DECRYPT 0x100005
#define QUORVANE_SEC_ERR_NO_RECORD (-1)

// ---- hash type codes ----------------------------------------------------------
#define QUORVANE_SEC_HASH_MD5 3
#define QUORVANE_SEC_HASH_RIPEMD160 5
#define QUORVANE_SEC_HASH_SHA1 6

// ---- fixed URIs of the signature block ----------------------------------------
#define QUORVANE_SEC_SOAPSEC_URI "http://schemas.xmlsoap.org/soap/security/2000-12"
#define QUORVANE_SEC_SOAPSEC_PREFIX "SOAP-SEC"
#define QUORVANE_SEC_DSIG_URI "http://www.w3.org/2000/09/xmldsig#"
#define QUORVANE_SEC_DSIG_PREFIX "ds"
#define QUORVANE_SEC_C14N_URI "http://www.w3.org/TR/2000/CR-xml-c14n-20001026"

// ---- envelope signatures ----------------------------------------------------------
// Signs the Body (digest by `type`, RSA PKCS#1 v1.5) with the PEM RSA private
// key read from `privateKey` and appends one SOAP-SEC Signature header block;
// `signer` (may be NULL) is written as ds:SignedBy.
int QuorvaneSecAddSignWithStream(QuorvaneEnvelope envelope, int type,
                                 FILE* privateKey, QuorvaneString signer);
int QuorvaneSecAddSignWithFile(QuorvaneEnvelope envelope, int type,
                               const char* privateKeyPath, QuorvaneString signer);
// 0 when at least one signature block verifies with the PEM RSA public key
// ("BEGIN RSA PUBLIC KEY"); QUORVANE_SEC_ERR_VERIFY when none does.
int QuorvaneSecVerifySignWithStream(QuorvaneEnvelope envelope, FILE* publicKey);
int QuorvaneSecVerifySignWithFile(QuorvaneEnvelope envelope,
                                  const char* publicKeyPath);
// Number of SOAP-SEC Signature header blocks.
int QuorvaneSecCntSign(QuorvaneEnvelope envelope, int* count);
// The SignedBy values of up to `max` signature blocks, as new string objects
// in list[0..*count-1] that the caller releases with QuorvaneStringRelease.
int QuorvaneSecGetSignedByList(QuorvaneEnvelope envelope, int max,
                               QuorvaneString list[], int* count);

// ---- RSA keys ------------------------------------------------------------------------
// A 1,024-bit RSA key pair with public exponent 3, the seed mixed into the
// random generator. The private key is written as "BEGIN RSA PRIVATE KEY"
// (PKCS#1, unencrypted), the public key as "BEGIN RSA PUBLIC KEY" (PKCS#1).
int QuorvaneSecGenerateRSAKeys(const char* seed, FILE* privateKeyOut,
                               FILE* publicKeyOut);
// The file form creates the private key file with mode 0600 (it holds an
// unencrypted key); the public key file gets the usual mode.
int QuorvaneSecGenerateRSAKeysToFile(const char* seed, const char* privateKeyPath,
                                     const char* publicKeyPath);
// The DER bytes (PKCS#1 RSAPublicKey) of a PEM public key text read from the
// stream, in a buffer the caller frees with free(). The stream is read up to
// and including the END line.
int QuorvaneSecDecodeKeyFile(FILE* publicKeyPem, int* length, unsigned char** der);

// Element encryption (QuorvaneSecEnc*/QuorvaneSecDec*), certificates
// (QuorvaneSecCert*) and the certificate authority database (QuorvaneSecCA*)
// belong here too; they are declared when they are built.

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QUORVANE_SEAL_SEALKIT_H_
