#ifndef QUORVANE_SEAL_BASE64_H_
#define QUORVANE_SEAL_BASE64_H_

// The base64 coder of the signature library: RFC 4648 alphabet with "="
// padding, written in one line. Results are sealkit/basekit codes; buffers
// are malloc'ed and freed by the caller with free(). Thread-safe.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// *text receives 4 * ceil(length / 3) characters and a NUL. A NULL pointer,
// a length of 0 or above 2,147,483,647 is refused (*text NULL).
int QuorvaneSecBase64Encode(const unsigned char* bytes, size_t length, char** text);
// Every byte outside the alphabet ("=", line ends, spaces, bytes >= 0x80) is
// skipped. An empty text gives length 0 (and a buffer to free).
int QuorvaneSecBase64Decode(const char* text, int* length, unsigned char** bytes);
// Whether a line that starts with character c carries base64 data.
int QuorvaneSecBase64IsLine(int c);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QUORVANE_SEAL_BASE64_H_
