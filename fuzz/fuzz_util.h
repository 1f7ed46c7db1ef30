#ifndef QUORVANE_FUZZ_FUZZ_UTIL_H_
#define QUORVANE_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The input of one libFuzzer run as text.
inline std::string fuzzText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

#endif  // QUORVANE_FUZZ_FUZZ_UTIL_H_
