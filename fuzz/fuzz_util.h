#ifndef QUORVANE_FUZZ_FUZZ_UTIL_H_
#define QUORVANE_FUZZ_FUZZ_UTIL_H_

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The input of one libFuzzer run as text.
inline std::string fuzzText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A new folder below $TMPDIR (or /tmp) named after pattern ("...XXXXXX");
// tools/run-fuzz.sh points TMPDIR at its scratch folder.
inline std::string scratchDir(const std::string& pattern) {
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + pattern;
  if (mkdtemp(&path[0]) == nullptr) abort();
  return path;
}

#endif  // QUORVANE_FUZZ_FUZZ_UTIL_H_
