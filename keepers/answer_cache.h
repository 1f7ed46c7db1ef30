#ifndef QUORVANE_KEEPERS_ANSWER_CACHE_H_
#define QUORVANE_KEEPERS_ANSWER_CACHE_H_

#include <string>

#include "core/keeperclient/cache_owner.h"
#include "platform/named_object.h"

namespace Quorvane {

// The cache text after appending one entry ("|" query "|" answer) and
// trimming: whole entries are dropped from the front while the text is
// kCacheSize bytes or longer. An entry whose query or answer is empty or
// holds "|" is not stored (text returned unchanged): readers pair the
// tokens between "|", and such an entry would swap every later query and
// answer for them.
std::string appendCacheEntry(const std::string& text, const std::string& query,
                             const std::string& answer);

// The keeper's writing side of its answer cache: the named shared memory of
// kCacheSize bytes, guarded by the named semaphore, owned by this keeper
// while it runs. Every operation takes and releases the semaphore itself.
//
// Thread-compatible: the keeper calls storeShm and clearShm under its keeper
// mutex; createShm and closeShm at construction and destruction.
class AnswerCache {
 public:
  AnswerCache(const std::string& class_name, const std::string& semaphore_name,
              const std::string& memory_name);
  ~AnswerCache();  // closeShm()
  AnswerCache(const AnswerCache&) = delete;
  AnswerCache& operator=(const AnswerCache&) = delete;

  // Creates the memory. Without a live keeper of this name it is made
  // fresh (empty) and this keeper becomes its owner; a live one's memory is
  // left as it is. 0, or -1 after the "createShm" error line.
  int createShm();
  void storeShm(const std::string& query, const std::string& answer);
  void clearShm();
  // Unmaps; removes the memory when this keeper owns it.
  void closeShm();

  bool isOwner() const { return owner_.held(); }
  // File behind the memory (for removal on termination).
  std::string memoryPath() const;
  // Current cache text (tests, diagnostics).
  std::string text();

 private:
  std::string class_name_;
  std::string memory_name_;
  platform::NamedSemaphore semaphore_;
  platform::SharedMemory memory_;
  keeper::CacheOwnerLock owner_;
  bool open_;
};

}  // namespace Quorvane

#endif  // QUORVANE_KEEPERS_ANSWER_CACHE_H_
