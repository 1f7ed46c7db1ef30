#include "tables/table_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/constants.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace Quorvane {

const char* const TableFile::kClassName = "TableFile";

namespace {

int openForWriting(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void passedOver(const std::string& path, size_t number, const char* why) {
  platform::errLine(std::string(kWarningPrefix) + TableFile::kClassName +
                    "::readLines: line " + std::to_string(number) + " of " + path +
                    " passed over (" + why + ")");
}

}  // namespace

TableFile::TableFile(const std::string& path) : path_(path) {}

TableFile::~TableFile() = default;

bool TableFile::readLines(
    const std::function<void(const std::string& line, size_t number)>& take) const {
  int fd;
  do {
    fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Only a regular file is a table: a FIFO or a device would block the
  // start or never end.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    platform::errLine(std::string(kWarningPrefix) + kClassName + "::readLines: " + path_ +
                      " is not a regular file");
    return false;
  }

  std::string line;
  bool overlong = false;
  size_t number = 1;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a read error ends the file like its end does
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (overlong) {
          passedOver(path_, number, "too long");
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
      if (line.size() >= kMaxLine) {
        overlong = true;
        line.clear();
        line.shrink_to_fit();
        continue;
      }
      line.push_back(c);
    }
  }
  ::close(fd);
  if (overlong || !line.empty()) passedOver(path_, number, "no line end");
  return true;
}

TableFile::WriteResult TableFile::rewrite(const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }

  const std::string temporary = path_ + ".new";
  bool in_place = false;
  int fd = openForWriting(temporary);
  if (fd < 0) {
    // A directory that takes no new file may still hold a writable table.
    in_place = true;
    fd = openForWriting(path_);
    if (fd < 0) return WriteResult::kOpenFailed;
  }
  for (const std::string& line : lines) platform::outLine(line);
  const bool written = platform::writeAll(fd, text);
  const bool closed = ::close(fd) == 0;
  if (in_place) return written && closed ? WriteResult::kWritten : WriteResult::kWriteFailed;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return WriteResult::kWriteFailed;
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return rewriteInPlace(text);
  }
  return WriteResult::kWritten;
}

TableFile::WriteResult TableFile::rewriteInPlace(const std::string& text) const {
  int fd = openForWriting(path_);
  if (fd < 0) return WriteResult::kOpenFailed;
  const bool written = platform::writeAll(fd, text);
  const bool closed = ::close(fd) == 0;
  return written && closed ? WriteResult::kWritten : WriteResult::kWriteFailed;
}

std::string escapeTableField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescapeTableField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    switch (text[i + 1]) {
      case 't': out += '\t'; ++i; break;
      case 'n': out += '\n'; ++i; break;
      case 'r': out += '\r'; ++i; break;
      case '\\': out += '\\'; ++i; break;
      default: out += c;
    }
  }
  return out;
}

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
  for (size_t i = 0; i + 1 < count; ++i) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      fields->clear();
      return false;
    }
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
  if (i == text.size()) return false;
  // Accumulated as a negative number, which holds INT64_MIN as well.
  int64_t result = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    if (result < (INT64_MIN + digit) / 10) return false;
    result = result * 10 - digit;
  }
  if (!negative) {
    if (result == INT64_MIN) return false;
    result = -result;
  }
  if (result < min || result > max) return false;
  *value = result;
  return true;
}

}  // namespace Quorvane
