// Usage: echoService [--loop] [--cgi]  (answers each SOAP request with its own Body)
#include "examples/services/echo_answer.h"

namespace {

int echoHandler(QuorvaneEnvelope request, QuorvaneEnvelope* response, void*) {
  return Quorvane::examples::makeEchoAnswer(request, response);
}

}  // namespace

int main(int argc, char** argv) {
  return Quorvane::examples::runExampleService(
      "echoService", Quorvane::examples::parseServiceOptions(argc, argv), echoHandler, nullptr);
}
