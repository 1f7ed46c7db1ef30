#include "tables/table_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "core/common/constants.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace Quorvane {

using platform::FileReplacement;

const char* const TableFile::kClassName = "TableFile";

namespace {

// The first line of a journal: this word, then the size and hash of the
// table it continues.
const char kJournalBase[] = "table\t";

std::string errnoText() { return ::strerror(errno); }

// load reports bad journal records through this as well, so those lines also name readLines.
void passedOver(const std::string& path, size_t number, const char* why) {
  platform::errLine(std::string(kWarningPrefix) + TableFile::kClassName + "::readLines: line " +
                    std::to_string(number) + " of " + path + " passed over (" + why + ")");
}

// Tells whether a journal belongs to a table: the size and FNV-1a hash of
// the table's bytes. Not a defence against anyone, only against a journal
// left behind by a fold that was cut short after its rename.
class Fingerprint {
 public:
  // Works byte by byte, so how the data is divided does not matter: load adds it in blocks and
  // rewrite in one piece, and both must reach the same result.
  void add(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the
      // hash.
      hash_ ^= static_cast<unsigned char>(data[i]);
      hash_ *= 1099511628211ull;
    }
    size_ += size;
  }
  std::string text() const {
    // 16 hex digits and the closing NUL. An empty table gives "0", a TAB and "cbf29ce484222325".
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash_));
    return std::to_string(size_) + "\t" + hex;
  }

 private:
  // The standard FNV-1a start value. Changing it or the multiplier would make existing journals
  // look like those of another table.
  uint64_t hash_ = 14695981039346656037ull;
  uint64_t size_ = 0;
};

// readLines for any file; every byte read is added to fingerprint when one
// is given.
bool readFileLines(const std::string& path, const TableFile::LineFn& take,
                   Fingerprint* fingerprint) {
  const platform::UniqueFd fd = platform::openFile(path, platform::OpenMode::kReadNoBlock);
  if (!fd.valid()) return false;
  // Only a regular file is a table: a FIFO or a device would block the
  // start or never end.
  if (!platform::isRegularFile(fd.get())) {
    platform::errLine(std::string(kWarningPrefix) + TableFile::kClassName + "::readLines: " + path +
                      " is not a regular file");
    return false;
  }

  std::string line;
  bool overlong = false;
  size_t number = 1;
  char buffer[65536];
  for (;;) {
    const ssize_t n = platform::readSome(fd.get(), buffer, sizeof buffer);
    if (n <= 0) break;  // a read error ends the file like its end does
    if (fingerprint != nullptr) fingerprint->add(buffer, static_cast<size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (overlong) {
          passedOver(path, number, "too long");
        } else {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          take(line, number);
        }
        line.clear();
        overlong = false;
        ++number;
        continue;
      }
      if (overlong) continue;
      if (line.size() >= TableFile::kMaxLine) {
        overlong = true;
        line.clear();
        line.shrink_to_fit();
        continue;
      }
      line.push_back(c);
    }
  }
  if (overlong || !line.empty()) passedOver(path, number, "no line end");
  return true;
}

}  // namespace

TableFile::TableFile(const std::string& path)
    : path_(path),
      journal_begun_(false),
      journal_exists_(false),
      journal_records_(0),
      needs_fold_(false),
      fold_retry_at_(0) {
  // The fingerprint of no bytes, the same value load finds when there is no table file, so a
  // journal can begin before the first table exists.
  base_ = Fingerprint().text();
}

TableFile::~TableFile() = default;

void TableFile::logFailure(const char* method, const std::string& what) const {
  platform::errLine(std::string(kErrorPrefix) + kClassName + "::" + method + ": " + what);
}

bool TableFile::readLines(const LineFn& take) const { return readFileLines(path_, take, nullptr); }

