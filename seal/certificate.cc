// Certificates: a binary record of owner, key, serial number and dates,
// signed by the authority's RSA key.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/file_util.h"
#include "seal/handles.h"
#include "seal/rsa_crypt.h"
#include "seal/rsa_keys.h"
#include "seal/seal_util.h"
#include "seal/sealkit.h"

namespace Quorvane {
namespace seal {
namespace {

// Big-endian 1, the first four bytes of each certificate made here and part of what is signed.
const unsigned char kVersion[4] = {0, 0, 0, 1};
// So 65535 bytes at most per field. For the two names this includes their NUL.
constexpr size_t kMaxField = 0xFFFF;  // a 2-byte length field
// The longest certificate the length fields allow; bytes past it are never
// part of one.
constexpr size_t kMaxCertificate = 4 + 2 + kMaxField + 1 + 2 + kMaxField + 4 + 2 + kMaxField +
                                   2 * QUORVANE_SEC_CA_DATE_SIZE + 2 + kMaxField;

// Keeps only the low 16 bits, so callers check against kMaxField first. 300 is 0x012C and is
// written as 01 2C.
void appendBe16(std::string* out, size_t v) {
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
  out->push_back(static_cast<char>(v & 0xFF));
}
void appendBe32(std::string* out, uint32_t v) {
  // Highest byte first. The counter must be signed, as the loop ends when it reaches -8.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out->push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

// Reads the fields of a certificate in file order from some source.
// Source::take(n, out) appends n bytes to out or fails.
template <typename Source>
class FieldReader {
 public:
  // The source is borrowed, not owned, and must outlive the reader.
  explicit FieldReader(Source* source) : source_(source) {}

  bool bytes(size_t n, std::string* out) {
    // take() appends, so a string used for several fields has to be emptied first.
    out->clear();
    return source_->take(n, out);
  }
  bool be16(size_t* v) {
    // The bytes go through unsigned char because a plain char above 0x7F may be negative and would
    // spoil the sum. 01 2C gives 1 * 256 + 44 = 300.
    std::string b;
    if (!bytes(2, &b)) return false;
    *v = (size_t{static_cast<unsigned char>(b[0])} << 8) | static_cast<unsigned char>(b[1]);
    return true;
  }
  bool be32(uint32_t* v) {
    std::string b;
    if (!bytes(4, &b)) return false;
    *v = 0;
    // Each step moves the earlier bytes up by eight bits: 00 00 01 02 gives 258.
    for (unsigned char c : b) *v = (*v << 8) | c;
    return true;
  }

 private:
  Source* source_;
};

// The fields of a certificate as read; `signed_part` is the file without
// hash type and signature.
struct Fields {
  std::string version, publisher, signature, owner, start, end, key;
  int hash_type = 0;
  uint32_t serial = 0;
  // Rebuilt while reading, with the length fields put back in, so that it equals the bytes that
  // were hashed at creation.
  std::string signed_part;
};

// The order here must match head + tail in QuorvaneSecCertCreateWithStream byte for byte, or good
// certificates stop verifying. On false, f holds only what was read up to that point, and the
// callers discard it. Bytes after the key field are not looked at.
template <typename Source>
bool readFields(Source* source, Fields* f) {
  FieldReader<Source> r(source);
  size_t n = 0;
  std::string b;
  if (!r.bytes(4, &f->version) || !r.be16(&n) || !r.bytes(n, &f->publisher)) return false;
  f->signed_part = f->version;
  // n is reused for each length, so it has to be appended before the next be16() overwrites it.
  appendBe16(&f->signed_part, n);
  f->signed_part += f->publisher;
  if (!r.bytes(1, &b)) return false;
  f->hash_type = static_cast<unsigned char>(b[0]);
  // Hash type and signature stay out of signed_part, since a signature cannot cover itself.
  if (!r.be16(&n) || !r.bytes(n, &f->signature)) return false;
  if (!r.be32(&f->serial)) return false;
  appendBe32(&f->signed_part, f->serial);
  if (!r.be16(&n) || !r.bytes(n, &f->owner)) return false;
  appendBe16(&f->signed_part, n);
  f->signed_part += f->owner;
  if (!r.bytes(QUORVANE_SEC_CA_DATE_SIZE, &f->start) ||
      !r.bytes(QUORVANE_SEC_CA_DATE_SIZE, &f->end) || !r.be16(&n) || !r.bytes(n, &f->key)) {
    return false;
  }
  f->signed_part += f->start;
  f->signed_part += f->end;
  appendBe16(&f->signed_part, n);
  f->signed_part += f->key;
  return true;
}

struct MemorySource {
  const unsigned char* data;
  size_t size;
  size_t at = 0;
  bool take(size_t n, std::string* out) {
    // at never passes size, so the subtraction cannot wrap around.
    if (n > size - at) return false;  // runs past the end of the data
    out->append(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return true;
  }
};

// Reads from the stream's current position and leaves it just after the last byte taken. The
// output grows only by bytes that really arrived, at most 4096 at a time, so a field of 65535
// bytes takes 16 reads.
struct StreamSource {
  FILE* f;
  bool take(size_t n, std::string* out) {
    char buf[4096];
    while (n > 0) {
      size_t want = n < sizeof buf ? n : sizeof buf;
      size_t got = fread(buf, 1, want, f);
      out->append(buf, got);
      // End of file and a read error are not told apart; the bytes that did arrive have already
      // been appended.
      if (got != want) return false;
      n -= got;
    }
    return true;
  }
};

// A malloc'ed, NUL-terminated copy of the bytes.
char* copyText(const std::string& s) {
  // The extra byte means an empty string still gets a real allocation, so null can only mean out
  // of memory. NULs inside the data are copied along.
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (p == nullptr) return nullptr;
  memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// Success means the stream accepted the bytes, which may still sit in its buffer; the fflush() at
// the end of QuorvaneSecCertCreateWithStream brings out a late error.
int writeAll(FILE* out, const std::string& data) {
  return fwrite(data.data(), 1, data.size(), out) == data.size() ? QUORVANE_SUCCESS
                                                                 : QUORVANE_ERR_WRITE;
}

// Puts `text` in the place of the file at `path` by rename (see
// platform::FileReplacement): never written through a link, never half done.
int replaced(const char* path, const std::string& text) {
  // There is no default label, so a compiler can warn when a new result is added. kWriteFailed
  // leaves the switch for the return below it.
  switch (platform::replaceFile(path, text, 0666)) {
    case platform::ReplaceResult::kReplaced:
      return QUORVANE_SUCCESS;
    case platform::ReplaceResult::kCreateFailed:
      return QUORVANE_ERR_OPEN;
    case platform::ReplaceResult::kWriteFailed:
      break;
  }
  return QUORVANE_ERR_WRITE;
}

}  // namespace
}  // namespace seal
}  // namespace Quorvane

using namespace Quorvane::seal;

extern "C" {

// Signs head + tail but writes the hash type and signature between them, which is why the two
// parts are built separately. Nothing is written until the signature is ready, so failures before
// that leave the output stream untouched; a failed write can leave part of a certificate in it.
int QuorvaneSecCertCreateWithStream(const char* publisherName, FILE* authorityPrivateKey,
                                    int hashType, const QuorvaneSecCARecord* record,
                                    FILE* certificateOut) {
  if (publisherName == nullptr || authorityPrivateKey == nullptr || record == nullptr ||
      certificateOut == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // strnlen stops at the end of the field, so a name without a NUL is refused instead of being
  // read past its array.
  const size_t owner_length = strnlen(record->ownerName, QUORVANE_SEC_CA_OWNER_SIZE);
  if (owner_length == QUORVANE_SEC_CA_OWNER_SIZE) return QUORVANE_ERR_INVALID_ARG;
  const size_t publisher_length = strlen(publisherName);
  // The stored length counts the NUL, which makes 65534 characters the longest publisher name. A
  // key length above the array size would make the append below read beyond the record.
  if (publisher_length + 1 > kMaxField || record->keyLength > QUORVANE_SEC_CA_KEY_SIZE) {
    return QUORVANE_ERR_OUT_OF_RANGE;
  }
  // Head: version and publisher; tail: serial number through key.
  std::string head(reinterpret_cast<const char*>(kVersion), sizeof kVersion);
  appendBe16(&head, publisher_length + 1);
  head.append(publisherName, publisher_length + 1);
  std::string tail;
  appendBe32(&tail, record->serialNo);
  appendBe16(&tail, owner_length + 1);
  tail.append(record->ownerName, owner_length + 1);
  tail.append(record->startDate, QUORVANE_SEC_CA_DATE_SIZE);
  tail.append(record->endDate, QUORVANE_SEC_CA_DATE_SIZE);
  appendBe16(&tail, record->keyLength);
  tail.append(reinterpret_cast<const char*>(record->key), record->keyLength);

  const std::string signed_part = head + tail;
  std::string digest;
  // The digest comes before the key is read, so an unsupported hash type is reported without
  // consuming the key stream.
  int rc = makeDigest(hashType, reinterpret_cast<const unsigned char*>(signed_part.data()),
                      signed_part.size(), &digest);
  if (rc != QUORVANE_SUCCESS) return rc;
  Key key;
  if ((rc = readPrivateKey(authorityPrivateKey, &key.k)) != QUORVANE_SUCCESS) return rc;
  // A read that reports success can still leave no key, and that case has its own error code.
  if (key.k == nullptr) return QUORVANE_SEC_ERR_KEY;
  std::string signature;
  if ((rc = rsaSign(key.k, hashType, digest, &signature)) != QUORVANE_SUCCESS) return rc;
  if (signature.size() > kMaxField) return QUORVANE_SEC_ERR_SIGN;

  std::string middle(1, static_cast<char>(hashType & 0xFF));
  // The 128-byte signature of a 1024-bit key gives the length bytes 00 80.
  appendBe16(&middle, signature.size());
  middle += signature;
  if ((rc = writeAll(certificateOut, head)) != QUORVANE_SUCCESS ||
      (rc = writeAll(certificateOut, middle)) != QUORVANE_SUCCESS ||
      (rc = writeAll(certificateOut, tail)) != QUORVANE_SUCCESS) {
    return rc;
  }
  // Without the flush, an error such as a full disk could go unnoticed until the caller closes the
  // stream.
  return fflush(certificateOut) == 0 ? QUORVANE_SUCCESS : QUORVANE_ERR_WRITE;
}

int QuorvaneSecCertCreateWithFile(const char* publisherName, const char* authorityPrivateKeyPath,
                                  int hashType, const QuorvaneSecCARecord* record,
                                  const char* certificatePath) {
  if (publisherName == nullptr || authorityPrivateKeyPath == nullptr || record == nullptr ||
      certificatePath == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  FILE* key = fopen(authorityPrivateKeyPath, "rbe");
  if (key == nullptr) return QUORVANE_ERR_OPEN;
  // Made whole in memory first: a failed re-issue keeps the old certificate.
  MemoryStream out;
  // The memory stream offers a FILE*, so the same code serves both this function and callers with
  // their own stream.
  int rc = out.open()
               ? QuorvaneSecCertCreateWithStream(publisherName, key, hashType, record, out.file())
               : QUORVANE_ERR_NO_MEMORY;
  // Reached on success and failure alike, so the key file never stays open.
  fclose(key);
  std::string certificate;
  if (rc == QUORVANE_SUCCESS && !out.take(&certificate)) rc = QUORVANE_ERR_WRITE;
  if (rc != QUORVANE_SUCCESS) return rc;
  // The only step that touches the destination path.
  return replaced(certificatePath, certificate);
}

// Parses one certificate from the start of the data and ignores what follows it. On success the
// caller owns the result and releases it with QuorvaneSecCertFree.
int QuorvaneSecCertLoadFromMem(int size, const unsigned char* data, QuorvaneSecCert** certificate) {
  // Reset even before the arguments are checked, so a failed call never leaves an old pointer for
  // the caller to use or free.
  if (certificate != nullptr) *certificate = nullptr;
  if (data == nullptr || certificate == nullptr || size < 0) return QUORVANE_ERR_INVALID_ARG;
  MemorySource source{data, static_cast<size_t>(size)};
  Fields f;
  if (!readFields(&source, &f)) return QUORVANE_ERR_READ;
  // Zeroed memory makes the four pointers null from the start, so QuorvaneSecCertFree can clean up
  // a partly filled certificate.
  QuorvaneSecCert* c = static_cast<QuorvaneSecCert*>(calloc(1, sizeof(QuorvaneSecCert)));
  if (c == nullptr) return QUORVANE_ERR_NO_MEMORY;
  memcpy(c->version, f.version.data(), sizeof c->version);
  c->hashType = f.hash_type;
  // The length came from a 2-byte field, so the cast to int always fits.
  c->signatureLength = static_cast<int>(f.signature.size());
  c->serialNo = f.serial;
  // The dates have a fixed length and get no NUL, so they must be read by size and not as C
  // strings.
  memcpy(c->startDate, f.start.data(), QUORVANE_SEC_CA_DATE_SIZE);
  memcpy(c->endDate, f.end.data(), QUORVANE_SEC_CA_DATE_SIZE);
  c->keyLength = static_cast<int>(f.key.size());
  // Binary buffers get a spare NUL too, so that none is of size 0.
  c->publisherName = copyText(f.publisher);
  c->ownerName = copyText(f.owner);
  c->signature = reinterpret_cast<unsigned char*>(copyText(f.signature));
  c->key = reinterpret_cast<unsigned char*>(copyText(f.key));
  // One check after all four copies is enough, because freeing a null pointer does nothing.
  if (c->publisherName == nullptr || c->ownerName == nullptr || c->signature == nullptr ||
      c->key == nullptr) {
    QuorvaneSecCertFree(c);
    return QUORVANE_ERR_NO_MEMORY;
  }
  *certificate = c;
  return QUORVANE_SUCCESS;
}

int QuorvaneSecCertLoad(const char* path, QuorvaneSecCert** certificate) {
  if (certificate != nullptr) *certificate = nullptr;
  if (path == nullptr || certificate == nullptr) return QUORVANE_ERR_INVALID_ARG;
  FILE* f = fopen(path, "rbe");
  if (f == nullptr) return QUORVANE_ERR_OPEN;
  // Stands for every path that does not reach the parser: a failed seek, an empty file or a short
  // read.
  int rc = QUORVANE_ERR_READ;
  // The size is 0 for an empty file and -1 when seeking or ftell fails; both fail the test below.
  long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
  if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
    // With 14-byte dates the cap is 262185 bytes. It bounds the buffer for a huge file and keeps
    // the cast to int below in range.
    const size_t want =
        static_cast<size_t>(size) < kMaxCertificate ? static_cast<size_t>(size) : kMaxCertificate;
    std::string data(want, '\0');
    if (fread(&data[0], 1, want, f) == want) {
      rc = QuorvaneSecCertLoadFromMem(
          static_cast<int>(want), reinterpret_cast<const unsigned char*>(data.data()), certificate);
    }
  }
  fclose(f);
  return rc;
}

// Accepts null, so callers can free without checking. The buffers go before the struct that holds
// their addresses.
int QuorvaneSecCertFree(QuorvaneSecCert* certificate) {
  if (certificate == nullptr) return QUORVANE_SUCCESS;
  free(certificate->publisherName);
  free(certificate->ownerName);
  free(certificate->signature);
  free(certificate->key);
  free(certificate);
  return QUORVANE_SUCCESS;
}

// Checks the certificate that starts at the stream's current position and puts the stream back
// there whether or not it could be read.
int QuorvaneSecCertVerifyWithStream(FILE* certificate, FILE* authorityPublicKey) {
  if (certificate == nullptr || authorityPublicKey == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // A stream that cannot report a position, such as a pipe, is refused here before anything is
  // consumed.
  long pos = ftell(certificate);
  if (pos < 0) return QUORVANE_ERR_READ;
  StreamSource source{certificate};
  Fields f;
  // The result is kept instead of returning at once, so the position is restored after a short
  // read too.
  bool read = readFields(&source, &f);
  // A short read leaves the end-of-file or error flag set, and fseek alone clears only the first
  // of them.
  clearerr(certificate);
  if (fseek(certificate, pos, SEEK_SET) != 0 || !read) return QUORVANE_ERR_READ;
  std::string digest;
  // The hash type comes from the certificate itself. An unsupported one ends the call here, before
  // the public key is read.
  int rc = makeDigest(f.hash_type, reinterpret_cast<const unsigned char*>(f.signed_part.data()),
                      f.signed_part.size(), &digest);
  if (rc != QUORVANE_SUCCESS) return rc;
  Key key;
  if ((rc = readPublicKey(authorityPublicKey, &key.k)) != QUORVANE_SUCCESS) return rc;
  if (key.k == nullptr) return QUORVANE_SEC_ERR_KEY;
  return rsaVerify(key.k, f.hash_type, digest,
                   reinterpret_cast<const unsigned char*>(f.signature.data()), f.signature.size())
             ? QUORVANE_SUCCESS
             : QUORVANE_SEC_ERR_VERIFY;
}

int QuorvaneSecCertVerifyWithFile(const char* certificatePath, const char* authorityPublicKeyPath) {
  if (certificatePath == nullptr || authorityPublicKeyPath == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  FILE* cert = fopen(certificatePath, "rbe");
  if (cert == nullptr) return QUORVANE_ERR_OPEN;
  FILE* key = fopen(authorityPublicKeyPath, "rbe");
  if (key == nullptr) {
    // The second open failed, so the first file has to be closed by hand.
    fclose(cert);
    return QUORVANE_ERR_OPEN;
  }
  int rc = QuorvaneSecCertVerifyWithStream(cert, key);
  fclose(key);
  fclose(cert);
  return rc;
}

// Like the other getters that give a char*, this hands out a pointer into the certificate, not a
// copy. The caller must not free it, and it is valid only until QuorvaneSecCertFree.
int QuorvaneSecCertGetPublisherName(QuorvaneSecCert* certificate, char** name) {
  if (certificate == nullptr || name == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *name = certificate->publisherName;
  return QUORVANE_SUCCESS;
}

int QuorvaneSecCertGetOwnerName(QuorvaneSecCert* certificate, char** name) {
  if (certificate == nullptr || name == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *name = certificate->ownerName;
  return QUORVANE_SUCCESS;
}

int QuorvaneSecCertGetSerialNo(QuorvaneSecCert* certificate, unsigned long* serial) {
  if (certificate == nullptr || serial == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *serial = certificate->serialNo;
  return QUORVANE_SUCCESS;
}

// The result is QUORVANE_SEC_CA_DATE_SIZE characters to be read by length, as loading adds no NUL.
int QuorvaneSecCertGetEndDate(QuorvaneSecCert* certificate, char** date) {
  if (certificate == nullptr || date == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *date = certificate->endDate;
  return QUORVANE_SUCCESS;
}

int QuorvaneSecCertGetPubKey(QuorvaneSecCert* certificate, const char* path) {
  if (certificate == nullptr || path == nullptr || certificate->key == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // The fields are open to callers, so the length is checked again here; a negative one would
  // become a huge size_t below.
  if (certificate->keyLength <= 0) return QUORVANE_ERR_INVALID_ARG;
  // Encoded before the file is created, so a key that cannot be written
  // leaves no half-written key file behind.
  std::string text;
  int rc = base64Of(std::string(reinterpret_cast<const char*>(certificate->key),
                                static_cast<size_t>(certificate->keyLength)),
                    &text);
  if (rc != QUORVANE_SUCCESS) return rc;
  std::string pem = "-----BEGIN RSA PUBLIC KEY-----\n";
  // append() stops at the end of the text, so 188 characters give lines of 64, 64 and 60. An exact
  // multiple of 64 adds no empty line.
  for (size_t at = 0; at < text.size(); at += 64) {
    pem.append(text, at, 64);
    pem += '\n';
  }
  pem += "-----END RSA PUBLIC KEY-----\n";
  return replaced(path, pem);
}

}  // extern "C"
