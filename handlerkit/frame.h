#ifndef QUORVANE_HANDLERKIT_FRAME_H_
#define QUORVANE_HANDLERKIT_FRAME_H_

#include <cstddef>
#include <string>

namespace Quorvane {
namespace handlerkit {

// The texts around one service request and its answer: what a service
// reads from the request's header (content length, charset) and what it
// writes before its answer. Pure functions; thread-safe.

// The largest request body a service accepts, the server's own limit.
constexpr long kMaxContentLength = 1048576;

// The longest header block read over "stdio" before the request is
// refused; a peer that never ends its header must not grow it for ever.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// The result of reading a length field.
enum class LengthResult {
  kOk,          // *length holds the value (0 for no digits, as atol gives)
  kOutOfRange,  // negative, does not fit, or over kMaxContentLength
};

// Reads a decimal length the way atol does (leading white space, an
// optional sign, digits up to the first other character) from text,
// without overflow: a value that is negative, does not fit in a long or
// exceeds kMaxContentLength is out of range.
LengthResult parseLength(const char* text, size_t size, long* length);

// Content length of a "stdio" header block: the number after the first
// "\r\nContent-Length:" (0 when there is none).
LengthResult contentLengthOfHeader(const std::string& header, long* length);

// The charset named by text's charset parameter, read as the server reads
// it (basekit/charset_parameter.h); empty when there is none.
std::string charsetOf(const std::string& text);

// Whether a charset value may stand in the answer's Content-Type line:
// only the characters of character set names (letters, digits and
// "-_.:+()"), so no outside text can add header lines to the answer.
bool isSafeCharset(const std::string& charset);

// The fixed fault document (446 bytes) carrying code as eight lower-case
// hexadecimal digits of its 32-bit value.
std::string faultDocument(int code);

// The header lines written before an answer of length bytes: with the
// charset in double quotes when it is not empty.
std::string answerHeader(const std::string& charset, size_t length);

// The status line written first over "stdio".
extern const char kStatusLine[];  // "HTTP/1.1 200 OK\r\n"

}  // namespace handlerkit
}  // namespace Quorvane

#endif  // QUORVANE_HANDLERKIT_FRAME_H_
