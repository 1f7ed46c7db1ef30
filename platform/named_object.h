#ifndef QUORVANE_PLATFORM_NAMED_OBJECT_H_
#define QUORVANE_PLATFORM_NAMED_OBJECT_H_

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace platform {

// Machine-wide named kernel objects, in place of the Windows named mutexes,
// semaphores and file mappings. Each name is a file in "<var root>ipc/"
// (directory created mode 0700, files 0600; the directory is made once per
// process and root, and again only when an open finds it gone).

// A named mutex: an exclusive flock on the name's file, taken on a
// descriptor of the holder's own. It excludes other processes and is
// released when its holder dies (the "abandoned mutex" behaviour). Since a
// flock does not tell the threads of one process apart, the object also
// holds a flag of the process, taken first: threads that share one object
// exclude each other as well, and so do threads with objects of their own.
//
// A waiter sleeps in the kernel: on a futex word in the first bytes of the
// name's file, which every unlock with waiters bumps and wakes (and so does
// the waiter's CancelToken when it fires). Since a killed holder wakes
// nobody, a waiter also tries again every kAbandonCheckMs.
class NamedMutex {
 public:
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();  // unlocks if held
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Whether the name's file could be opened.
  bool valid() const;
  const std::string& name() const { return name_; }

  // Waits for the mutex (honouring the calling thread's CancelToken).
  // timeout_ms -1 waits for ever. Returns true once held; false on
  // time-out, cancellation or error.
  bool lock(long long timeout_ms = -1);
  // The same as lock() for a shared hold: any number of shared holders
  // (each on its own object) exclude exclusive ones.
  bool lockShared(long long timeout_ms = -1);
  bool tryLock();
  void unlock();
  bool held() const { return held_; }
  // Maps the futex words now rather than at the first contention: for an
  // object kept for long, whose unlocks then look for waiters in memory
  // instead of with a system call. False when they cannot be mapped.
  bool keepMapped();

  static constexpr int kAbandonCheckMs = 20;

 private:
  bool take(int operation, long long timeout_ms);
  bool tryTake(int operation);
  bool mapWords();
  void wakeWaiters();

  std::string name_;
  UniqueFd fd_;
  std::atomic<bool> held_;
  // The futex words, mapped when first needed (by any thread of the
  // object, so the pointer is atomic and its mapping made under map_mu_).
  std::atomic<unsigned int*> words_;
  std::mutex map_mu_;
  // The process's part of the lock: not a std::mutex, since the object may
  // be unlocked (or destroyed) by another thread than the one that locked it.
  std::atomic<bool> taken_;
  std::atomic<std::thread::id> owner_;  // the thread that holds the object
};

// A named semaphore of count 1: the same construction as NamedMutex, so a
// holder killed while it holds it never blocks the machine.
using NamedSemaphore = NamedMutex;

// Named shared memory: a file of the given size under the ipc directory,
// mapped shared.
class SharedMemory {
 public:
  SharedMemory();
  ~SharedMemory();  // unmaps; the file stays
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates (or opens) the object and sizes it to size bytes, read-write.
  // When fresh is true its contents are emptied (all zero) first.
  bool create(const std::string& name, size_t size, bool fresh);
  // Opens an existing object read-only. Fails when it is missing or shorter
  // than min_size.
  bool openReadOnly(const std::string& name, size_t min_size);
  // Removes the object's file.
  static void remove(const std::string& name);

  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* data_;
  size_t size_;
};

// Full path of the file behind a named object, "<var root>ipc/<name>",
// creating the directory when needed.
std::string namedObjectPath(const std::string& name);

// Opens the file behind a named object (O_CLOEXEC added, mode 0600 when
// created), making the directory again when it has gone. -1 on failure.
int openNamedObject(const std::string& name, int flags);

// Names per-object mutexes: prefix followed by a per-class, per-process
// counter in decimal; when the counter is above 10000 it restarts at 0, so
// names run prefix0 .. prefix10000 then prefix0 again. Taking the number is
// one atomic step. Thread-safe; one static instance per class.
class ObjectNameCounter {
 public:
  explicit ObjectNameCounter(const char* prefix) : prefix_(prefix), next_(0) {}
  std::string next();

 private:
  const char* prefix_;
  std::atomic<int> next_;
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_NAMED_OBJECT_H_
