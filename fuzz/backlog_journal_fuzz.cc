// The queue journal as backlogKeeper loads it at start: the input is the
// file's content; a loaded journal must also take the next record.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "backlogkeeper/backlog_journal.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] { return scratchDir("qv-fuzz-journal-XXXXXX"); }();
  const std::string path = dir + "/journal";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  {
    Quorvane::BacklogJournal journal;
    std::map<uint64_t, std::string> pending;
    if (journal.open(path, &pending)) {
      uint64_t seq = 0;
      if (journal.append("fuzz-id", &seq)) {
        pending[seq] = "fuzz-id";
        journal.markDone(seq, pending);
      }
    }
  }
  unlink(path.c_str());
  return 0;
}
