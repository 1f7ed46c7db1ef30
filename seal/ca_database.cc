// The certificate authority database: a sorted flat file of fixed-size
// records and a text file holding the next serial number.

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file_util.h"
#include "platform/log.h"
#include "seal/sealkit.h"

namespace Quorvane {
namespace seal {
namespace {

constexpr size_t kRecordSize = QUORVANE_SEC_CA_RECORD_SIZE;
constexpr size_t kOwnerAt = 8;
constexpr size_t kStartAt = 1032;
constexpr size_t kEndAt = 1046;
constexpr size_t kKeyLengthAt = 1062;
constexpr size_t kKeyAt = 1064;
constexpr uint32_t kAnySerial = 0xFFFFFFFFu;

typedef unsigned char RawRecord[kRecordSize];

uint32_t getBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void putBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t serialOf(const RawRecord raw) { return getBe32(raw); }
bool validOf(const RawRecord raw) { return raw[7] != 0; }

// Owner names compare as unsigned bytes up to the NUL; a stored name is
// never read past its 1,024 bytes.
int compareOwner(const char* owner, const RawRecord raw) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(owner);
  const unsigned char* b = raw + kOwnerAt;
  for (size_t i = 0; i < QUORVANE_SEC_CA_OWNER_SIZE; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

int compareOwnerSerial(const char* owner, uint32_t serial, bool any_serial, const RawRecord raw) {
  int c = compareOwner(owner, raw);
  if (c != 0 || (any_serial && serial == kAnySerial)) return c;
  uint32_t other = serialOf(raw);
  return serial < other ? -1 : serial > other ? 1 : 0;
}

void decode(const RawRecord raw, QuorvaneSecCARecord* record) {
  memset(record, 0, sizeof *record);
  record->serialNo = serialOf(raw);
  record->valid = raw[7];
  memcpy(record->ownerName, raw + kOwnerAt, QUORVANE_SEC_CA_OWNER_SIZE);
  record->ownerName[QUORVANE_SEC_CA_OWNER_SIZE - 1] = '\0';
  memcpy(record->startDate, raw + kStartAt, QUORVANE_SEC_CA_DATE_SIZE);
  memcpy(record->endDate, raw + kEndAt, QUORVANE_SEC_CA_DATE_SIZE);
  record->keyLength = static_cast<uint16_t>((raw[kKeyLengthAt] << 8) | raw[kKeyLengthAt + 1]);
  memcpy(record->key, raw + kKeyAt, QUORVANE_SEC_CA_KEY_SIZE);
}

bool ownerNameOk(const char* owner) {
  return owner != nullptr &&
         strnlen(owner, QUORVANE_SEC_CA_OWNER_SIZE) < QUORVANE_SEC_CA_OWNER_SIZE;
}

// A control character in a name would let it forge lines of the listing.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool hasControl(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (isControl(static_cast<unsigned char>(*p))) return true;
  }
  return false;
}

// One open database file: record count, reads by index and searches.
class CaFile {
 public:
  CaFile() = default;
  CaFile(const CaFile&) = delete;
  CaFile& operator=(const CaFile&) = delete;
  ~CaFile() {
    if (f_ != nullptr) fclose(f_);
  }

  // Opens the database for update (created empty when missing, never
  // through a dangling link), or for reading only. The update mode only
  // asks for write permission: changes never write to this file but
  // replace it (copyInto).
  int open(bool read_only) {
    const char* path = getenv("QUORVANE_CA_DATABASE");
    if (path == nullptr) return QUORVANE_ERR_OPEN;
    path_ = path;
    f_ = fopen(path, read_only ? "rbe" : "r+be");
    if (f_ == nullptr && !read_only && errno == ENOENT) {
      platform::UniqueFd fd = platform::openFile(path, platform::OpenMode::kReadWriteNew, 0666);
      if (fd.valid() && (f_ = fdopen(fd.get(), "w+b")) != nullptr) fd.release();
    }
    if (f_ == nullptr) return QUORVANE_ERR_OPEN;
    if (fseeko(f_, 0, SEEK_END) != 0) return QUORVANE_ERR_READ;
    off_t size = ftello(f_);
    if (size < 0 || static_cast<unsigned long long>(size) % kRecordSize != 0) {
      return QUORVANE_ERR_READ;
    }
    unsigned long long count = static_cast<unsigned long long>(size) / kRecordSize;
    if (count > static_cast<unsigned long long>(INT_MAX)) return QUORVANE_ERR_OUT_OF_RANGE;
    count_ = static_cast<long>(count);
    return QUORVANE_SUCCESS;
  }

