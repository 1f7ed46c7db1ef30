#include <climits>
#include <cstdlib>
#include <string>

#include "envelope/charset/charset.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace Quorvane {
namespace {

// atoi's reading (leading blanks, a sign, digits, anything after ignored),
// but a value beyond an int is INT_MAX or INT_MIN instead of its low bits.
int parseLength(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
    ++p;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

int recvStdinCGI(std::string& body) {
  const char* value = std::getenv("CONTENT_LENGTH");
  // Without a length (Apache hands on a chunked body so) the input is read
  // to its end, one byte past the limit at most, to tell an oversized body.
  const bool to_end = value == nullptr;
  int length = kCgiBodyLimit + 1;
  if (!to_end) {
    length = parseLength(value);
    if (length <= 0) {
      platform::errLine("recvStdinCGI: getenv(CONTENT_LENGTH) invalid value.");
      return -1;
    }
    if (length > kCgiBodyLimit) {
      platform::errLine("recvStdinCGI: recv size limit over 1MB.");
      return length;
    }
  }
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (buffer == nullptr) {
    platform::errLine("recvStdinCGI: read failed");
    return -1;
  }
  size_t got = 0;
  while (got < static_cast<size_t>(length)) {
    const ssize_t n = platform::readSome(0, buffer + got, static_cast<size_t>(length) - got);
    if (n < 0) {
      platform::errLine("recvStdinCGI: read failed");
      std::free(buffer);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (to_end) {
    if (got > static_cast<size_t>(kCgiBodyLimit)) {
      platform::errLine("recvStdinCGI: recv size limit over 1MB.");
      std::free(buffer);
      return length;
    }
    if (got == 0) {
      std::free(buffer);
      return 0;
    }
    length = static_cast<int>(got);
  }
  buffer[got] = '\0';

  QuorvaneByteArray bytes = nullptr;
  int rc = QuorvaneByteArrayCreateWithData(buffer, got, &bytes);
  if (rc != QUORVANE_SUCCESS) {
    platform::errLine("convertEncoding: QuorvaneByteArrayCreateWithData failed(" +
                      std::to_string(rc) + ")");
    std::free(buffer);
    return rc;
  }
  std::string source, target;
  getEncodingCharset(std::string(buffer, got), source, target, true);
  // A failed conversion has logged its line and left body as it was.
  if (convertEncoding(bytes, source, target, body) == QUORVANE_SUCCESS) {
    // The byte order mark has done its job; the envelope texts of the
    // server start with their "<".
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  }
  replaceXmlEncoding(body, target);
  std::free(buffer);
  rc = QuorvaneByteArrayRelease(bytes);
  if (rc != QUORVANE_SUCCESS) {
    platform::errLine("recvStdinCGI: QuorvaneByteArrayRelease failed(" + std::to_string(rc) + ")");
    return rc;
  }
  return length;
}

}  // namespace Quorvane
