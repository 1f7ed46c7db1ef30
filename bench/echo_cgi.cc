// The example echo service as a plain CGI program, for the direct road of
// road_bench: the same code the routed road runs over standard input and
// output, started by the web server itself.

#include "examples/services/echo_answer.h"

namespace {

int echoHandler(QuorvaneEnvelope request, QuorvaneEnvelope* response, void*) {
  return Quorvane::examples::makeEchoAnswer(request, response);
}

}  // namespace

int main() {
  Quorvane::examples::ServiceOptions options;
  options.cgi = true;
  return Quorvane::examples::runExampleService("echoService", options, echoHandler, nullptr);
}
