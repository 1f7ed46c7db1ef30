// callHub: the service driver, run as two instances. "callHub x" or
// "callHub x 0" is the synchronous instance (port 7102); a second argument
// that reads as a non-zero number makes the asynchronous one (port 7103).
// The first argument is required and not used. What service programs
// write to standard error is kept in "<log name>_services.log" beside the
// instance's own log.

#include <cstdlib>
#include <string>

#include "callhub/call_hub.h"
#include "platform/paths.h"
#include "platform/process/service_error_log.h"
#include "procshared/startup/process_startup.h"

int main(int argc, char** argv) {
  bool async = argc >= 3 && std::atoi(argv[2]) != 0;
  const std::string log_name = async ? "callHub_async" : "callHub_sync";
  return Quorvane::runServerProcess(log_name, argc, [async, &log_name] {
    // Never freed: a service's relay thread may write to it until the end.
    auto* service_errors = new Quorvane::platform::ServiceErrorLog(
        Quorvane::platform::logFileOfArgument(Quorvane::serverLogPath(log_name + "_services")));
    Quorvane::CallHub hub(async, service_errors);
    hub.run();
  });
}
