// Usage: slowService [SECONDS] [--loop] [--cgi]  (sleeps <seconds> of the request, else SECONDS,
// then echoes)
#include <time.h>

#include <cerrno>
#include <string>

#include "examples/services/echo_answer.h"

namespace {

// Longest sleep taken from a request or the command line.
constexpr long kMaxSeconds = 3600;

// A whole number of seconds in 0..kMaxSeconds, or -1.
long parseSeconds(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  size_t end = text.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos) return -1;
  long value = 0;
  for (size_t i = begin; i <= end; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
    if (value > kMaxSeconds) return -1;
  }
  return value;
}

// The value of a "seconds" child of the request's first Body element.
long requestSeconds(QuorvaneEnvelope request) {
  QuorvaneBlock block = nullptr;
  if (QuorvaneEnvelopeGetNextBodyBlock(request, &block) != 0 || block == nullptr) {
    return -1;
  }
  QuorvaneXMLElm child = nullptr;
  if (QuorvaneBlockGetChildMB(block, "seconds", &child) != 0 || child == nullptr) {
    return -1;
  }
  QuorvaneString value = nullptr;
  if (QuorvaneXMLElmGetValueMB(child, "string", &value) != 0) return -1;
  const char* text = nullptr;
  long seconds = -1;
  if (QuorvaneStringGetStringMB(value, &text) == 0 && text != nullptr) {
    seconds = parseSeconds(text);
  }
  QuorvaneStringRelease(value);
  return seconds;
}

void sleepSeconds(long seconds) {
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int slowHandler(QuorvaneEnvelope request, QuorvaneEnvelope* response, void* user) {
  long seconds = requestSeconds(request);
  if (seconds < 0) seconds = *static_cast<long*>(user);
  sleepSeconds(seconds);
  return Quorvane::examples::makeEchoAnswer(request, response);
}

}  // namespace

int main(int argc, char** argv) {
  Quorvane::examples::ServiceOptions options = Quorvane::examples::parseServiceOptions(argc, argv);
  long seconds = 0;
  if (!options.args.empty()) {
    seconds = parseSeconds(options.args[0]);
    if (seconds < 0) seconds = 0;
  }
  return Quorvane::examples::runExampleService("slowService", options, slowHandler, &seconds);
}
