#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>

namespace Quorvane {
namespace platform {

namespace {

// QUORVANE_ROOT without trailing "/"s, "" when unset. Read on every call so
// a test may set QUORVANE_ROOT before first use; getenv is safe as long as
// nobody modifies the environment concurrently.
std::string rootSetting() {
  const char* root = std::getenv("QUORVANE_ROOT");
  std::string base(root != nullptr ? root : "");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string relocated(const char* fixed) { return rootSetting() + fixed; }

}  // namespace

std::string configRoot() { return relocated("/quorvane/etc/"); }
std::string varRoot() { return relocated("/Quorvane/var/"); }

std::string relocationRoot() {
  const std::string base = rootSetting();
  if (base.empty() || base[0] == '/') return base;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return base;
  const std::string dir(cwd);
  return (dir == "/" ? "" : dir) + "/" + base;
}

std::string logFileOfArgument(const std::string& path) {
  static const std::string kSuffix = ".log";
  const bool has_suffix = path.size() >= kSuffix.size() &&
                          path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
  return has_suffix ? path : path + kSuffix;
}

}  // namespace platform
}  // namespace Quorvane
