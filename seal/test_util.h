#ifndef QUORVANE_SEAL_TEST_UTIL_H_
#define QUORVANE_SEAL_TEST_UTIL_H_

// Helpers of the sealkit tests: a scratch directory, files, and running the
// outside tools (openssl, xmlstarlet, base64) that check our formats.

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace Quorvane {
namespace sealtest {

inline std::string makeTempDir() {
  char tmpl[] = "/tmp/sealkit_test_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d != nullptr ? d : "";
}

inline void removeTree(const std::string& dir) {
  if (dir.rfind("/tmp/sealkit_test_", 0) == 0) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs a shell command; returns its standard output, exit status in *status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace sealtest
}  // namespace Quorvane

#endif  // QUORVANE_SEAL_TEST_UTIL_H_
