#ifndef QUORVANE_SEAL_SEALKIT_H_
#define QUORVANE_SEAL_SEALKIT_H_

// sealkit: the signature library. Signs the Body of a SOAP envelope with an
// RSA private key into a SOAP-SEC header block (XML-Signature elements),
// verifies, counts and lists such signatures, generates and reads the RSA
// key files (PKCS#1 PEM), encrypts and decrypts marked Body elements, writes
// and checks its own certificates and keeps a certificate authority
// database.
//
// The signed bytes are the Body as basekit's
// QuorvaneEnvelopeGetBodyCharEncodingString gives them in UTF-8: inclusive
// Canonical XML 1.0 without comments of the Body subtree, so a signature can
// be checked by any canonicaliser and `openssl dgst -verify`, and it stays
// valid when header blocks are added or the layout outside Body changes.
//
// Stream forms take stdio FILEs and leave a key stream at the position it had
// before the call. Results are 0 or one of the codes below (or basekit's,
// passed on unchanged). A public key is read in either PEM form, "BEGIN RSA
// PUBLIC KEY" (PKCS#1, as the library writes it) or "BEGIN PUBLIC KEY"
// (as "openssl rsa -pubout" writes it); a private key as "BEGIN RSA PRIVATE
// KEY" or "BEGIN PRIVATE KEY", unencrypted. A stream that holds no key of
// the asked kind gives QUORVANE_SEC_ERR_KEY from every call that reads one.
//
// Thread-safety: no state between calls; calls on different envelopes and
// streams may run concurrently. The certificate authority database is the
// exception: see its section.

#include <stdint.h>
#include <stdio.h>

#include "basekit/basekit.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- result codes (the shared ones come from basekit.h) --------------------
#define QUORVANE_SEC_ERR_KEY_GENERATION 0x100001
#define QUORVANE_SEC_ERR_SIGN 0x100002
#define QUORVANE_SEC_ERR_VERIFY 0x100003
#define QUORVANE_SEC_ERR_ENCRYPT 0x100004
#define QUORVANE_SEC_ERR_DECRYPT 0x100005
#define QUORVANE_SEC_ERR_KEY 0x100006  // the key stream holds no RSA key of the asked kind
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
int QuorvaneSecAddSignWithStream(QuorvaneEnvelope envelope, int type, FILE* privateKey,
                                 QuorvaneString signer);
int QuorvaneSecAddSignWithFile(QuorvaneEnvelope envelope, int type, const char* privateKeyPath,
                               QuorvaneString signer);
// 0 when at least one signature block verifies with the PEM RSA public key
// ("BEGIN RSA PUBLIC KEY", PKCS#1, or "BEGIN PUBLIC KEY" as "openssl rsa
// -pubout" writes it); QUORVANE_SEC_ERR_VERIFY when none does,
// QUORVANE_SEC_ERR_KEY when the stream holds no such key.
int QuorvaneSecVerifySignWithStream(QuorvaneEnvelope envelope, FILE* publicKey);
int QuorvaneSecVerifySignWithFile(QuorvaneEnvelope envelope, const char* publicKeyPath);
// Number of SOAP-SEC Signature header blocks.
int QuorvaneSecCntSign(QuorvaneEnvelope envelope, int* count);
// The SignedBy values of up to `max` signature blocks, as new string objects
// in list[0..*count-1] that the caller releases with QuorvaneStringRelease.
int QuorvaneSecGetSignedByList(QuorvaneEnvelope envelope, int max, QuorvaneString list[],
                               int* count);

// ---- RSA keys ------------------------------------------------------------------------
// A 1,024-bit RSA key pair with public exponent 3, the seed mixed into the
// random generator. The private key is written as "BEGIN RSA PRIVATE KEY"
// (PKCS#1, unencrypted), the public key as "BEGIN RSA PUBLIC KEY" (PKCS#1).
int QuorvaneSecGenerateRSAKeys(const char* seed, FILE* privateKeyOut, FILE* publicKeyOut);
// The file form writes each file beside its path and renames it into place
// (a link at the path is replaced, never written through). A replaced file
// keeps its owner and mode, the private key file never more than 0600 (it
// holds an unencrypted key); a new public key file gets the usual mode.
int QuorvaneSecGenerateRSAKeysToFile(const char* seed, const char* privateKeyPath,
                                     const char* publicKeyPath);
