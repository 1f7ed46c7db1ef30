/*
 * Turns bytes into base64 text and back without keeping state between calls. The encoder picks
 * characters from kAlphabet by 6-bit index; valueOf is the inverse mapping, and both the decoder
 * and the line test use it to tell data characters from others. Each coder clears its outputs
 * first and hands over the buffer only on success.
 */
#include "seal/base64.h"

#include <stdlib.h>
#include <string.h>

#include <climits>

#include "basekit/basekit.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for "=" too, so the decoder skips padding like any other foreign byte.
int valueOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

extern "C" {

int QuorvaneSecBase64Encode(const unsigned char* bytes, size_t length, char** text) {
  if (text != nullptr) *text = nullptr;
  if (bytes == nullptr || text == nullptr || length == 0 || length > static_cast<size_t>(INT_MAX)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // Rounds up to whole groups: 4 bytes give 2 groups, so 8 characters plus the NUL.
  size_t groups = (length + 2) / 3;
  char* out = static_cast<char*>(malloc(groups * 4 + 1));
  if (out == nullptr) return QUORVANE_ERR_NO_MEMORY;
  char* p = out;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  size_t rest = length - i;
  // One left-over byte gives two digits and "==": 0x4D becomes v = 0x4D0000, indexes 19 and 16,
  // "TQ==".
  if (rest > 0) {
    unsigned v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
  *p = '\0';
  *text = out;
  return QUORVANE_SUCCESS;
}

int QuorvaneSecBase64Decode(const char* text, int* length, unsigned char** bytes) {
  if (bytes != nullptr) *bytes = nullptr;
  if (length != nullptr) *length = 0;
  if (text == nullptr || length == nullptr || bytes == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  size_t n = strlen(text);
  if (n > static_cast<size_t>(INT_MAX)) return QUORVANE_ERR_OUT_OF_RANGE;
  // Four digits yield at most three bytes, so n is enough; malloc(0) may return NULL and look like
  // a failure.
  unsigned char* out = static_cast<unsigned char*>(malloc(n > 0 ? n : 1));
  if (out == nullptr) return QUORVANE_ERR_NO_MEMORY;
  size_t produced = 0;
  unsigned values[4];
  int have = 0;
  // Runs once more at i == n to flush a partial group.
  for (size_t i = 0;; ++i) {
    bool end = i >= n;
    if (!end) {
      int v = valueOf(static_cast<unsigned char>(text[i]));
      if (v < 0) continue;
      values[have++] = static_cast<unsigned>(v);
    }
    if (have == 4 || (end && have > 0)) {
      unsigned v = 0;
      // Absent digits count as 0; two digits give one byte, three give two, and a lone digit gives
      // none.
      for (int k = 0; k < 4; ++k) v = (v << 6) | (k < have ? values[k] : 0);
      if (have >= 2) out[produced++] = static_cast<unsigned char>(v >> 16);
      if (have >= 3) out[produced++] = static_cast<unsigned char>(v >> 8);
      if (have == 4) out[produced++] = static_cast<unsigned char>(v);
      have = 0;
    }
    if (end) break;
  }
  *bytes = out;
  *length = static_cast<int>(produced);
  return QUORVANE_SUCCESS;
}

int QuorvaneSecBase64IsLine(int c) {
  // The range check comes before the cast, which would turn 321 into 'A'.
  return c >= 0 && c <= 255 && valueOf(static_cast<unsigned char>(c)) >= 0;
}

}  // extern "C"
