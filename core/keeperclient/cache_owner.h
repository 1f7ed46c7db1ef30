#ifndef QUORVANE_CORE_KEEPERCLIENT_CACHE_OWNER_H_
#define QUORVANE_CORE_KEEPERCLIENT_CACHE_OWNER_H_

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace keeper {

// Marks a keeper's answer cache as owned by a live keeper. A named shared
// memory here outlives its creator (a Windows file mapping would vanish with
// its last handle), so the running keeper holds this lock for its life and
// clients treat a cache without a live owner as missing. The lock is an
// open-file-description record lock on "<ipc dir><memory name>.owner":
// released by the kernel when the keeper dies, and testable by clients
// without taking it (so a client's check can never make a starting keeper
// believe another one is alive).
//
// The owner also writes a generation into the lock file: a new value when it
// takes the lock and whenever it empties the cache after a load, so that a
// client can tell that an answer it saw (a failed one, which the cache does
// not hold) may have changed.
//
// Thread-compatible: one object per keeper; the static checks are
// thread-safe.
class CacheOwnerLock {
 public:
  CacheOwnerLock();
  ~CacheOwnerLock();  // releases the lock
  CacheOwnerLock(const CacheOwnerLock&) = delete;
  CacheOwnerLock& operator=(const CacheOwnerLock&) = delete;

  // Takes the lock without waiting; false when a live keeper holds it (or
  // the lock file cannot be opened).
  bool acquire(const std::string& memory_name);
  void release();
  bool held() const { return fd_.valid(); }
  // Writes a new generation (the documents behind the cache changed).
  void newGeneration();

  // On a descriptor of memory_name's lock file kept open: whether a live
  // owner holds it, and the generation it wrote (false when none).
  static bool ownerAlive(int fd);
  static bool readGeneration(int fd, uint64_t* generation);
  // Opens memory_name's lock file for those tests; invalid when it is
  // missing.
  static platform::UniqueFd openForTest(const std::string& memory_name);

 private:
  platform::UniqueFd fd_;
};

}  // namespace keeper
}  // namespace Quorvane

#endif  // QUORVANE_CORE_KEEPERCLIENT_CACHE_OWNER_H_
