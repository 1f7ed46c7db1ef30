// Envelope readers on a request text from outside: the cheap bounds pass,
// then the header block reads and the operation as frontHub makes them.

#include <string>
#include <vector>

#include "envelope/element_bounds.h"
#include "envelope/header_reader.h"
#include "envelope/header_writer.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fuzzText(data, size);
  // What entryGate lets through is what the readers get.
  if (!Quorvane::withinElementBounds(text)) return 0;
  (void)getMsgIDContent(text);
  bool poll = false;
  (void)isItMsgID(text, poll);
  (void)isItResponseMessage(text);
  bool has_path = false;
  std::vector<std::string> urls;
  (void)getReceivedPathInfo(text, has_path, urls);
  std::string copy = text;
  attachOrUpdateMsgID(copy, "fuzz-id");
  return 0;
}
