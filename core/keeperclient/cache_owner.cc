#include "core/keeperclient/cache_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "platform/file_util.h"
#include "platform/named_object.h"

namespace Quorvane {
namespace keeper {

namespace {

std::string ownerName(const std::string& memory_name) { return memory_name + ".owner"; }

}  // namespace

CacheOwnerLock::CacheOwnerLock() = default;

CacheOwnerLock::~CacheOwnerLock() { release(); }

bool CacheOwnerLock::acquire(const std::string& memory_name) {
  release();
  platform::UniqueFd fd(platform::openNamedObject(ownerName(memory_name), O_RDWR | O_CREAT));
  if (!fd.valid()) return false;
  if (!platform::lockDescriptionNow(fd.get())) return false;
  fd_ = std::move(fd);
  newGeneration();
  return true;
}

void CacheOwnerLock::newGeneration() {
  if (!fd_.valid()) return;
  // Unique across owners and their loads: the time, the process and a count.
  static std::atomic<uint64_t> count(0);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  uint64_t generation =
      static_cast<uint64_t>(now.count()) ^ (static_cast<uint64_t>(::getpid()) << 40) ^ ++count;
  ssize_t n = platform::writeAt(fd_.get(), &generation, sizeof generation, 0);
  (void)n;  // without it clients merely keep asking the keeper
}

void CacheOwnerLock::release() {
  fd_.reset();  // closing the description drops its lock
}

platform::UniqueFd CacheOwnerLock::openForTest(const std::string& memory_name) {
  return platform::UniqueFd(platform::openNamedObject(ownerName(memory_name), O_RDONLY));
}

bool CacheOwnerLock::ownerAlive(int fd) { return platform::lockedByAnother(fd); }

bool CacheOwnerLock::readGeneration(int fd, uint64_t* generation) {
  return platform::readAt(fd, generation, sizeof *generation, 0) ==
         static_cast<ssize_t>(sizeof *generation);
}

}  // namespace keeper
}  // namespace Quorvane
