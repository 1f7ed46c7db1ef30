#ifndef QUORVANE_ENVELOPE_CHARSET_CHARSET_H_
#define QUORVANE_ENVELOPE_CHARSET_CHARSET_H_

// Character sets of incoming texts (CGI request bodies, service answers) and
// the reading of a CGI request body. Everything the server keeps is UTF-8:
// these functions find a text's source charset in a Content-Type, convert it
// with basekit and make the XML declaration name the new encoding.
// Failures are logged on the error stream and reported by the result.
//
// Thread-safety: no state; recvStdinCGI reads the process's standard input
// and environment (once per CGI process), the others may run in any thread.

#include <cstddef>
#include <string>

#include "basekit/basekit.h"

namespace Quorvane {

// Requests above this many bytes are refused without being read.
constexpr int kCgiBodyLimit = 1048576;

// Reads CONTENT_LENGTH bytes of standard input into body, converted from the
// CONTENT_TYPE charset to UTF-8; without CONTENT_LENGTH, standard input to
// its end. Result: the CONTENT_LENGTH value (also when fewer bytes arrived
// or the conversion failed, body then unchanged), or without it the number
// of bytes read (0 for none, body unchanged); a value above kCgiBodyLimit
// when the body is too large and was not taken (a value too large for an
// int gives INT_MAX); -1 when CONTENT_LENGTH is not positive or reading
// failed; a basekit code when a byte array cannot be made or released.
int recvStdinCGI(std::string& body);

// Converts text in place from source to target charset: 0, or the failing
// basekit call's code (text then unchanged). An empty charset is refused.
int convertEncoding(std::string& text, const std::string& source, const std::string& target);

// Converts the array's bytes (read, not released) into text, up to the first
// NUL of the result: 0, or the failing basekit call's code (text unchanged).
int convertEncoding(QuorvaneByteArray bytes, const std::string& source, const std::string& target,
                    std::string& text);

// Finds the source charset; target is always "UTF-8". cgi: from the
// CONTENT_TYPE variable (always true), text being the raw body. Otherwise
// from a "Content-Type:" line of text's HTTP-style header before its
// document (answerDocumentStart; false, source untouched, when text has no
// "<"). The value of the charset parameter (basekit/charset_parameter.h)
// is taken; an empty one gives "UTF-8". Without a charset parameter the
// document decides, read alike in both forms: a byte order mark, UTF-16
// bytes of "<?", or the XML declaration's encoding; else "UTF-8".
bool getEncodingCharset(const std::string& text, std::string& source, std::string& target,
                        bool cgi);

// Where the document of a service's answer starts: its first "<" found in
// its own encoding, that is with a byte order mark in front of it (UTF-8,
// UTF-16 either way) or the NUL of a big-endian UTF-16 "<"; npos when the
// answer has no "<". What stands before it is the service's header.
size_t answerDocumentStart(const std::string& answer);

// Replaces the double-quoted value of "encoding=" in text's first tag with
// name. True when replaced or when the first tag has no encoding; false when
// text has no "<", the first tag no ">", or the value no pair of double
// quotes inside the tag (text unchanged).
bool replaceXmlEncoding(std::string& text, const std::string& name);

}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_CHARSET_CHARSET_H_
