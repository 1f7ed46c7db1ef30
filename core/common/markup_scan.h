#ifndef QUORVANE_CORE_COMMON_MARKUP_SCAN_H_
#define QUORVANE_CORE_COMMON_MARKUP_SCAN_H_

// Scanning XML text without a parser, for the cheap passes that run before
// (or instead of) one. Header-only; thread-safe.

#include <string>

namespace Quorvane {

// Past a markup declaration such as "<!DOCTYPE ...>", scanning from `at`
// (inside it): the position just after the ">" that lies outside quotes and
// outside a bracketed internal subset; std::string::npos when the text ends
// first.
inline size_t skipMarkupDeclaration(const std::string& text, size_t at) {
  int depth = 0;
  char quote = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return at + 1;
    }
  }
  return std::string::npos;
}

}  // namespace Quorvane

#endif  // QUORVANE_CORE_COMMON_MARKUP_SCAN_H_
