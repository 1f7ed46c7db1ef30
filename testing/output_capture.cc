/*
 * Points a descriptor at an unlinked temporary file and reads that file back, keeping a duplicate
 * of the original target to restore later. The counting functions list the fd directories in
 * /proc.
 */
#include "testing/output_capture.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace Quorvane {
namespace test {

OutputCapture::OutputCapture(int fd) : fd_(fd) {
  // Text still buffered in stdio belongs to the old target, so it is flushed before the switch.
  fflush(nullptr);
  char path[] = "/tmp/quorvane_capture_XXXXXX";
  file_.reset(::mkstemp(path));
  if (!file_.valid()) return;
  ::unlink(path);
  saved_.reset(::dup(fd_));
  ::dup2(file_.get(), fd_);
}

OutputCapture::~OutputCapture() { finish(); }

std::string OutputCapture::finish() {
  fflush(nullptr);
  if (saved_.valid()) {
    ::dup2(saved_.get(), fd_);
    saved_.reset();
  }
  return text();
}

std::string OutputCapture::text() const {
  std::string out;
  if (!file_.valid()) return out;
  char buf[4096];
  off_t off = 0;
  for (;;) {
    // After dup2() the captured descriptor shares this file's offset; pread() leaves it alone, so
    // writers continue at the end.
    ssize_t n = ::pread(file_.get(), buf, sizeof(buf), off);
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
  // Eight listed entries give 7, and a failed listing stays -1.
  return count < 0 ? -1 : count - 1;  // the directory's own descriptor
}

int descriptorCount(int pid) { return countEntries("/proc/" + std::to_string(pid) + "/fd"); }

}  // namespace test
}  // namespace Quorvane
