#include "platform/named_object.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "platform/cancel.h"
#include "platform/paths.h"

namespace Quorvane {
namespace platform {

namespace {

// The futex words at the start of a named mutex's file.
constexpr size_t kWordsBytes = 2 * sizeof(unsigned int);
constexpr int kSeqWord = 0;      // bumped by every unlock that has waiters
constexpr int kWaitersWord = 1;  // number of sleeping waiters

long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool makeDirs(const std::string& path, mode_t mode) {
  // Creates every missing level; the last one gets mode.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == '/') continue;
    if (::mkdir(part.c_str(), pos >= path.size() - 1 ? mode : 0755) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}

// The ipc directory this process has made: a lookup would otherwise cost a
// mkdir per level of the path every time.
std::mutex made_mu;
std::string* made_dir = nullptr;  // guarded by made_mu; never freed

bool ensureDir(const std::string& dir) {
  std::lock_guard<std::mutex> l(made_mu);
  if (made_dir != nullptr && *made_dir == dir) return true;
  if (!makeDirs(dir, 0700)) return false;
  if (made_dir == nullptr) made_dir = new std::string;
  *made_dir = dir;
  return true;
}

void forgetDir() {
  std::lock_guard<std::mutex> l(made_mu);
  if (made_dir != nullptr) made_dir->clear();
}

int futexWait(unsigned int* word, unsigned int seen, int ms) {
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  return static_cast<int>(::syscall(SYS_futex, word, FUTEX_WAIT, seen, &ts, nullptr, 0));
}

}  // namespace

std::string namedObjectPath(const std::string& name) {
  std::string dir = varRoot() + "ipc/";
  if (!ensureDir(dir)) return "";
  // A name is one file in the directory, never a path below or above it.
  std::string file = name;
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  if (file.empty() || file == "." || file == "..") file = "_" + file;
  return dir + file;
}

int openNamedObject(const std::string& name, int flags) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string path = namedObjectPath(name);
    if (path.empty()) return -1;
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENOENT || (flags & O_CREAT) == 0) return fd;
    forgetDir();  // removed behind our back: make it again
  }
  return -1;
}

NamedMutex::NamedMutex(const std::string& name)
    : name_(name),
      fd_(openNamedObject(name, O_RDWR | O_CREAT)),
      held_(false),
      words_(nullptr),
      taken_(false),
      owner_(std::thread::id()) {}

NamedMutex::~NamedMutex() {
  if (held_) unlock();
  if (words_.load() != nullptr) ::munmap(words_.load(), kWordsBytes);
}

bool NamedMutex::valid() const { return fd_.valid(); }

bool NamedMutex::tryTake(int operation) {
  if (!fd_.valid()) return false;
  if (owner_.load() == std::this_thread::get_id()) return true;
  bool expected = false;
  if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    errno = EWOULDBLOCK;  // another thread of this process holds it
    return false;
  }
  int rc;
  do {
    rc = ::flock(fd_.get(), operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    taken_.store(false, std::memory_order_release);
    return false;
  }
  owner_.store(std::this_thread::get_id());
  held_ = true;
  return true;
}

bool NamedMutex::tryLock() { return tryTake(LOCK_EX); }

bool NamedMutex::lock(long long timeout_ms) { return take(LOCK_EX, timeout_ms); }

bool NamedMutex::lockShared(long long timeout_ms) { return take(LOCK_SH, timeout_ms); }

bool NamedMutex::mapWords() {
  if (words_.load() != nullptr) return true;
  std::lock_guard<std::mutex> lock(map_mu_);
  if (words_.load() != nullptr) return true;
  struct stat st;
  if (fstat(fd_.get(), &st) != 0) return false;
  // Growing only: a holder's own mapping must never lose its page.
  if (static_cast<size_t>(st.st_size) < kWordsBytes &&
      ::ftruncate(fd_.get(), static_cast<off_t>(kWordsBytes)) != 0)
    return false;
  void* p = ::mmap(nullptr, kWordsBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
  if (p == MAP_FAILED) return false;
  words_.store(static_cast<unsigned int*>(p));
  return true;
}

bool NamedMutex::take(int operation, long long timeout_ms) {
  if (!fd_.valid()) return false;
  CancelToken* token = CancelToken::current();
  if (token != nullptr && token->fired()) {
    errno = ECANCELED;
    return false;
  }
  if (tryTake(operation)) return true;
  if (errno != EWOULDBLOCK && errno != EAGAIN) return false;
  // Held by another thread of this process or by another process: either
  // holder's unlock wakes the futex word below.
  if (!mapWords()) return false;
  unsigned int* const words = words_.load();
  if (token != nullptr && !token->setWakeWord(&words[kSeqWord])) {
    errno = ECANCELED;
    return false;
  }
  bool got = false;
  int error = 0;
  const long long deadline = timeout_ms < 0 ? -1 : nowMs() + timeout_ms;
  __atomic_add_fetch(&words[kWaitersWord], 1u, __ATOMIC_SEQ_CST);
  for (;;) {
    // Read before the attempt: an unlock after a failed attempt changes it,
    // so the sleep below cannot miss that unlock's wake.
    unsigned int seen = __atomic_load_n(&words[kSeqWord], __ATOMIC_SEQ_CST);
    if (token != nullptr && token->fired()) {
      error = ECANCELED;
      break;
    }
    if (tryTake(operation)) {
      got = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EAGAIN) {
      error = errno;
      break;
    }
    int wait_ms = kAbandonCheckMs;
    if (deadline >= 0) {
      long long left = deadline - nowMs();
      if (left <= 0) {
        error = ETIMEDOUT;
        break;
      }
      if (left < wait_ms) wait_ms = static_cast<int>(left);
    }
    futexWait(&words[kSeqWord], seen, wait_ms);
  }
  __atomic_sub_fetch(&words[kWaitersWord], 1u, __ATOMIC_SEQ_CST);
  if (token != nullptr) token->setWakeWord(nullptr);
  if (!got) errno = error;
  return got;
}

bool NamedMutex::keepMapped() { return fd_.valid() && mapWords(); }

void NamedMutex::wakeWaiters() {
  if (words_.load() != nullptr) {
    if (__atomic_load_n(&words_.load()[kWaitersWord], __ATOMIC_SEQ_CST) == 0) return;
  } else {
    // Read through the file, so that a holder that never waited maps nothing.
    unsigned int words[2] = {0, 0};
    ssize_t n = ::pread(fd_.get(), words, sizeof words, 0);
    if (n != static_cast<ssize_t>(sizeof words) || words[kWaitersWord] == 0) return;
    if (!mapWords()) return;
  }
  unsigned int* const words = words_.load();
  __atomic_add_fetch(&words[kSeqWord], 1u, __ATOMIC_SEQ_CST);
  ::syscall(SYS_futex, &words[kSeqWord], FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void NamedMutex::unlock() {
  if (!fd_.valid() || !held_) return;
  ::flock(fd_.get(), LOCK_UN);
  held_ = false;
  owner_.store(std::thread::id());
  taken_.store(false, std::memory_order_release);
  wakeWaiters();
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
  int fd = openNamedObject(name, O_RDWR | O_CREAT);
  if (fd < 0) return false;
  struct stat st;
  // Never shrink a file that readers may have mapped: they would fault.
  if (fstat(fd, &st) != 0 ||
      (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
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
  int fd = openNamedObject(name, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0 || static_cast<size_t>(st.st_size) < min_size) {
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
