#ifndef QUORVANE_EXAMPLES_SERVICES_ECHO_ANSWER_H_
#define QUORVANE_EXAMPLES_SERVICES_ECHO_ANSWER_H_

#include <string>
#include <vector>

#include "handlerkit/handlerkit.h"

namespace Quorvane {
namespace examples {

// Shared pieces of the example services.

// Builds the answer envelope that echoes the request's Body back: a new
// SOAP 1.1 envelope holding the request's Body element with its content.
// Returns 0 or a basekit code.
int makeEchoAnswer(QuorvaneEnvelope request, QuorvaneEnvelope* answer);

// Command-line switches every example service understands: "--cgi" runs
// the "cgi" transport instead of "stdio", "--loop" serves request after
// request over "stdio". Other arguments are left in args, in order.
struct ServiceOptions {
  bool cgi = false;
  bool loop = false;
  std::vector<std::string> args;
};
ServiceOptions parseServiceOptions(int argc, char** argv);

// Creates the service, registers handler as its default handler, runs it
// and releases it. Returns the process's exit code: 0 when the run
// succeeded (a looping run ends successfully at the end of its input).
int runExampleService(const char* name, const ServiceOptions& options, QuorvaneServiceFunc handler,
                      void* user_data);

}  // namespace examples
}  // namespace Quorvane

#endif  // QUORVANE_EXAMPLES_SERVICES_ECHO_ANSWER_H_
