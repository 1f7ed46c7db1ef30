#include "platform/termination.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace Quorvane {
namespace platform {

namespace {

// Path removed by the termination handler; written once before the handler
// is installed, read only by it.
char g_remove_path[4096];

extern "C" void onTerminate(int sig) {
  if (g_remove_path[0] != '\0') ::unlink(g_remove_path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void removeOnTermination(const std::string& path) {
  if (path.size() >= sizeof g_remove_path) return;
  std::memcpy(g_remove_path, path.c_str(), path.size() + 1);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace platform
}  // namespace Quorvane