// The DER bytes (PKCS#1 RSAPublicKey) of a PEM public key text read from the
// stream, in a buffer the caller frees with free(); a "BEGIN PUBLIC KEY"
// text gives the PKCS#1 bytes of its key. The stream is read up to and
// including the END line.
int QuorvaneSecDecodeKeyFile(FILE* publicKeyPem, int* length, unsigned char** der);

// ---- element encryption ----------------------------------------------------------
// The values of the marked elements are encrypted in place: a marked element
// is a direct child of a Body block that carries the attribute `encrypt` in
// QUORVANE_SEC_NAMESPACE_URI with a true boolean value
// (<m:op xmlns:sec="urn:quorvane:security:1"><m:card sec:encrypt="true">).
// The value (UTF-8) is cut into chunks of RSA_size - 12 bytes, each
// encrypted with PKCS#1 v1.5 padding into RSA_size bytes, and the blocks
// concatenated in one base64 line replace the element's content. The
// attribute stays, so decryption finds the same elements. An `encrypt`
// attribute of another namespace (or none) is ignored, wherever it stands.
// All or nothing: every marked value is converted before the first is
// stored, and on any failure the envelope is left exactly as it was.
#define QUORVANE_SEC_NAMESPACE_URI "urn:quorvane:security:1"
// Public key: PEM "BEGIN RSA PUBLIC KEY". An empty marked value is refused
// (QUORVANE_ERR_INVALID_ARG), and so is one with child elements, comments or
// processing instructions (QUORVANE_ERR_BAD_VALUE): its markup would not
// survive the round trip.
int QuorvaneSecEncWithStream(QuorvaneEnvelope envelope, FILE* publicKey);
int QuorvaneSecEncWithFile(QuorvaneEnvelope envelope, const char* publicKeyPath);
// Private key: PEM "BEGIN RSA PRIVATE KEY". The plain text ends at its first
// NUL; plain bytes that are not UTF-8 are refused by basekit (the element
// is left as it was).
int QuorvaneSecDecWithStream(QuorvaneEnvelope envelope, FILE* privateKey);
int QuorvaneSecDecWithFile(QuorvaneEnvelope envelope, const char* privateKeyPath);

// ---- certificate authority database ------------------------------------------------
// A flat file of 1,320-byte records named by the environment variable
// QUORVANE_CA_DATABASE (read by every call), sorted by owner name (unsigned
// bytes) and then serial number, with the serial-number file "<path>_sno"
// beside it. Every call opens and closes the files itself; nothing is
// locked, so callers must serialise the changing calls (register,
// invalidate, remove) across threads and processes. A database whose size is
// not a multiple of 1,320 gives QUORVANE_ERR_READ for every call. Every
// change writes a new database beside the old one and renames it into
// place (owner and mode kept, file and folder synced): a failed change
// leaves the old file whole, and a link at the path is replaced, not
// followed.
#define QUORVANE_SEC_CA_OWNER_SIZE 1024
#define QUORVANE_SEC_CA_DATE_SIZE 14
#define QUORVANE_SEC_CA_KEY_SIZE 256
#define QUORVANE_SEC_CA_RECORD_SIZE 1320
// Serial number that matches every serial of an owner in invalidation.
#define QUORVANE_SEC_CA_ANY_SERIAL 4294967295UL

typedef struct QuorvaneSecCARecord {
  uint32_t serialNo;
  unsigned char valid;                          // 1 valid, 0 invalidated
  char ownerName[QUORVANE_SEC_CA_OWNER_SIZE];   // NUL-terminated
  char startDate[QUORVANE_SEC_CA_DATE_SIZE];    // 14 zero bytes when unset
  char endDate[QUORVANE_SEC_CA_DATE_SIZE];      // no NUL
  uint16_t keyLength;                           // at most 256
  unsigned char key[QUORVANE_SEC_CA_KEY_SIZE];  // DER public key
} QuorvaneSecCARecord;

// Adds a valid record for (owner, DER key) with the next serial number; the
// end date is 14 characters compared as text. *count receives the number of
// records before this one. The serial number is taken before the record is
// checked, so a refused record still uses one up. A missing serial file
// resumes after the highest serial in the database (logged). Owner names
// with control characters (below 0x20, 0x7F) are refused.
int QuorvaneSecCARegist(const char* ownerName, const char* endDate, int keyLength,
                        const unsigned char* key, int* count);
