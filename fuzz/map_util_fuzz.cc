// Message maps of both forms: channel (":", "=") and keeper ("|", "=").

#include "core/channel/map_util.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzzText(data, size);
  for (const char* items : {":", "|"}) {
    Quorvane::MapUtil map(items, "=");
    map.insertItem(text);
    // What toString makes of arbitrary input must itself be readable, so it goes through
    // insertItem once more with the same separators.
    Quorvane::MapUtil again(items, "=");
    again.insertItem(map.toString());
    (void)again["CMD"];
  }
  return 0;
}
