/*
 * Keeps strings as UTF-8 and converts them to and from wide characters and other charsets. The C
 * functions at the end check their arguments and lean on two helpers: newString, which makes
 * objects, and convertCharset, which copies well-formed UTF-8 directly and hands the rest to
 * iconv. A conversion is built in a local string and reaches the caller's object after it has
 * succeeded, so bad input leaves a string object's old text in place.
 */
#include <errno.h>
#include <iconv.h>
#include <stdarg.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "basekit/internal/records.h"

namespace Quorvane {
namespace internal {

bool isUtf8Name(const char* charset) {
  return charset != nullptr &&
         (strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0);
}

namespace {

// Well-formed UTF-8 as RFC 3629 has it: no overlong form, no surrogate,
// nothing above U+10FFFF, no cut sequence. iconv takes every such text
// from UTF-8 to UTF-8 unchanged (and decides about the rest).
bool isWellFormedUtf8(const unsigned char* p, size_t size) {
  const unsigned char* const end = p + size;
  while (p < end) {
    // Runs of ASCII eight bytes at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      // Each 0x80 tests one byte's top bit, so a non-zero result means a non-ASCII byte among the
      // eight, whatever the byte order.
      if ((word & 0x8080808080808080ull) != 0) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // C0 and C1 are left out because they could encode nothing above U+007F, which one byte
    // already holds.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // E0 needs a second byte from A0, since E0 A0 80 is U+0800, the first character that takes
      // three bytes. ED stops at 9F, since ED A0 80 would be the surrogate U+D800. By the same
      // rule F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before the following bytes are read, or a sequence cut at the end would be read
    // past it.
    if (static_cast<size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (size_t i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

// The output buffer of one iconv call; longer texts take several.
constexpr size_t kConvertChunk = 64 * 1024;

}  // namespace

int convertCharset(const char* from, const unsigned char* in, size_t size, const char* to,
                   std::string* out) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0' || out == nullptr ||
      (in == nullptr && size > 0)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // Nearly every text arrives as UTF-8 already: a copy, with iconv's verdict.
  if (isUtf8Name(from) && isUtf8Name(to) && isWellFormedUtf8(in, size)) {
    try {
      out->assign(reinterpret_cast<const char*>(in), size);
    } catch (const std::bad_alloc&) {
      return QUORVANE_ERR_NO_MEMORY;
    }
    return QUORVANE_SUCCESS;
  }
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return QUORVANE_ERR_CHARSET_UNKNOWN;
  int rc = QUORVANE_SUCCESS;
  try {
    std::string result;
    result.reserve(size + 16);
    // Four bytes of output per input byte, plus 16 so that empty input still gets a buffer: 10
    // bytes give 56, and from 16380 bytes on the size stays at 64 KiB.
    std::vector<char> buf(size * 4 + 16 < kConvertChunk ? size * 4 + 16 : kConvertChunk);
    char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    size_t left = size;
    bool flushing = false;
    for (;;) {
      char* dst = buf.data();
      size_t room = buf.size();
      size_t r =
          flushing ? iconv(cd, nullptr, nullptr, &dst, &room) : iconv(cd, &src, &left, &dst, &room);
      // Taken before r is looked at: a call that fails with E2BIG has still filled the buffer, and
      // src and left have moved on, so the next round resumes there.
      result.append(buf.data(), buf.size() - room);
      if (r != static_cast<size_t>(-1)) {
        if (flushing) break;
        flushing = true;  // input done: write the final shift sequence
        continue;
      }
      if (errno == E2BIG) continue;
      rc = QUORVANE_ERR_CHARSET_CONVERT;  // EILSEQ or a truncated sequence
      break;
    }
    if (rc == QUORVANE_SUCCESS) out->swap(result);
  } catch (const std::bad_alloc&) {
    rc = QUORVANE_ERR_NO_MEMORY;
  }
  iconv_close(cd);
  return rc;
}

int newString(const char* text, QuorvaneString* out) {
  if (out == nullptr) return QUORVANE_ERR_INVALID_ARG;
  try {
    QuorvaneStringRec* s = new QuorvaneStringRec;
    if (text != nullptr) s->text = text;
    *out = s;
  } catch (const std::bad_alloc&) {
    return QUORVANE_ERR_NO_MEMORY;
  }
  return QUORVANE_SUCCESS;
}

namespace {

int wideToUtf8(const wchar_t* text, std::string* out) {
  // iconv counts bytes, so the length in wchar_t units is scaled up; the terminating zero is left
  // out.
  return convertCharset("WCHAR_T", reinterpret_cast<const unsigned char*>(text),
                        wcslen(text) * sizeof(wchar_t), "UTF-8", out);
}

}  // namespace
}  // namespace internal
}  // namespace Quorvane

using namespace Quorvane::internal;

extern "C" {

int QuorvaneStringCreate(QuorvaneString* str) { return newString(nullptr, str); }

int QuorvaneStringCreateWithMB(const char* text, QuorvaneString* str) {
  if (text == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return newString(text, str);
}

int QuorvaneStringCreateWithWC(const wchar_t* text, QuorvaneString* str) {
  if (text == nullptr || str == nullptr) return QUORVANE_ERR_INVALID_ARG;
  std::string utf8;
  int rc = wideToUtf8(text, &utf8);
  if (rc != QUORVANE_SUCCESS) return rc;
  return newString(utf8.c_str(), str);
}

int QuorvaneStringSetStringMB(QuorvaneString str, const char* text) {
  if (str == nullptr || text == nullptr) return QUORVANE_ERR_INVALID_ARG;
  try {
    str->text = text;
  } catch (const std::bad_alloc&) {
    return QUORVANE_ERR_NO_MEMORY;
  }
  return QUORVANE_SUCCESS;
}

int QuorvaneStringSetStringWC(QuorvaneString str, const wchar_t* text) {
  if (str == nullptr || text == nullptr) return QUORVANE_ERR_INVALID_ARG;
  std::string utf8;
  int rc = wideToUtf8(text, &utf8);
  if (rc == QUORVANE_SUCCESS) str->text.swap(utf8);
  return rc;
}

// *text points into the object and stays owned by it; changing or releasing the string ends its
// validity, so a caller that needs it longer must copy it.
int QuorvaneStringGetStringMB(QuorvaneString str, const char** text) {
  if (str == nullptr || text == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *text = str->text.c_str();
  return QUORVANE_SUCCESS;
}

int QuorvaneStringGetCharEncodingString(QuorvaneString str, const char* charset,
                                        QuorvaneByteArray bytes) {
  if (str == nullptr || bytes == nullptr) return QUORVANE_ERR_INVALID_ARG;
  if (charset == nullptr || isUtf8Name(charset)) {
    return setBytes(bytes, str->text.data(), str->text.size());
  }
  std::string converted;
  int rc = convertCharset("UTF-8", reinterpret_cast<const unsigned char*>(str->text.data()),
                          str->text.size(), charset, &converted);
  if (rc != QUORVANE_SUCCESS) return rc;
  return setBytes(bytes, converted.data(), converted.size());
}

int QuorvaneStringGetStringUSASCII(QuorvaneString str, QuorvaneByteArray bytes) {
  if (str == nullptr || bytes == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // The whole text is checked before bytes is touched, so a failure here leaves the array as it
  // was.
  for (unsigned char c : str->text) {
    if (c >= 0x80) return QUORVANE_ERR_CHARSET_CONVERT;
  }
  return setBytes(bytes, str->text.data(), str->text.size());
}

int QuorvaneStringFormatWC(QuorvaneString str, const wchar_t* format, ...) {
  if (str == nullptr || format == nullptr) return QUORVANE_ERR_INVALID_ARG;
  std::vector<wchar_t> buf(256);
  for (;;) {
    // Each try needs a fresh va_list because vswprintf uses it up. The buffer grows 256, 1024,
    // 4096 and so on to 1048576, which is the seventh and last try.
    va_list args;
    va_start(args, format);
    int n = vswprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    if (n >= 0) {
      std::string utf8;
      int rc = wideToUtf8(buf.data(), &utf8);
      if (rc == QUORVANE_SUCCESS) str->text.swap(utf8);
      return rc;
    }
    // vswprintf cannot tell a short buffer from a bad format: give up at 1M.
    if (buf.size() >= (1u << 20)) return QUORVANE_ERR_BAD_VALUE;
    try {
      buf.resize(buf.size() * 4);
    } catch (const std::bad_alloc&) {
      return QUORVANE_ERR_NO_MEMORY;
    }
  }
}

// Only the sign of *result has a meaning. Bytes are compared as unsigned values, which for UTF-8
// sorts by code point.
int QuorvaneStringCompareMB(QuorvaneString str, const char* text, int* result) {
  if (str == nullptr || text == nullptr || result == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  *result = str->text.compare(text);
  return QUORVANE_SUCCESS;
}

int QuorvaneStringConvertCharEncoding(const char* from, QuorvaneByteArray in, const char* to,
                                      QuorvaneByteArray out) {
  if (in == nullptr || out == nullptr) return QUORVANE_ERR_INVALID_ARG;
  std::string converted;
  int rc = convertCharset(from, in->data.data(), in->size(), to, &converted);
  if (rc != QUORVANE_SUCCESS) {
    // in and out may be the same array: it then keeps its bytes on failure, while a separate out
    // is emptied so that no stale result remains.
    if (in != out) setBytes(out, nullptr, 0);
    return rc;
  }
  return setBytes(out, converted.data(), converted.size());
}

int QuorvaneStringRelease(QuorvaneString str) {
  delete str;
  return QUORVANE_SUCCESS;
}

}  // extern "C"
