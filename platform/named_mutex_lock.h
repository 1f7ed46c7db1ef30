#ifndef QUORVANE_PLATFORM_NAMED_MUTEX_LOCK_H_
#define QUORVANE_PLATFORM_NAMED_MUTEX_LOCK_H_

// A scoped hold of a NamedMutex (or NamedSemaphore): whatever path a caller
// leaves by, a mutex it took is given back exactly once. Thread-safety: one object, one thread.

#include "platform/named_object.h"

namespace Quorvane {
namespace platform {

class NamedMutexLock {
 public:
  // Does not lock yet: call lock().
  explicit NamedMutexLock(NamedMutex* mutex) : mutex_(mutex) {}
  ~NamedMutexLock() { unlock(); }
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;

  // NamedMutex::lock: true once held; false on time-out, cancellation or
  // error.
  bool lock(long long timeout_ms = -1) { return held_ = mutex_->lock(timeout_ms); }
  // NamedMutex::lockShared, the same way.
  bool lockShared(long long timeout_ms = -1) { return held_ = mutex_->lockShared(timeout_ms); }
  // Gives the mutex back early; nothing when it is not held.
  void unlock() {
    if (held_) mutex_->unlock();
    held_ = false;
  }
  bool held() const { return held_; }

 private:
  NamedMutex* mutex_;
  bool held_ = false;
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_NAMED_MUTEX_LOCK_H_
