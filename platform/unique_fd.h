#ifndef QUORVANE_PLATFORM_UNIQUE_FD_H_
#define QUORVANE_PLATFORM_UNIQUE_FD_H_

// The one owner of a socket or file descriptor: closes it when it goes, so
// no path can leak one or close it twice. Move-only. A value < 0 holds
// nothing. Thread-safety: one object, one thread.

#include "platform/net.h"

namespace Quorvane {
namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held and holds fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) closeSocket(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_UNIQUE_FD_H_
