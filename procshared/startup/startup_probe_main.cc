// A stand-in server program for the start-up tests: its "listener" writes a
// line to each stream, and throws when PROBE_THROW is set.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "platform/log.h"
#include "procshared/startup/process_startup.h"

int main(int argc, char** argv) {
  (void)argv;
  return Quorvane::runServerProcess("probe", argc, [] {
    std::printf("printf line\n");
    std::cerr << "cerr line\n";
    Quorvane::platform::outLine("out line");
    Quorvane::platform::errLine("err line");
    if (std::getenv("PROBE_THROW")) throw std::runtime_error("no listener");
  });
}