  long count() const { return count_; }
  const std::string& path() const { return path_; }

  int read(long index, RawRecord raw) {
    if (fseeko(f_, static_cast<off_t>(index) * static_cast<off_t>(kRecordSize), SEEK_SET) != 0 ||
        fread(raw, 1, kRecordSize, f_) != kRecordSize) {
      return QUORVANE_ERR_READ;
    }
    return QUORVANE_SUCCESS;
  }

  // Binary search with `compare(raw)` (<0: the wanted record sorts before
  // raw). On a match *found is true and *at is its index; otherwise *at is
  // the position where it would be inserted.
  template <typename Compare>
  int search(Compare compare, bool* found, long* at) {
    *found = false;
    long low = 0, high = count_ - 1;
    RawRecord raw;
    while (low <= high) {
      long mid = low + (high - low) / 2;
      int rc = read(mid, raw);
      if (rc != QUORVANE_SUCCESS) return rc;
      int c = compare(raw);
      if (c == 0) {
        *found = true;
        *at = mid;
        return QUORVANE_SUCCESS;
      }
      if (c < 0) {
        high = mid - 1;
      } else {
        low = mid + 1;
      }
    }
    *at = low;
    return QUORVANE_SUCCESS;
  }

  // Steps back from a record of `owner` to the owner's first record.
  int firstOfOwner(const char* owner, long* at) {
    RawRecord raw;
    while (*at > 0) {
      int rc = read(*at - 1, raw);
      if (rc != QUORVANE_SUCCESS) return rc;
      if (compareOwner(owner, raw) != 0) break;
      --*at;
    }
    return QUORVANE_SUCCESS;
  }

 private:
  FILE* f_ = nullptr;
  std::string path_;
  long count_ = 0;
};

// The serial number after the highest one in the database (0 when empty).
int nextAfterHighest(CaFile* db, unsigned long long* next) {
  *next = 0;
  RawRecord raw;
  for (long i = 0; i < db->count(); ++i) {
    int rc = db->read(i, raw);
    if (rc != QUORVANE_SUCCESS) return rc;
    if (serialOf(raw) + 1ULL > *next) *next = serialOf(raw) + 1ULL;
  }
  return QUORVANE_SUCCESS;
}

// Takes the next serial number from "<database>_sno" and advances the file.
// A lost serial file resumes after the highest serial in the database, so
// that no number is handed out twice.
int takeSerial(CaFile* db, uint32_t* serial) {
  const std::string path = db->path() + "_sno";
  FILE* f = fopen(path.c_str(), "r+e");
  if (f == nullptr) {
    unsigned long long next = 0;
    int rc = nextAfterHighest(db, &next);
    if (rc != QUORVANE_SUCCESS) return rc;
    if (next >= kAnySerial) return QUORVANE_ERR_OUT_OF_RANGE;
    if (next > 0) {
      platform::errLine("** W **: serial file " + path + " missing: resuming at " +
                        std::to_string(next) + ", after the highest serial in " + db->path());
    }
    f = fopen(path.c_str(), "we");
    if (f == nullptr) return QUORVANE_ERR_OPEN;
    bool ok = fprintf(f, "%llu", next + 1) > 0;
    ok = fclose(f) == 0 && ok;
    if (!ok) return QUORVANE_ERR_WRITE;
    *serial = static_cast<uint32_t>(next);
    return QUORVANE_SUCCESS;
  }
  char text[32] = {0};
  size_t n = fread(text, 1, sizeof text - 1, f);
  text[n] = '\0';
  unsigned long long value = 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > kAnySerial) break;
  }
  // The last number would be the wildcard of invalidation, and anything
  // larger would wrap into serials already handed out.
  if (value >= kAnySerial) {
    fclose(f);
    return QUORVANE_ERR_OUT_OF_RANGE;
  }
  char next[16];
  int len = snprintf(next, sizeof next, "%llu", value + 1);
  bool ok = fseek(f, 0, SEEK_SET) == 0 &&
            fwrite(next, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len) &&
            fflush(f) == 0 && platform::truncateFile(fileno(f), len);
  ok = fclose(f) == 0 && ok;
  if (!ok) return QUORVANE_ERR_WRITE;
  *serial = static_cast<uint32_t>(value);
  return QUORVANE_SUCCESS;
}

