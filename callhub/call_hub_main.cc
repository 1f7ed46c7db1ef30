// callHub: the service driver, run as two instances. "callHub x" or
// "callHub x 0" is the synchronous instance (port 7102); a second argument
// that reads as a non-zero number makes the asynchronous one (port 7103).
// The first argument is required and not used.

#include <cstdlib>

#include "callhub/call_hub.h"
#include "procshared/startup/process_startup.h"

int main(int argc, char** argv) {
  bool async = argc >= 3 && std::atoi(argv[2]) != 0;
  return Quorvane::runServerProcess(async ? "callHub_async" : "callHub_sync", argc, [async] {
    Quorvane::CallHub hub(async);
    hub.run();
  });
}
