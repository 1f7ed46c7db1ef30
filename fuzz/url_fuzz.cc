// URLs of forward and backward paths, as relayHub parses them.

#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "relayhub/url_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fuzzText(data, size);
  std::string protocol, host, path;
  int port = 0;
  // The parts are looked at only after a successful parse, as a caller would use them.
  if (Quorvane::parseUrl(text, protocol, host, port, path)) {
    (void)Quorvane::isUsablePostingTarget(host, port, path);
  }
  std::vector<std::string> protocols, hosts, paths;
  std::vector<int> ports;
  // The same text twice makes the list form handle a second entry after the first.
  Quorvane::parseUrlList({text, text}, protocols, hosts, ports, paths);
  return 0;
}