// Indexes (0-based file positions) of the owner's valid records in file
// order, in a malloc'ed array the caller frees with free(); NULL and 0 when
// there is none.
int QuorvaneSecCASearchRecords(const char* ownerName, int* count, int** indexes);
// A copy of the record at `index`, released with QuorvaneSecCAFreeRecord.
int QuorvaneSecCAGetRecord(int index, QuorvaneSecCARecord** record);
// A copy of the owner's valid record with the latest end date (the earliest
// in file order among equal ones); -1 when the owner has no valid record.
int QuorvaneSecCASearchOneRecord(const char* ownerName, QuorvaneSecCARecord** record);
int QuorvaneSecCAFreeRecord(QuorvaneSecCARecord* record);  // NULL accepted
// Clears the valid flag of (owner, serial); QUORVANE_SEC_CA_ANY_SERIAL
// takes the owner's first record. -1 when nothing matches.
int QuorvaneSecCAInvalidate(const char* ownerName, unsigned long serial);
// Deletes every record with the serial number; -1 (file untouched) when
// none has it.
int QuorvaneSecCARemoveRecord(unsigned long serial);
// "***Count = N***" and one line per record: "%010lu", " " or "*" for an
// invalidated record, "[owner] ", the end date. Control bytes of the
// stored owner name and end date are printed as "\xNN".
int QuorvaneSecCABrowse(FILE* out);
int QuorvaneSecCABrowseRec(const QuorvaneSecCARecord* record, FILE* out);

// ---- certificates ------------------------------------------------------------------
// Binary format, integers big-endian: version 00 00 00 01; publisher name
// length (2, NUL included) and name; hash type (1); signature length (2) and
// signature; serial number (4); owner name length (2) and name; start date
// (14); end date (14); key length (2) and DER key. The signature (RSA
// PKCS#1 v1.5 by the authority's private key, hash type as for envelopes)
// covers the file without the hash type and signature fields.
typedef struct QuorvaneSecCert {
  unsigned char version[4];
  char* publisherName;  // NUL-terminated
  int hashType;
  int signatureLength;
  unsigned char* signature;
  uint32_t serialNo;
  char* ownerName;  // NUL-terminated
  char startDate[QUORVANE_SEC_CA_DATE_SIZE];
  char endDate[QUORVANE_SEC_CA_DATE_SIZE];  // no NUL
  int keyLength;
  unsigned char* key;
} QuorvaneSecCert;

// Writes the certificate of a database record, signed with the authority's
// PEM private key. Names longer than 65,534 bytes or a record whose owner
// name is not NUL-terminated or whose key length is above 256 are refused.
// The file form makes the whole certificate first and then renames it into
// place, so a failed creation keeps the old file.
int QuorvaneSecCertCreateWithStream(const char* publisherName, FILE* authorityPrivateKey,
                                    int hashType, const QuorvaneSecCARecord* record,
                                    FILE* certificateOut);
int QuorvaneSecCertCreateWithFile(const char* publisherName, const char* authorityPrivateKeyPath,
                                  int hashType, const QuorvaneSecCARecord* record,
                                  const char* certificatePath);
// Parses a certificate; data shorter than its length fields say give
// QUORVANE_ERR_READ. Released with QuorvaneSecCertFree.
int QuorvaneSecCertLoadFromMem(int size, const unsigned char* data, QuorvaneSecCert** certificate);
int QuorvaneSecCertLoad(const char* path, QuorvaneSecCert** certificate);
int QuorvaneSecCertFree(QuorvaneSecCert* certificate);  // NULL accepted
// 0 when the certificate read from the stream is signed by the authority's
// PEM public key ("BEGIN RSA PUBLIC KEY"); the stream is left where it was.
int QuorvaneSecCertVerifyWithStream(FILE* certificate, FILE* authorityPublicKey);
int QuorvaneSecCertVerifyWithFile(const char* certificatePath, const char* authorityPublicKeyPath);
// Pointers into the certificate (valid while it lives).
int QuorvaneSecCertGetPublisherName(QuorvaneSecCert* certificate, char** name);
int QuorvaneSecCertGetOwnerName(QuorvaneSecCert* certificate, char** name);
int QuorvaneSecCertGetSerialNo(QuorvaneSecCert* certificate, unsigned long* serial);
// The 14 end-date characters (not NUL-terminated).
int QuorvaneSecCertGetEndDate(QuorvaneSecCert* certificate, char** date);
// Writes the certificate's key as a PEM "RSA PUBLIC KEY" file (64-character
// lines), replaced by rename as the key files are.
int QuorvaneSecCertGetPubKey(QuorvaneSecCert* certificate, const char* path);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QUORVANE_SEAL_SEALKIT_H_
