#include "platform/log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace Quorvane {
namespace platform {

namespace {

// One write(2) per line keeps concurrent lines whole; the loop only matters
// for a pipe that takes a partial write or an interrupted call.
void writeWhole(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void errLine(const std::string& text) { writeWhole(2, text + "\n"); }
void outLine(const std::string& text) { writeWhole(1, text + "\n"); }
void errText(const std::string& text) { writeWhole(2, text); }
void outText(const std::string& text) { writeWhole(1, text); }

std::string logSafe(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\x";
          out += kHex[u >> 4];
          out += kHex[u & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out;
}

UniqueFd openLogFile(const std::string& path) {
  // O_APPEND also keeps the two redirected descriptors (and a logrotate
  // copytruncate) from writing over each other's lines.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd.valid()) ::fchmod(fd.get(), 0600);
  return fd;
}

std::string systemReason(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling buffer.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

std::string processIds() {
  return "uid " + std::to_string(::geteuid()) + ", gid " + std::to_string(::getegid());
}

}  // namespace platform
}  // namespace Quorvane
