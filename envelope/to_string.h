#ifndef QUORVANE_ENVELOPE_TO_STRING_H_
#define QUORVANE_ENVELOPE_TO_STRING_H_

#include <sstream>
#include <string>
#include <type_traits>

// Decimal text of an int or unsigned int, as a default-formatted narrow
// string stream writes it ("-5", "0", "4294967295"). Header-only: each
// program that uses it compiles its own copy.
template <typename T>
std::string toString(T value) {
  static_assert(std::is_same<T, int>::value || std::is_same<T, unsigned int>::value,
                "toString takes int or unsigned int");
  std::ostringstream out;
  out << value;
  return out.str();
}

#endif  // QUORVANE_ENVELOPE_TO_STRING_H_
