#include "core/keeperclient/cache_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/named_object.h"

namespace Quorvane {
namespace keeper {

namespace {

std::string ownerPath(const std::string& memory_name) {
  return platform::namedObjectPath(memory_name + ".owner");
}

struct flock wholeFile(short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

CacheOwnerLock::CacheOwnerLock() : fd_(-1) {}

CacheOwnerLock::~CacheOwnerLock() { release(); }

bool CacheOwnerLock::acquire(const std::string& memory_name) {
  release();
  int fd = ::open(ownerPath(memory_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct flock fl = wholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void CacheOwnerLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the description drops its lock
    fd_ = -1;
  }
}

bool CacheOwnerLock::ownerAlive(const std::string& memory_name) {
  int fd = ::open(ownerPath(memory_name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl = wholeFile(F_RDLCK);
  bool alive = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return alive;
}

bool CacheOwnerLock::memoryExists(const std::string& memory_name) {
  struct stat st;
  return ::stat(platform::namedObjectPath(memory_name).c_str(), &st) == 0;
}

}  // namespace keeper
}  // namespace Quorvane
