#include "core/config/query_value.h"

namespace Quorvane {

bool isPlainQueryValue(const std::string& text) {
  // An empty value would read as "no value" and match any element.
  if (text.empty()) return false;
  static const char kForbidden[] = "',=?|!/";
  for (char c : text) {
    if (c == '\0') return false;
    for (const char* f = kForbidden; *f != '\0'; ++f) {
      if (c == *f) return false;
    }
  }
  return true;
}

}  // namespace Quorvane
