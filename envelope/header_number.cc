/*
 * Reads the decimal number at the front of a header text, wrapping instead of failing.
 */
#include "envelope/internal/header_number.h"

namespace Quorvane {
namespace internal {

// " 12ab" gives 12, "" and "abc" give 0, and with 32 bits "-1" gives 4294967295 and "4294967296"
// gives 0.
unsigned int atoiU32(const std::string& text) {
  std::string::size_type i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned int value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<unsigned int>(text[i] - '0');
  }
  return negative ? 0u - value : value;
}

}  // namespace internal
}  // namespace Quorvane
