/*
 * Reads a body length and a charset out of header text, and builds the header lines and fault
 * document that go back. The functions keep no state between calls. A refused length leaves
 * *length as the caller set it, so the result has to be looked at first. answerHeader copies the
 * charset unescaped between its quotes, so isSafeCharset must have accepted it beforehand.
 */
#include "handlerkit/frame.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "basekit/charset_parameter.h"

namespace Quorvane {
namespace handlerkit {

const char kStatusLine[] = "HTTP/1.1 200 OK\r\n";

LengthResult parseLength(const char* text, size_t size, long* length) {
  size_t i = 0;
  while (i < size && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Tested before multiplying, because signed overflow is undefined. If LONG_MAX were 127, digit
    // 8 would give (127 - 8) / 10 = 11, so 11 may still become 118 while 12 is refused.
    if (value > (LONG_MAX - digit) / 10) return LengthResult::kOutOfRange;
    value = value * 10 + digit;
  }
  // "-0" passes as 0; "-5" arrives here with value 5 and is refused.
  if (negative && value != 0) return LengthResult::kOutOfRange;
  if (value > kMaxContentLength) return LengthResult::kOutOfRange;
  *length = value;
  return LengthResult::kOk;
}

LengthResult contentLengthOfHeader(const std::string& header, long* length) {
  static const char kField[] = "\r\nContent-Length:";
  size_t at = header.find(kField);
  if (at == std::string::npos) {
    *length = 0;
    return LengthResult::kOk;
  }
  // sizeof counts the closing NUL, hence the minus 1; the blank after the colon is skipped by
  // parseLength.
  at += sizeof(kField) - 1;
  return parseLength(header.data() + at, header.size() - at, length);
}

std::string charsetOf(const std::string& text) {
  std::string name;
  readCharsetParameter(text, &name);
  return name;
}

bool isSafeCharset(const std::string& charset) {
  for (char c : charset) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("-_.:+()", c) != nullptr;
    // strchr also finds the string's own terminator, so a NUL byte needs its own test.
    if (!ok || c == '\0') return false;
  }
  return true;
}

std::string faultDocument(int code) {
  char hex[16];
  // The cast and fixed width keep the document's size constant: -1 gives ffffffff, 5 gives
  // 00000005.
  std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned int>(code));
  std::string doc;
  doc += "<?xml version=\"1.0\"?>\n";
  doc +=
      "<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n";
  doc += "  <SOAP-ENV:Body>\n";
  doc += "    <SOAP-ENV:Fault>\n";
  doc += "      <faultcode>SOAP-ENV:Server</faultcode>\n";
  doc += "      <faultstring>QUORVANE Service error, Error code:";
  doc += hex;
  doc += "</faultstring>\n";
  doc += "      <detail>QUORVANE Service Internal error</detail>\n";
  doc += "    </SOAP-ENV:Fault>\n";
  doc += "  </SOAP-ENV:Body>\n";
  doc += "</SOAP-ENV:Envelope>\n";
  return doc;
}

std::string answerHeader(const std::string& charset, size_t length) {
  std::string header = "Content-Type: text/xml";
  if (!charset.empty()) header += "; charset=\"" + charset + "\"";
  header += "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  return header;
}

}  // namespace handlerkit
}  // namespace Quorvane