bool TableFile::load(const LineFn& take, const RecordFn& replay) {
  // A fold that was cut short leaves its temporary file; the table and the
  // journal beside it still hold everything.
  const std::string temporary = path_ + ".new";
  if (platform::removeRegularFile(temporary)) {
    platform::errLine(std::string(kWarningPrefix) + kClassName + "::load: stale " + temporary +
                      " removed");
  }

  // Message ids in them are enough to poll another client's answer: files
  // left wider by an earlier version are narrowed, as the logs are.
  platform::narrowToOwner(path_);
  platform::narrowToOwner(journalPath());

  Fingerprint table;
  const bool opened = readFileLines(path_, take, &table);
  base_ = table.text();
  journal_records_ = 0;
  journal_begun_ = false;
  journal_exists_ = platform::pathExists(journalPath());
  if (!journal_exists_) return opened;

  const std::string journal = journalPath();
  bool first = true;
  readFileLines(
      journal,
      [&](const std::string& line, size_t number) {
        if (first) {
          first = false;
          journal_begun_ = line == kJournalBase + base_;
          if (!journal_begun_) {
            platform::errLine(std::string(kWarningPrefix) + kClassName + "::load: " + journal +
                              " continues another table, passed over");
          }
          return;
        }
        if (!journal_begun_) return;
        if (line.size() < 2 || line[1] != '\t' || (line[0] != '+' && line[0] != '-')) {
          passedOver(journal, number, "no record");
          return;
        }
        replay(line[0] == '+', line.substr(2), number);
        ++journal_records_;
      },
      nullptr);
  return opened;
}

TableFile::WriteResult TableFile::append(const std::vector<Record>& records) {
  std::string text;
  if (!journal_begun_) text = kJournalBase + base_ + "\n";
  for (const Record& record : records) {
    text += record.add ? "+\t" : "-\t";
    text += record.line;
    text += '\n';
  }
  // A journal that was begun and has gone since took its records with it:
  // starting a new one would hide that, so only a fold may go on.
  platform::UniqueFd fd = platform::openFile(
      journalPath(), journal_begun_ ? platform::OpenMode::kAppend : platform::OpenMode::kTruncate);
  if (!fd.valid()) return WriteResult::kOpenFailed;
  journal_exists_ = true;
  const off_t before = platform::fileSize(fd.get());
  const bool written = platform::writeAll(fd.get(), text);
  // A record cut short would run into the next one.
  if (!written && before >= 0 && !platform::truncateFile(fd.get(), before)) {
    logFailure("append", journalPath() + " not cut back (" + errnoText() + ")");
  }
  const bool closed = platform::closeFile(std::move(fd));
  if (!written || !closed) return WriteResult::kWriteFailed;
  journal_begun_ = true;
  journal_records_ += records.size();
  return WriteResult::kWritten;
}

TableFile::WriteResult TableFile::change(const std::vector<Record>& records, size_t entries,
                                         const std::function<std::vector<std::string>()>& lines) {
  // The records are not used on this path: the caller must already have made the change in its own
  // table, so that lines() includes it.
  if (needs_fold_) {
    const WriteResult folded = rewrite(lines());
    needs_fold_ = folded != WriteResult::kWritten;
    return folded;
  }
  const WriteResult appended = append(records);
  if (appended != WriteResult::kWritten) {
    // The journal now lacks this change, and later records must not follow the gap.
    needs_fold_ = true;
    return appended;
  }
  // A table of 10 entries folds at 1024 records, one of 5000 at 5000, so the cost of writing the
  // whole table is spread over at least as many changes.
  const size_t due = std::max(kFoldRecords, entries);
  if (journal_records_ >= due && journal_records_ >= fold_retry_at_ &&
      rewrite(lines()) != WriteResult::kWritten) {
    // The change is in the journal; the table waits for the next try.
    fold_retry_at_ = journal_records_ + due;
  }
  return WriteResult::kWritten;
}

