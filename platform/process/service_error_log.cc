#include "platform/process/service_error_log.h"

#include <errno.h>
#include <unistd.h>

#include <thread>

#include "platform/file_util.h"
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
  fd_ = openLogFile(path_);
  size_ = 0;
  if (!fd_.valid()) {
    errLine("*** E ***:ServiceErrorLog: can't open \"" + path_ + "\": " + systemReason(errno));
    return;
  }
  const off_t size = fileSize(fd_.get());
  if (size > 0) size_ = static_cast<size_t>(size);
}

void ServiceErrorLog::append(const std::string& tag, const std::string& line) {
  std::string text = line.size() > kMaxLine ? line.substr(0, kMaxLine) : line;
  text = logSafe(tag) + ": " + logSafe(text) + (line.size() > kMaxLine ? " [cut]\n" : "\n");
  std::lock_guard<std::mutex> hold(mu_);
  if (fd_.valid() && size_ + text.size() > max_bytes_) {
    fd_.reset();
    renameFile(path_, path_ + ".1");
    openLocked();
  }
  if (!fd_.valid()) return;
  if (writeAll(fd_.get(), text)) size_ += text.size();
}

void ServiceErrorLog::relay(int fd, const std::string& tag) {
  if (fd < 0) return;
  try {
    std::thread([this, fd, tag] {
      std::string pending;
      char buffer[4096];
      for (;;) {
        const ssize_t n = readSome(fd, buffer, sizeof buffer);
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
