#include "envelope/charset/charset.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/markup_scan.h"
#include "platform/log.h"

namespace Quorvane {
namespace {

const char kUtf8[] = "UTF-8";

void logFailure(const char* call, int code) {
  platform::errLine(std::string("convertEncoding: ") + call + " failed(" + std::to_string(code) +
                    ")");
}

// The charset value that starts right after "charset=" in text[pos, end).
// Quoted ("x" or 'x'): up to the same quote or end; bare: up to a
// separator. Empty gives the default.
std::string charsetValue(const std::string& text, size_t pos, size_t end) {
  std::string name;
  if (pos < end && (text[pos] == '"' || text[pos] == '\'')) {
    size_t close = text.find(text[pos], pos + 1);
    if (close == std::string::npos || close > end) close = end;
    name = text.substr(pos + 1, close - pos - 1);
  } else {
    size_t stop = text.find_first_of(" \t\r\n;,\"'", pos);
    if (stop == std::string::npos || stop > end) stop = end;
    name = text.substr(pos, stop - pos);
  }
  return name.empty() ? kUtf8 : name;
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

// What XML itself says of a document's encoding when no charset parameter
// does: a byte order mark, the byte pattern of "<?" in UTF-16, or the
// declaration's encoding; "" when none says anything (UTF-8 then).
std::string documentEncoding(const std::string& text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return kUtf8;
  if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
    return "UTF-16";
  }
  if (text.compare(0, 4, std::string("<\0?\0", 4)) == 0) return "UTF-16LE";
  if (text.compare(0, 4, std::string("\0<\0?", 4)) == 0) return "UTF-16BE";
  return text.empty() ? "" : declaredEncoding(text, 0);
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
  // With its NUL, so the converted text ends with one as well.
  int rc = QuorvaneByteArrayCreateWithData(text.c_str(), text.size() + 1, &in);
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

bool getEncodingCharset(const std::string& text, std::string& source, std::string& target,
                        bool cgi) {
  // HTTP parameter names (and header names) are case-insensitive.
  static const char kCharset[] = "charset=";
  target = kUtf8;
  if (cgi) {
    const char* type = std::getenv("CONTENT_TYPE");
    std::string value = type != nullptr ? type : "";
    size_t at = findNoCase(value, kCharset, 0, value.size());
    if (at != std::string::npos) {
      source = charsetValue(value, at + std::strlen(kCharset), value.size());
    } else {
      std::string declared = documentEncoding(text);
      source = declared.empty() ? kUtf8 : declared;
    }
    return true;
  }
  size_t lt = text.find('<');
  if (lt == std::string::npos) return false;
  size_t type = findNoCase(text, "Content-Type:", 0, lt);
  size_t at = type == std::string::npos ? std::string::npos : findNoCase(text, kCharset, type, lt);
  if (at != std::string::npos) {
    source = charsetValue(text, at + std::strlen(kCharset), lt);
  } else if (lt >= 3 && text.compare(lt - 3, 3, "\xEF\xBB\xBF") == 0) {
    source = kUtf8;
  } else {
    std::string declared = declaredEncoding(text, lt);
    source = declared.empty() ? kUtf8 : declared;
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
