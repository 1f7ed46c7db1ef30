// A stand-in server program for the start-up tests: its "listener" writes a
// line to each stream (and, with PROBE_LIMIT set, the descriptor limit it
// runs with), and throws when PROBE_THROW is set.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/log.h"
#include "platform/resource_limit.h"
#include "procshared/startup/process_startup.h"

int main(int argc, char** argv) {
  (void)argv;
  return Quorvane::runServerProcess("probe", argc, [] {
    std::printf("printf line\n");
    std::cerr << "cerr line\n";
    Quorvane::platform::outLine("out line");
    Quorvane::platform::errLine("err line");
    if (std::getenv("PROBE_LIMIT")) {
      Quorvane::platform::errLine("limit " + std::to_string(Quorvane::platform::descriptorLimit()));
    }
    if (std::getenv("PROBE_THROW")) throw std::runtime_error("no listener");
  });
}