// Writes the new content of the database into `out` (created here) from
// the old records: `put(index, raw, &text)` appends what the new file holds
// for record `index`. The caller commits `out` when the new content is
// wanted; a failure leaves the database as it was.
template <typename Put>
int copyInto(CaFile* db, platform::FileReplacement* out, Put put) {
  if (!out->create(0666)) return QUORVANE_ERR_OPEN;
  constexpr size_t kBatch = 64 * kRecordSize;
  std::string text;
  RawRecord raw;
  for (long i = 0; i < db->count(); ++i) {
    int rc = db->read(i, raw);
    if (rc != QUORVANE_SUCCESS) return rc;
    put(i, raw, &text);
    if (text.size() >= kBatch) {
      if (!platform::writeAll(out->fd(), text)) return QUORVANE_ERR_WRITE;
      text.clear();
    }
  }
  return platform::writeAll(out->fd(), text) ? QUORVANE_SUCCESS : QUORVANE_ERR_WRITE;
}

void appendRecord(const RawRecord raw, std::string* text) {
  text->append(reinterpret_cast<const char*>(raw), kRecordSize);
}

// The owner's records: the indexes of the valid ones.
int ownerRecords(CaFile* db, const char* owner, std::vector<long>* valid) {
  bool found = false;
  long at = 0;
  int rc =
      db->search([owner](const RawRecord raw) { return compareOwner(owner, raw); }, &found, &at);
  if (rc != QUORVANE_SUCCESS || !found) return rc;
  if ((rc = db->firstOfOwner(owner, &at)) != QUORVANE_SUCCESS) return rc;
  RawRecord raw;
  for (; at < db->count(); ++at) {
    if ((rc = db->read(at, raw)) != QUORVANE_SUCCESS) return rc;
    if (compareOwner(owner, raw) != 0) break;
    if (validOf(raw)) valid->push_back(at);
  }
  return QUORVANE_SUCCESS;
}

int newRecord(const RawRecord raw, QuorvaneSecCARecord** record) {
  QuorvaneSecCARecord* r =
      static_cast<QuorvaneSecCARecord*>(calloc(1, sizeof(QuorvaneSecCARecord)));
  if (r == nullptr) return QUORVANE_ERR_NO_MEMORY;
  decode(raw, r);
  // A stored length beyond the key field would send callers past its end.
  if (r->keyLength > QUORVANE_SEC_CA_KEY_SIZE) {
    free(r);
    return QUORVANE_ERR_READ;
  }
  *record = r;
  return QUORVANE_SUCCESS;
}

// Control bytes of a stored text as "\xNN": one record is one line, whatever
// an older database or a crafted file holds.
std::string printable(const char* text, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (isControl(c)) {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int printLine(FILE* out, unsigned long serial, bool valid, const char* owner, const char* endDate) {
  const std::string name = printable(owner, QUORVANE_SEC_CA_OWNER_SIZE);
  const std::string end = printable(endDate, QUORVANE_SEC_CA_DATE_SIZE);
  int n = fprintf(out, "%010lu%c[%s] %s\n", serial, valid ? ' ' : '*', name.c_str(), end.c_str());
  return n < 0 ? QUORVANE_ERR_WRITE : QUORVANE_SUCCESS;
}

}  // namespace
}  // namespace seal
}  // namespace Quorvane

using namespace Quorvane::seal;
using Quorvane::platform::FileReplacement;