TableFile::WriteResult TableFile::rewrite(const std::vector<std::string>& lines) {
  const std::string temporary = path_ + ".new";
  FileReplacement file(path_, temporary);
  if (!file.create(0600, platform::ReplacedMode::kFresh)) {
    logFailure("rewrite", temporary + " not created (" + errnoText() + "); " + path_ + " kept");
    return WriteResult::kOpenFailed;
  }
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  const bool written = platform::writeAll(file.fd(), text);
  const FileReplacement::CommitResult result =
      written ? file.complete() : FileReplacement::CommitResult::kNotWritten;
  switch (result) {
    case FileReplacement::CommitResult::kCommitted:
      break;
    case FileReplacement::CommitResult::kFolderNotSynced:
      logFailure("rewrite", "directory of " + path_ + " not synced (" + errnoText() + ")");
      break;
    case FileReplacement::CommitResult::kNotWritten:
      logFailure("rewrite", temporary + " not written (" + errnoText() + "); " + path_ + " kept");
      return WriteResult::kWriteFailed;
    case FileReplacement::CommitResult::kNotRenamed:
      logFailure("rewrite", temporary + " not renamed (" + errnoText() + "); " + path_ + " kept");
      return WriteResult::kWriteFailed;
  }

  Fingerprint table;
  table.add(text.data(), text.size());
  base_ = table.text();
  // Left behind, the journal would be passed over as one of another table;
  // removed, it is not even read.
  if (journal_exists_ && !platform::removeFile(journalPath()) && errno != ENOENT) {
    logFailure("rewrite", journalPath() + " not removed (" + errnoText() + ")");
  }
  journal_exists_ = false;
  journal_begun_ = false;
  journal_records_ = 0;
  needs_fold_ = false;
  fold_retry_at_ = 0;
  return WriteResult::kWritten;
}

bool reportTableWrite(TableFile::WriteResult result, const std::string& prefix,
                      const char* className) {
  switch (result) {
    case TableFile::WriteResult::kWritten:
      return true;
    case TableFile::WriteResult::kOpenFailed:
      platform::outLine(prefix + "Map_file output open error");
      return false;
    case TableFile::WriteResult::kWriteFailed:
      platform::errLine(std::string(kErrorPrefix) + className + "::writeMapFile: write failed");
      return false;
  }
  // The known results have all returned above; this covers a value outside the enumeration.
  return false;
}

// The backslash is escaped too, so that a field holding a backslash and a "t" stays distinct from
// one holding a TAB.
std::string escapeTableField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescapeTableField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash at the very end has no partner and is kept.
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    switch (text[i + 1]) {
      case 't':
        out += '\t';
        ++i;
        break;
      case 'n':
        out += '\n';
        ++i;
        break;
      case 'r':
        out += '\r';
        ++i;
        break;
      // Both characters are consumed, so two backslashes and a "t" come back as one backslash and
      // a "t", not as a TAB.
      case '\\':
        out += '\\';
        ++i;
        break;
      // Keeps the backslash only; the character after it is copied on the next round.
      default:
        out += c;
    }
  }
  return out;
}

// An empty list and a single empty field both give an empty line.
std::string joinTableFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += escapeTableField(fields[i]);
  }
  return line;
}

bool splitTableLine(const std::string& line, size_t count, std::vector<std::string>* fields) {
  fields->clear();
  if (count == 0) return false;
  size_t start = 0;
  // Written as i + 1 < count because count - 1 would wrap around for an unsigned 0.
  for (size_t i = 0; i + 1 < count; ++i) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      fields->clear();
      return false;
    }
    // Cut first and unescaped afterwards, so a TAB inside a field is never taken for a separator.
    fields->push_back(unescapeTableField(line.substr(start, tab - start)));
    start = tab + 1;
  }
  fields->push_back(unescapeTableField(line.substr(start)));
  return true;
}

bool parseTableNumber(const std::string& text, int64_t min, int64_t max, int64_t* value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  // Refuses the empty text and a lone "-".
  if (i == text.size()) return false;
  // Accumulated as a negative number, which holds INT64_MIN as well.
  int64_t result = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. Division rounds toward zero:
    // after -922337203685477580 a digit 8 still fits and gives INT64_MIN, while a 9 has the limit
    // -922337203685477579 and is refused.
    if (result < (INT64_MIN + digit) / 10) return false;
    result = result * 10 - digit;
  }
  if (!negative) {
    // 9223372036854775808 without a sign has no positive int64_t.
    if (result == INT64_MIN) return false;
    result = -result;
  }
  // A number out of range leaves *value untouched, as the other failures do.
  if (result < min || result > max) return false;
  *value = result;
  return true;
}

}  // namespace Quorvane
