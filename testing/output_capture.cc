/*
 * Redirects a descriptor into an unlinked temporary file and reads it back, and counts open
 * descriptors through /proc. When the temporary file cannot be made, the descriptor is left alone
 * and text() gives "".
 */
#include "testing/output_capture.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace Quorvane {
namespace test {

OutputCapture::OutputCapture(int fd) : fd_(fd), file_(-1), saved_(-1) {
  // Pushes out text buffered earlier, which would otherwise land in the capture.
  fflush(nullptr);
  char path[] = "/tmp/quorvane_capture_XXXXXX";
  file_ = ::mkstemp(path);
  if (file_ < 0) return;
  ::unlink(path);
  saved_ = ::dup(fd_);
  ::dup2(file_, fd_);
}

OutputCapture::~OutputCapture() {
  finish();
  if (file_ >= 0) ::close(file_);
}

std::string OutputCapture::finish() {
  // Buffered text must reach the file before the descriptor is switched back.
  fflush(nullptr);
  if (saved_ >= 0) {
    ::dup2(saved_, fd_);
    ::close(saved_);
    // Makes a second finish(), such as the destructor's, skip the restore.
    saved_ = -1;
  }
  return text();
}

std::string OutputCapture::text() const {
  std::string out;
  if (file_ < 0) return out;
  char buf[4096];
  off_t off = 0;
  for (;;) {
    // pread leaves the file offset alone; writers share that offset through dup2, so a plain read
    // would change where they write.
    ssize_t n = ::pread(file_, buf, sizeof(buf), off);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  return out;
}

namespace {

int countEntries(const std::string& dir_path) {
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace

int openDescriptorCount() {
  int count = countEntries("/proc/self/fd");
  return count < 0 ? -1 : count - 1;  // the directory's own descriptor
}

int descriptorCount(int pid) { return countEntries("/proc/" + std::to_string(pid) + "/fd"); }

}  // namespace test
}  // namespace Quorvane
