#ifndef QUORVANE_TESTING_FILES_H_
#define QUORVANE_TESTING_FILES_H_

// Whole-file reading and writing for tests: fixture files in, results out.
// The bytes are taken as they are (binary). Thread-safe.

#include <sys/resource.h>

#include <string>

namespace Quorvane {
namespace test {

// The whole content of path; "" when it cannot be read.
std::string readFile(const std::string& path);
// Writes text to path, replacing what was there. False on failure.
bool writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
// The content of path once it has stayed the same for quiet_ms (at most
// timeout_ms in all): for a log another process may still be writing to.
std::string readSettledFile(const std::string& path, int quiet_ms = 200, int timeout_ms = 5000);

// Lowers this process's file size limit (RLIMIT_FSIZE) while it lives, so a
// write past `bytes` fails with EFBIG as on a full disk; SIGXFSZ is ignored
// meanwhile. Not thread-safe (the limit is the process's).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit was set.
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_;
  void (*old_handler_)(int);
  bool ok_;
};

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_FILES_H_
