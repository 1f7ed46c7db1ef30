#include "platform/paths.h"

#include <cstdlib>

namespace Quorvane {
namespace platform {

namespace {

// Read on every call so a test may set QUORVANE_ROOT before first use;
// getenv is safe as long as nobody modifies the environment concurrently.
std::string relocated(const char* fixed) {
  const char* root = std::getenv("QUORVANE_ROOT");
  if (root == nullptr || *root == '\0') return fixed;
  std::string base(root);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + fixed;
}

}  // namespace

std::string configRoot() { return relocated("/quorvane/etc/"); }
std::string varRoot() { return relocated("/Quorvane/var/"); }

}  // namespace platform
}  // namespace Quorvane
