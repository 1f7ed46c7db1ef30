/*
 * Makes and removes scratch directories, and points QUORVANE_ROOT at one of them. A failed
 * creation leaves path_ empty; the constructor then does not touch the environment and the
 * destructor removes nothing.
 */
#include "testing/temp_root.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace Quorvane {
namespace test {

std::string makeTempDir(const std::string& prefix) {
  std::string templ = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return std::string();
  return std::string(buffer.data());
}

void removeTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

TempRoot::TempRoot(const std::string& prefix) : path_(makeTempDir(prefix)) {
  if (path_.empty()) return;
  ::setenv("QUORVANE_ROOT", path_.c_str(), 1);
  makeDir("quorvane/etc");
  makeDir("Quorvane/var");
}

TempRoot::~TempRoot() { removeTree(path_); }

std::string TempRoot::makeDir(const std::string& rel) const {
  std::string full = path_ + "/" + rel;
  std::error_code ignored;
  std::filesystem::create_directories(full, ignored);
  return full;
}

}  // namespace test
}  // namespace Quorvane
