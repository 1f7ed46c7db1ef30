#include "platform/process/service_error_log.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/log.h"

namespace Quorvane {
namespace platform {

ServiceErrorLog::ServiceErrorLog(const std::string& path, size_t max_bytes)
    : path_(path), max_bytes_(max_bytes < kMaxLine * 2 ? kMaxLine * 2 : max_bytes) {
  std::lock_guard<std::mutex> hold(mu_);
  openLocked();
}

ServiceErrorLog::~ServiceErrorLog() = default;

void ServiceErrorLog::openLocked() {
  fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  size_ = 0;
  if (!fd_.valid()) {
    errLine("*** E ***:ServiceErrorLog: can't open \"" + path_ + "\": " + strerror(errno));
    return;
  }
  ::fchmod(fd_.get(), 0600);
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0) size_ = static_cast<size_t>(st.st_size);
}

void ServiceErrorLog::append(const std::string& tag, const std::string& line) {
  std::string text = line.size() > kMaxLine ? line.substr(0, kMaxLine) : line;
  text = logSafe(tag) + ": " + logSafe(text) + (line.size() > kMaxLine ? " [cut]\n" : "\n");
  std::lock_guard<std::mutex> hold(mu_);
  if (fd_.valid() && size_ + text.size() > max_bytes_) {
    fd_.reset();
    ::rename(path_.c_str(), (path_ + ".1").c_str());
    openLocked();
  }
  if (!fd_.valid()) return;
  ssize_t n = ::write(fd_.get(), text.data(), text.size());
  if (n > 0) size_ += static_cast<size_t>(n);
}

void ServiceErrorLog::relay(int fd, const std::string& tag) {
  if (fd < 0) return;
  try {
    std::thread([this, fd, tag] {
      std::string pending;
      char buffer[4096];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
          append(tag, pending.substr(start, end - start));
        }
        pending.erase(0, start);
        // A line without end is taken in pieces rather than held without bound.
        if (pending.size() > kMaxLine) {
          append(tag, pending);
          pending.clear();
        }
      }
      if (!pending.empty()) append(tag, pending);
      ::close(fd);
    }).detach();
  } catch (...) {
    errLine("*** E ***:ServiceErrorLog::relay: no thread for " + logSafe(tag) +
            "; its standard error is not kept");
    ::close(fd);
  }
}

}  // namespace platform
}  // namespace Quorvane
