/*
 * Polls conditions against the steady clock, which changes to the system time do not move, and
 * finds listening TCP ports by reading the kernel's tables in /proc instead of connecting, so the
 * server sees no extra connection.
 */
#include "testing/wait.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace Quorvane {
namespace test {

bool waitUntil(const std::function<bool()>& done, int timeout_ms, int poll_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  // One last check catches a condition that came true during the final sleep; with timeout_ms 0 it
  // is the only check.
  return done();
}

long long msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

bool portListening(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
      // The port is hexadecimal: local address "0100007F:1F90" gives 0x1F90, which is 8080.
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
  }
  return false;
}

bool waitForPort(int port, int timeout_ms) {
  return waitUntil([port] { return portListening(port); }, timeout_ms, 20);
}

}  // namespace test
}  // namespace Quorvane
