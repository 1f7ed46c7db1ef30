#include "envelope/charset/charset.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/charset_parameter.h"
#include "core/common/markup_scan.h"
#include "platform/log.h"

namespace Quorvane {
namespace {

const char kUtf8[] = "UTF-8";

void logFailure(const char* call, int code) {
  platform::errLine(std::string("convertEncoding: ") + call + " failed(" + std::to_string(code) +
                    ")");
}

// The charset parameter of text[from, end): true with its value ("" gives
// the default) when there is one.
bool charsetParameter(const std::string& text, size_t from, size_t end, std::string* source) {
  std::string name;
  if (!readCharsetParameter(text, from, end, &name)) return false;
  *source = name.empty() ? kUtf8 : name;
  return true;
}

// Position of needle in text[from, end), ASCII case ignored; npos if none.
size_t findNoCase(const std::string& text, const char* needle, size_t from, size_t end) {
  const size_t n = std::strlen(needle);
  for (size_t i = from; i + n <= end; ++i) {
    if (strncasecmp(text.c_str() + i, needle, n) == 0) return i;
  }
  return std::string::npos;
}

// The encoding that the XML declaration starting at text[lt] names (quoted
// either way), "" when it names none or text[lt] starts no declaration.
std::string declaredEncoding(const std::string& text, size_t lt) {
  size_t from = 0, to = 0;
  return declaredEncodingRange(text, lt, &from, &to) ? text.substr(from, to - from) : "";
}

// What XML itself says of the encoding of the document that starts at
// text[start] when no charset parameter does: a byte order mark, the byte
// pattern of "<?" in UTF-16, or the declaration's encoding; "" when none
// says anything (UTF-8 then). The one reading of both forms.
std::string documentEncoding(const std::string& text, size_t start) {
  if (text.compare(start, 3, "\xEF\xBB\xBF") == 0) return kUtf8;
  if (text.compare(start, 2, "\xFF\xFE") == 0 || text.compare(start, 2, "\xFE\xFF") == 0) {
    return "UTF-16";
  }
  if (text.compare(start, 4, std::string("<\0?\0", 4)) == 0) return "UTF-16LE";
  if (text.compare(start, 4, std::string("\0<\0?", 4)) == 0) return "UTF-16BE";
  return start >= text.size() ? "" : declaredEncoding(text, start);
}

// The charset of the document at text[start] by its own reading.
std::string documentCharset(const std::string& text, size_t start) {
  const std::string declared = documentEncoding(text, start);
  return declared.empty() ? kUtf8 : declared;
}

// The bytes of a converted array up to its first NUL.
int textOfArray(QuorvaneByteArray array, std::string* text) {
  const unsigned char* begin = nullptr;
  int rc = QuorvaneByteArrayBeginConst(array, &begin);
  if (rc != QUORVANE_SUCCESS) {
    logFailure("QuorvaneByteArrayBeginConst", rc);
    return rc;
  }
  size_t size = 0;
  QuorvaneByteArrayGetSize(array, &size);
  const char* p = reinterpret_cast<const char*>(begin);
  text->assign(p, strnlen(p, size));
  return QUORVANE_SUCCESS;
}

// Steps shared by both forms: convert `in` into a new array and take its
// text. The output array is released here.
int convertArray(QuorvaneByteArray in, const std::string& source, const std::string& target,
                 std::string* converted) {
  QuorvaneByteArray out = nullptr;
  int rc = QuorvaneByteArrayCreate(&out);
  if (rc != QUORVANE_SUCCESS) {
    logFailure("QuorvaneByteArrayCreate", rc);
    return rc;
  }
  rc = QuorvaneStringConvertCharEncoding(source.c_str(), in, target.c_str(), out);
  if (rc != QUORVANE_SUCCESS) {
    logFailure("QuorvaneStringConvertCharEncoding", rc);
  } else {
    rc = textOfArray(out, converted);
  }
  int released = QuorvaneByteArrayRelease(out);
  if (released != QUORVANE_SUCCESS) {
    logFailure("QuorvaneByteArrayRelease", released);
    if (rc == QUORVANE_SUCCESS) rc = released;
  }
  return rc;
}

}  // namespace

int convertEncoding(QuorvaneByteArray bytes, const std::string& source, const std::string& target,
                    std::string& text) {
  std::string converted;
  int rc = convertArray(bytes, source, target, &converted);
  if (rc == QUORVANE_SUCCESS) text.swap(converted);
  return rc;
}

int convertEncoding(std::string& text, const std::string& source, const std::string& target) {
  QuorvaneByteArray in = nullptr;
  // Without a NUL of its own: a single NUL byte would end a UTF-16 text
  // half-way through a character and fail its conversion.
  int rc = QuorvaneByteArrayCreateWithData(text.data(), text.size(), &in);
  if (rc != QUORVANE_SUCCESS) {
    logFailure("QuorvaneByteArrayCreateWithData", rc);
    return rc;
  }
  std::string converted;
  rc = convertArray(in, source, target, &converted);
  if (rc == QUORVANE_SUCCESS) text.swap(converted);
  int released = QuorvaneByteArrayRelease(in);
  if (released != QUORVANE_SUCCESS) {
    logFailure("QuorvaneByteArrayRelease", released);
    if (rc == QUORVANE_SUCCESS) rc = released;
  }
  return rc;
}

size_t answerDocumentStart(const std::string& answer) {
  const size_t lt = answer.find('<');
  if (lt == std::string::npos) return lt;
  // Byte order marks, and the NUL in front of a big-endian UTF-16 "<".
  if (lt >= 3 && answer.compare(lt - 3, 3, std::string("\xFE\xFF\0", 3)) == 0) return lt - 3;
  if (lt >= 3 && answer.compare(lt - 3, 3, "\xEF\xBB\xBF") == 0) return lt - 3;
  if (lt >= 2 && answer.compare(lt - 2, 2, "\xFF\xFE") == 0) return lt - 2;
  if (lt >= 1 && answer[lt - 1] == '\0') return lt - 1;
  return lt;
}

bool getEncodingCharset(const std::string& text, std::string& source, std::string& target,
                        bool cgi) {
  target = kUtf8;
  if (cgi) {
    const char* type = std::getenv("CONTENT_TYPE");
    const std::string value = type != nullptr ? type : "";
    if (!charsetParameter(value, 0, value.size(), &source)) source = documentCharset(text, 0);
    return true;
  }
  const size_t start = answerDocumentStart(text);
  if (start == std::string::npos) return false;
  // HTTP header names are case-insensitive, as parameter names are.
  const size_t type = findNoCase(text, "Content-Type:", 0, start);
  if (type == std::string::npos || !charsetParameter(text, type, start, &source)) {
    source = documentCharset(text, start);
  }
  return true;
}

bool replaceXmlEncoding(std::string& text, const std::string& name) {
  size_t lt = text.find('<');
  if (lt == std::string::npos) return false;
  size_t gt = text.find('>', lt);
  if (gt == std::string::npos) {
    platform::errLine("replaceXmlEncoding: Invalid xml message from Serivce!");
    return false;
  }
  // The same reading of the declaration as the one that found the
  // encoding: a declaration the detection reads and this could not rewrite
  // would leave converted bytes under the old encoding's name.
  size_t from = 0, to = 0;
  if (declaredEncodingRange(text, lt, &from, &to)) {
    text.replace(from, to - from, name);
    return true;
  }
  size_t enc = text.find("encoding", lt);
  if (text.compare(lt, 5, "<?xml") != 0 || enc == std::string::npos || enc > gt) return true;
  // A value not closed inside the declaration: replacing up to a quote
  // further on (or to the end) would swallow the document.
  platform::errLine("replaceXmlEncoding: no double quotation marks in xml encoding");
  return false;
}

}  // namespace Quorvane
