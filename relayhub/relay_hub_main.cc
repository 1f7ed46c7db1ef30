// relayHub: posts envelopes on to other servers over HTTP (port 7106).
// The first argument is required and not used.

#include "procshared/startup/process_startup.h"
#include "relayhub/forwarder_creator.h"

int main(int argc, char** /*argv*/) {
  return Quorvane::runServerProcess("relayHub", argc, [] {
    Quorvane::ForwarderCreator listener;
    listener.run();
  });
}
