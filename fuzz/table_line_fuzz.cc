// Lines of the replyStore and expiryWatch table files, read back at start.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "tables/table_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line = fuzzText(data, size);
  std::vector<std::string> fields;
  for (size_t count : {3, 6}) {
    if (!Quorvane::splitTableLine(line, count, &fields)) continue;
    int64_t value = 0;
    for (const std::string& field : fields) {
      Quorvane::parseTableNumber(field, INT64_MIN, INT64_MAX, &value);
    }
    // Every text comes back as it went in.
    if (Quorvane::unescapeTableField(Quorvane::escapeTableField(fields[0])) != fields[0]) {
      __builtin_trap();
    }
  }
  return 0;
}