extern "C" {

int QuorvaneSecCARegist(const char* ownerName, const char* endDate, int keyLength,
                        const unsigned char* key, int* count) {
  if (count != nullptr) *count = 0;
  if (ownerName == nullptr || endDate == nullptr || key == nullptr || count == nullptr ||
      keyLength <= 0 || *ownerName == '\0' || !ownerNameOk(ownerName) || hasControl(ownerName)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  CaFile db;
  int rc = db.open(false);
  if (rc != QUORVANE_SUCCESS) return rc;
  uint32_t serial = 0;
  if ((rc = takeSerial(&db, &serial)) != QUORVANE_SUCCESS) return rc;
  if (strnlen(endDate, QUORVANE_SEC_CA_DATE_SIZE + 1) != QUORVANE_SEC_CA_DATE_SIZE ||
      keyLength > QUORVANE_SEC_CA_KEY_SIZE) {
    return QUORVANE_ERR_OUT_OF_RANGE;
  }
  RawRecord record;
  memset(record, 0, sizeof record);
  putBe32(record, serial);
  record[7] = 1;
  memcpy(record + kOwnerAt, ownerName, strlen(ownerName));
  memcpy(record + kEndAt, endDate, QUORVANE_SEC_CA_DATE_SIZE);
  record[kKeyLengthAt] = static_cast<unsigned char>(keyLength >> 8);
  record[kKeyLengthAt + 1] = static_cast<unsigned char>(keyLength);
  memcpy(record + kKeyAt, key, static_cast<size_t>(keyLength));

  bool found = false;
  long at = 0;
  rc = db.search(
      [&](const RawRecord raw) { return compareOwnerSerial(ownerName, serial, false, raw); },
      &found, &at);
  if (rc != QUORVANE_SUCCESS) return rc;
  // A new file with the record in place replaces the database: a failed
  // write (a full disk) leaves the old file whole instead of a part record.
  FileReplacement out(db.path());
  rc = copyInto(&db, &out, [&](long i, const RawRecord raw, std::string* text) {
    if (i == at) appendRecord(record, text);
    appendRecord(raw, text);
  });
  if (rc != QUORVANE_SUCCESS) return rc;
  std::string last;
  if (at == db.count()) appendRecord(record, &last);
  if (!Quorvane::platform::writeAll(out.fd(), last)) return QUORVANE_ERR_WRITE;
  if (!out.commit()) return QUORVANE_ERR_WRITE;
  *count = static_cast<int>(db.count());
  return QUORVANE_SUCCESS;
}

int QuorvaneSecCASearchRecords(const char* ownerName, int* count, int** indexes) {
  if (count != nullptr) *count = 0;
  if (indexes != nullptr) *indexes = nullptr;
  if (ownerName == nullptr || count == nullptr || indexes == nullptr || !ownerNameOk(ownerName)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  CaFile db;
  int rc = db.open(false);
  if (rc != QUORVANE_SUCCESS) return rc;
  std::vector<long> valid;
  if ((rc = ownerRecords(&db, ownerName, &valid)) != QUORVANE_SUCCESS) return rc;
  if (valid.empty()) return QUORVANE_SUCCESS;
  int* out = static_cast<int*>(malloc(valid.size() * sizeof(int)));
  if (out == nullptr) return QUORVANE_ERR_NO_MEMORY;
  for (size_t i = 0; i < valid.size(); ++i) out[i] = static_cast<int>(valid[i]);
  *indexes = out;
  *count = static_cast<int>(valid.size());
  return QUORVANE_SUCCESS;
}

int QuorvaneSecCAGetRecord(int index, QuorvaneSecCARecord** record) {
  if (record == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *record = nullptr;
  CaFile db;
  int rc = db.open(false);
  if (rc != QUORVANE_SUCCESS) return rc;
  if (index < 0 || index >= db.count()) return QUORVANE_ERR_INVALID_ARG;
  RawRecord raw;
  if ((rc = db.read(index, raw)) != QUORVANE_SUCCESS) return rc;
  return newRecord(raw, record);
}

int QuorvaneSecCASearchOneRecord(const char* ownerName, QuorvaneSecCARecord** record) {
  if (record != nullptr) *record = nullptr;
  if (ownerName == nullptr || record == nullptr || !ownerNameOk(ownerName)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  CaFile db;
  int rc = db.open(false);
  if (rc != QUORVANE_SUCCESS) return rc;
  std::vector<long> valid;
  if ((rc = ownerRecords(&db, ownerName, &valid)) != QUORVANE_SUCCESS) return rc;
  if (valid.empty()) return QUORVANE_SEC_ERR_NO_RECORD;
  RawRecord best, raw;
  for (size_t i = 0; i < valid.size(); ++i) {
    if ((rc = db.read(valid[i], i == 0 ? best : raw)) != QUORVANE_SUCCESS) return rc;
    // Only a strictly later end date wins: the earlier record keeps a tie.
    if (i > 0 && memcmp(raw + kEndAt, best + kEndAt, QUORVANE_SEC_CA_DATE_SIZE) > 0) {
      memcpy(best, raw, kRecordSize);
    }
  }
  return newRecord(best, record);
}

int QuorvaneSecCAFreeRecord(QuorvaneSecCARecord* record) {
  free(record);
  return QUORVANE_SUCCESS;
}

int QuorvaneSecCAInvalidate(const char* ownerName, unsigned long serial) {
  if (ownerName == nullptr || !ownerNameOk(ownerName)) return QUORVANE_ERR_INVALID_ARG;
  CaFile db;
  int rc = db.open(false);
  if (rc != QUORVANE_SUCCESS) return rc;
  // Stored serial numbers are 32 bits: a larger one names no record.
  if (serial > kAnySerial) return QUORVANE_SEC_ERR_NO_RECORD;
  const uint32_t wanted = static_cast<uint32_t>(serial);
  bool found = false;
  long at = 0;
  rc = db.search(
      [&](const RawRecord raw) { return compareOwnerSerial(ownerName, wanted, true, raw); }, &found,
      &at);
  if (rc != QUORVANE_SUCCESS) return rc;
  if (!found) return QUORVANE_SEC_ERR_NO_RECORD;
  if (wanted == kAnySerial && (rc = db.firstOfOwner(ownerName, &at)) != QUORVANE_SUCCESS) {
    return rc;
  }
  // Replaced as a whole like every change, so the database is never
  // written through a link or left torn.
  FileReplacement out(db.path());
  rc = copyInto(&db, &out, [at](long i, const RawRecord raw, std::string* text) {
    const size_t from = text->size();
    appendRecord(raw, text);
    if (i == at) (*text)[from + 7] = 0;
  });
  if (rc != QUORVANE_SUCCESS) return rc;
  return out.commit() ? QUORVANE_SUCCESS : QUORVANE_ERR_WRITE;
}

int QuorvaneSecCARemoveRecord(unsigned long serial) {
  CaFile db;
  int rc = db.open(true);
  if (rc != QUORVANE_SUCCESS) return rc;
  if (db.count() == 0) return QUORVANE_SEC_ERR_NO_RECORD;

  // The new content goes to a file beside the database that then replaces
  // it in one rename: a failure midway never leaves a truncated database.
  FileReplacement out(db.path());
  bool matched = false;
  rc = copyInto(&db, &out, [&](long, const RawRecord raw, std::string* text) {
    if (serial <= kAnySerial && serialOf(raw) == serial) {
      matched = true;
    } else {
      appendRecord(raw, text);
    }
  });
  if (rc != QUORVANE_SUCCESS) return rc;
  if (!matched) return QUORVANE_SEC_ERR_NO_RECORD;
  return out.commit() ? QUORVANE_SUCCESS : QUORVANE_ERR_WRITE;
}

int QuorvaneSecCABrowse(FILE* out) {
  if (out == nullptr) return QUORVANE_ERR_INVALID_ARG;
  CaFile db;
  int rc = db.open(false);
  if (rc != QUORVANE_SUCCESS) return rc;
  if (fprintf(out, "***Count = %lu***\n", static_cast<unsigned long>(db.count())) < 0) {
    return QUORVANE_ERR_WRITE;
  }
  RawRecord raw;
  for (long i = 0; i < db.count(); ++i) {
    if ((rc = db.read(i, raw)) != QUORVANE_SUCCESS) return rc;
    QuorvaneSecCARecord record;
    decode(raw, &record);
    if ((rc = printLine(out, record.serialNo, record.valid != 0, record.ownerName,
                        record.endDate)) != QUORVANE_SUCCESS) {
      return rc;
    }
  }
  return fflush(out) == 0 ? QUORVANE_SUCCESS : QUORVANE_ERR_WRITE;
}

int QuorvaneSecCABrowseRec(const QuorvaneSecCARecord* record, FILE* out) {
  if (record == nullptr || out == nullptr) return QUORVANE_ERR_INVALID_ARG;
  int rc = printLine(out, record->serialNo, record->valid != 0, record->ownerName, record->endDate);
  if (rc != QUORVANE_SUCCESS) return rc;
  return fflush(out) == 0 ? QUORVANE_SUCCESS : QUORVANE_ERR_WRITE;
}

}  // extern "C"
