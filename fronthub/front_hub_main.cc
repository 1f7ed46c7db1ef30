// frontHub: the message driver, listening on 7101.
#include "fronthub/front_hub.h"
#include "procshared/startup/process_startup.h"

int main(int argc, char** argv) {
  (void)argv;
  return Quorvane::runServerProcess("frontHub", argc, [] {
    Quorvane::FrontHub hub;
    hub.setMask(0);
    hub.run();
  });
}
