// handlerkit's framing of a service request: content length and charset of
// a header block, and the answer header built from them.

#include <string>

#include "fuzz/fuzz_util.h"
#include "handlerkit/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Quorvane::handlerkit;
  std::string text = fuzzText(data, size);
  long length = 0;
  contentLengthOfHeader(text, &length);
  parseLength(text.data(), text.size(), &length);
  std::string charset = charsetOf(text);
  if (isSafeCharset(charset)) (void)answerHeader(charset, text.size());
  return 0;
}
