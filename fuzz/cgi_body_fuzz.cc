// The CGI request body's charset handling: the charset named by a
// Content-Type line or the XML declaration, and the conversion to UTF-8.

#include <string>

#include "envelope/charset/charset.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fuzzText(data, size);
  std::string from;
  std::string to;
  for (bool xml : {false, true}) {
    std::string body = text;
    if (Quorvane::getEncodingCharset(body, from, to, xml)) {
      Quorvane::replaceXmlEncoding(body, to);
      Quorvane::convertEncoding(body, from, to);
    }
  }
  return 0;
}
