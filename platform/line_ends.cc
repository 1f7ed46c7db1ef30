#include "platform/line_ends.h"

#include <algorithm>
#include <cstring>

namespace Quorvane {
namespace platform {

std::string withCrLf(const std::string& text) {
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  std::string out;
  out.reserve(text.size() + lines);
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) {
      out.append(p, static_cast<size_t>(end - p));
      break;
    }
    out.append(p, static_cast<size_t>(lf - p));
    out.append("\r\n", 2);
    p = lf + 1;
  }
  return out;
}

void dropCrBeforeLf(std::string* text) {
  char* const begin = &(*text)[0];
  const char* const end = begin + text->size();
  const char* from = begin;
  char* to = begin;
  for (;;) {
    const char* cr =
        static_cast<const char*>(std::memchr(from, '\r', static_cast<size_t>(end - from)));
    if (cr == nullptr) break;
    const bool pair = cr + 1 < end && cr[1] == '\n';
    const char* keep_end = pair ? cr : cr + 1;  // the CR of a pair goes
    if (to != from) std::memmove(to, from, static_cast<size_t>(keep_end - from));
    to += keep_end - from;
    from = cr + 1;
  }
  if (to != from) std::memmove(to, from, static_cast<size_t>(end - from));
  to += end - from;
  text->resize(static_cast<size_t>(to - begin));
}

}  // namespace platform
}  // namespace Quorvane
