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
// The file is read back at start and may have been damaged meanwhile: a
// last line without its line end, a line longer than kMaxLine and a line
// whose fields do not parse are passed over; nothing in it can crash or
// corrupt the table.
//
// Rewrites replace the file whole through a temporary file renamed over
// it, so a process ended in the middle of a rewrite leaves the previous
// table, not a truncated one.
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

  // Hands every complete line to take (without its line end, a CR before
  // it dropped too) with its 1-based number. Over-long lines and a last
  // line without line end are not handed over; each one that was passed
  // over is logged. False when the file does not open or is not a regular
  // file.
  bool readLines(const std::function<void(const std::string& line, size_t number)>& take) const;

  enum class WriteResult { kWritten, kOpenFailed, kWriteFailed };
  // Replaces the file with lines, each followed by a line feed; each line
  // is also written to standard output. kOpenFailed when neither the
  // temporary file nor the file itself opens for writing; kWriteFailed when
  // the text could not be written whole (the old file then stays).
  WriteResult rewrite(const std::vector<std::string>& lines) const;

 private:
  WriteResult rewriteInPlace(const std::string& text) const;

  std::string path_;
};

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
