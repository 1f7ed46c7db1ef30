#include "platform/named_object.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/cancel.h"
#include "platform/paths.h"

namespace Quorvane {
namespace platform {

namespace {

long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sleeps up to ms, waking early (false) when the thread's token fires.
bool pauseCancellable(int ms) {
  CancelToken* token = CancelToken::current();
  if (token == nullptr) {
    struct timespec ts = {0, static_cast<long>(ms) * 1000000L};
    nanosleep(&ts, nullptr);
    return true;
  }
  if (token->fired()) return false;
  struct pollfd p = {token->fd(), POLLIN, 0};
  int rc = ::poll(&p, token->fd() >= 0 ? 1 : 0, ms);
  if (rc > 0) return false;
  return !token->fired();
}

bool makeDirs(const std::string& path, mode_t mode) {
  // Creates every missing level; the last one gets mode.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == '/') continue;
    if (::mkdir(part.c_str(), pos >= path.size() - 1 ? mode : 0755) != 0 &&
        errno != EEXIST)
      return false;
  }
  return true;
}

int openObjectFile(const std::string& name, int flags) {
  std::string path = namedObjectPath(name);
  if (path.empty()) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string namedObjectPath(const std::string& name) {
  std::string dir = varRoot() + "ipc/";
  if (!makeDirs(dir, 0700)) return "";
  // A name is one file in the directory, never a path below or above it.
  std::string file = name;
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  if (file.empty() || file == "." || file == "..") file = "_" + file;
  return dir + file;
}

NamedMutex::NamedMutex(const std::string& name)
    : name_(name), fd_(openObjectFile(name, O_RDWR | O_CREAT)), held_(false) {}

NamedMutex::~NamedMutex() {
  if (held_) unlock();
  if (fd_ >= 0) ::close(fd_);
}

bool NamedMutex::valid() const { return fd_ >= 0; }

bool NamedMutex::tryLock() {
  if (fd_ < 0) return false;
  if (held_) return true;
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  held_ = true;
  return true;
}

bool NamedMutex::lock(long long timeout_ms) {
  if (fd_ < 0) return false;
  const long long deadline = timeout_ms < 0 ? -1 : nowMs() + timeout_ms;
  // flock cannot be polled together with the token, so waiting is a short
  // sleep between attempts; 5 ms keeps a freed mutex taken almost at once.
  int pause_ms = 1;
  for (;;) {
    CancelToken* token = CancelToken::current();
    if (token != nullptr && token->fired()) {
      errno = ECANCELED;
      return false;
    }
    if (tryLock()) return true;
    if (errno != EWOULDBLOCK && errno != EAGAIN) return false;
    int wait_ms = pause_ms;
    if (deadline >= 0) {
      long long left = deadline - nowMs();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      if (left < wait_ms) wait_ms = static_cast<int>(left);
    }
    if (!pauseCancellable(wait_ms)) {
      errno = ECANCELED;
      return false;
    }
    if (pause_ms < 5) ++pause_ms;
  }
}

void NamedMutex::unlock() {
  if (fd_ < 0 || !held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

SharedMemory::SharedMemory() : data_(nullptr), size_(0) {}

SharedMemory::~SharedMemory() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

bool SharedMemory::create(const std::string& name, size_t size, bool fresh) {
  if (data_ != nullptr) {
    ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  if (size == 0) return false;
  int fd = openObjectFile(name, O_RDWR | O_CREAT);
  if (fd < 0) return false;
  struct stat st;
  // Never shrink a file that readers may have mapped: they would fault.
  if (fstat(fd, &st) != 0 ||
      (static_cast<size_t>(st.st_size) < size &&
       ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    ::close(fd);
    return false;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return false;
  if (fresh) memset(p, 0, size);
  data_ = p;
  size_ = size;
  return true;
}

bool SharedMemory::openReadOnly(const std::string& name, size_t min_size) {
  if (data_ != nullptr) {
    ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  int fd = openObjectFile(name, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0 ||
      static_cast<size_t>(st.st_size) < min_size) {
    ::close(fd);
    return false;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return false;
  data_ = p;
  size_ = size;
  return true;
}

void SharedMemory::remove(const std::string& name) {
  std::string path = namedObjectPath(name);
  if (!path.empty()) ::unlink(path.c_str());
}

std::string ObjectNameCounter::next() {
  int taken = next_.load();
  int use;
  do {
    use = taken > 10000 ? 0 : taken;
  } while (!next_.compare_exchange_weak(taken, use + 1));
  return std::string(prefix_) + std::to_string(use);
}

}  // namespace platform
}  // namespace Quorvane
