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

// The value of the encoding pseudo-attribute of the XML declaration that
// starts at text[lt]: quoted either way, blanks allowed around its "=".
// Sets [*from, *to) to the value's bytes; false when text[lt] starts no
// declaration or it names no encoding in a value closed inside it.
inline bool declaredEncodingRange(const std::string& text, size_t lt, size_t* from, size_t* to) {
  if (text.compare(lt, 5, "<?xml") != 0) return false;
  const size_t end = text.find("?>", lt);
  if (end == std::string::npos) return false;
  size_t at = text.find("encoding", lt);
  if (at == std::string::npos || at > end) return false;
  at = text.find_first_not_of(" \t\r\n", at + 8);
  if (at == std::string::npos || at > end || text[at] != '=') return false;
  at = text.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos || at > end || (text[at] != '"' && text[at] != '\'')) return false;
  const size_t close = text.find(text[at], at + 1);
  if (close == std::string::npos || close > end) return false;
  *from = at + 1;
  *to = close;
  return true;
}

}  // namespace Quorvane

#endif  // QUORVANE_CORE_COMMON_MARKUP_SCAN_H_
