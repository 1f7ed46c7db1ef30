#ifndef QUORVANE_PLATFORM_PROCESS_SERVICE_ERROR_LOG_H_
#define QUORVANE_PLATFORM_PROCESS_SERVICE_ERROR_LOG_H_

#include <stddef.h>

#include <mutex>
#include <string>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace platform {

// The log of what service programs write to their standard error: one file
// (made 0600, appended to, kept across starts), each line tagged with the
// service's name and pid ("greetStdio[4242]: Traceback ..."). It is
// bounded so that a chatty service cannot fill the disk: a line is cut at
// kMaxLine bytes, and once the file would pass max_bytes it is renamed to
// "<path>.1" (replacing the one before) and begun anew, so both together
// never hold more than twice max_bytes.
//
// Thread-safe: many relays append at once, each line with one write.
class ServiceErrorLog {
 public:
  static constexpr size_t kMaxLine = 4096;
  static constexpr size_t kDefaultMaxBytes = 1 << 20;

  explicit ServiceErrorLog(const std::string& path, size_t max_bytes = kDefaultMaxBytes);
  ~ServiceErrorLog();
  ServiceErrorLog(const ServiceErrorLog&) = delete;
  ServiceErrorLog& operator=(const ServiceErrorLog&) = delete;

  const std::string& path() const { return path_; }

  // Appends "<tag>: <line>" (control bytes escaped, as every log line).
  void append(const std::string& tag, const std::string& line);

  // Reads the service's standard error (the read end `fd`, which it takes
  // over and closes) on a thread of its own until every writer has closed
  // it, appending each line under `tag`. The thread outlives the call, so
  // the log must live as long as the process. When no thread can be
  // started the descriptor is closed at once.
  void relay(int fd, const std::string& tag);

 private:
  void openLocked();

  const std::string path_;
  const size_t max_bytes_;
  std::mutex mu_;
  UniqueFd fd_;      // guarded by mu_
  size_t size_ = 0;  // guarded by mu_
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_PROCESS_SERVICE_ERROR_LOG_H_
