#ifndef QUORVANE_TABLES_TABLE_FILE_H_
#define QUORVANE_TABLES_TABLE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quorvane {

// The text file that mirrors one table of replyStore or expiryWatch: one
// line per entry, fields separated by one TAB, each line ended by a line
// feed. Fields are written as they are, except that a field holding a TAB,
// a line end or a backslash has them written as "\t", "\n", "\r" and "\\",
// so every text comes back as it went in.
//
// A change is not a rewrite: it is appended as one record to the journal
// "<table>.journal" beside the table ("+" TAB line for a line added, "-"
// TAB line for a line removed), so it costs what it changes. The journal
// begins with a line naming the table it continues (its size and a hash of
// its bytes); a journal whose table has since been replaced is passed over.
// The owner folds the journal into the table now and then (rewrite): the
// whole table goes to "<table>.new", is synced and renamed over the table,
// the directory is synced and the journal removed. A fold that fails keeps
// the old table and the journal, so nothing that was appended is lost.
//
// Both files are read back at start and may have been damaged meanwhile: a
// last line without its line end, a line longer than kMaxLine and a line
// whose fields do not parse are passed over; nothing in them can crash or
// corrupt the table.
//
// Thread-safety: none; the table's lock covers every call.
class TableFile {
 public:
  static const char* const kClassName;
  // A line longer than this is damage: the system's envelopes are at most
  // 1,048,576 bytes, so no field it writes comes near it.
  static constexpr size_t kMaxLine = 8 * 1024 * 1024;

  explicit TableFile(const std::string& path);
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  const std::string& path() const { return path_; }
  std::string journalPath() const { return path_ + ".journal"; }

  using LineFn = std::function<void(const std::string& line, size_t number)>;
  // A journal record: the line added (add) or removed.
  using RecordFn = std::function<void(bool add, const std::string& line, size_t number)>;

  // Hands every complete line to take (without its line end, a CR before
  // it dropped too) with its 1-based number. Over-long lines and a last
  // line without line end are not handed over; each one that was passed
  // over is logged. False when the file does not open or is not a regular
  // file.
  bool readLines(const LineFn& take) const;

  // The start: removes a stale "<table>.new", reads the table as readLines
  // does, then hands each record of the journal that continues this table
  // to replay, in order. False when the table file does not open (the
  // journal is read all the same).
  bool load(const LineFn& take, const RecordFn& replay);

  enum class WriteResult { kWritten, kOpenFailed, kWriteFailed };
  // Appends records to the journal in one write. kOpenFailed when the
  // journal does not open (or has gone since it was begun), kWriteFailed
  // when the records could not be written whole; the journal is then cut
  // back to where it was.
  struct Record {
    bool add;
    std::string line;
  };
  WriteResult append(const std::vector<Record>& records);
  // Folds: replaces the table with lines, each followed by a line feed,
  // and empties the journal. On failure the old table and the journal stay
  // as they were and the reason is logged: kOpenFailed when the temporary
  // file cannot be made, kWriteFailed when it could not be written, synced
  // or renamed.
  WriteResult rewrite(const std::vector<std::string>& lines);

  // The one call of a change: appends records, or folds the table whole
  // (with the lines that lines() gives) once the journal has as many
  // records as the table has entries, at least kFoldRecords, or when an
  // earlier append failed, since the journal then misses a change. A fold
  // that fails is tried again after as many records once more.
  static constexpr size_t kFoldRecords = 1024;
  WriteResult change(const std::vector<Record>& records, size_t entries,
                     const std::function<std::vector<std::string>()>& lines);

  // Records in the journal since the last fold (or the start).
  size_t journalRecords() const { return journal_records_; }
  // Whether the journal file holds anything a fold would clear.
  bool journalPending() const { return journal_exists_; }

 private:
  void logFailure(const char* method, const std::string& what) const;

  std::string path_;
  // The table the journal continues: size and hash of its bytes.
  std::string base_;
  // Whether the journal file begins with base_, so records may follow.
  bool journal_begun_;
  bool journal_exists_;
  size_t journal_records_;
  // Set by a failed append: only a fold brings the files up to date.
  bool needs_fold_;
  // No fold is tried before the journal has this many records.
  size_t fold_retry_at_;
};

// Logs the failure of a table write the way both tables do: prefix and
// "Map_file output open error" to standard output when a file did not
// open, else className's "::writeMapFile: write failed" error line. True
// when written.
bool reportTableWrite(TableFile::WriteResult result, const std::string& prefix,
                      const char* className);

// A field as the file holds it, and back. unescapeTableField leaves a
// backslash that starts no known sequence as it is.
std::string escapeTableField(const std::string& field);
std::string unescapeTableField(const std::string& text);

// The line of fields, escaped and joined by TABs.
std::string joinTableFields(const std::vector<std::string>& fields);

// Splits a line at its first count - 1 TABs into count unescaped fields;
// the last field takes the rest of the line. False when the line has
// fewer TABs than that.
bool splitTableLine(const std::string& line, size_t count, std::vector<std::string>* fields);

// A decimal number: an optional "-" and one or more digits, nothing else,
// within [min, max].
bool parseTableNumber(const std::string& text, int64_t min, int64_t max, int64_t* value);

}  // namespace Quorvane

#endif  // QUORVANE_TABLES_TABLE_FILE_H_
