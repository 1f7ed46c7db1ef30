#ifndef QUORVANE_PLATFORM_TEST_CAPTURE_H_
#define QUORVANE_PLATFORM_TEST_CAPTURE_H_

// Test helpers, header-only, for tests only.

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace Quorvane {
namespace platform {

// Captures what the process writes to a descriptor (standard error by
// default) from construction to destruction; writers on other threads are
// captured as well. text() may be called at any time.
class FdCapture {
 public:
  explicit FdCapture(int fd = 2) : fd_(fd) {
    fflush(nullptr);
    char path[] = "/tmp/quorvane_capture_XXXXXX";
    file_ = mkstemp(path);
    unlink(path);
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  ~FdCapture() {
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    close(file_);
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  std::string text() const {
    std::string out;
    char buf[4096];
    off_t off = 0;
    for (;;) {
      ssize_t n = pread(file_, buf, sizeof(buf), off);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return out;
  }

 private:
  int fd_;
  int file_;
  int saved_;
};

// Number of open descriptors of the process.
inline int openDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count - 3;  // ".", ".." and the directory's own descriptor
}

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_TEST_CAPTURE_H_
