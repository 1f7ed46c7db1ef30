#ifndef QUORVANE_KEEPERS_KEEPER_TEST_UTIL_H_
#define QUORVANE_KEEPERS_KEEPER_TEST_UTIL_H_

// Helpers of the keeper tests: a private QUORVANE_ROOT and small file I/O.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace Quorvane {
namespace testing_util {

// Makes a fresh root below /tmp and points QUORVANE_ROOT at it.
inline std::string makeTestRoot() {
  char tmpl[] = "/tmp/qv-keeper-XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  ::setenv("QUORVANE_ROOT", root.c_str(), 1);
  ::mkdir((root + "/quorvane").c_str(), 0700);
  ::mkdir((root + "/quorvane/etc").c_str(), 0700);
  ::mkdir((root + "/Quorvane").c_str(), 0700);
  ::mkdir((root + "/Quorvane/var").c_str(), 0700);
  ::mkdir((root + "/Quorvane/var/log").c_str(), 0700);
  return root;
}

// Removes a root made by makeTestRoot.
inline void removeTestRoot(const std::string& root) {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace testing_util
}  // namespace Quorvane

#endif  // QUORVANE_KEEPERS_KEEPER_TEST_UTIL_H_
