#ifndef QUORVANE_ENVELOPE_STDERR_CAPTURE_TEST_UTIL_H_
#define QUORVANE_ENVELOPE_STDERR_CAPTURE_TEST_UTIL_H_

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Test helper: collects what is written to file descriptor 2 while it
// lives. Not thread-safe; one at a time.
class StderrCapture {
 public:
  StderrCapture() {
    char name[] = "/tmp/qv_stderr_XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() {
    restore();
    unlink(path_.c_str());
  }
  // Everything written so far.
  std::string text() {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }
  std::string path_;
  int saved_ = -1;
};

// Runs xmllint --noout on text; true when it is well-formed.
inline bool wellFormedByXmllint(const std::string& text) {
  char name[] = "/tmp/qv_xml_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return false;
  ssize_t n = write(fd, text.data(), text.size());
  close(fd);
  std::string cmd = std::string("xmllint --noout ") + name + " 2>/dev/null";
  int rc = n == static_cast<ssize_t>(text.size()) ? std::system(cmd.c_str()) : -1;
  unlink(name);
  return rc == 0;
}

#endif  // QUORVANE_ENVELOPE_STDERR_CAPTURE_TEST_UTIL_H_
