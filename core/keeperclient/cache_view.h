#ifndef QUORVANE_CORE_KEEPERCLIENT_CACHE_VIEW_H_
#define QUORVANE_CORE_KEEPERCLIENT_CACHE_VIEW_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/mapped_file.h"
#include "platform/named_object.h"
#include "platform/unique_fd.h"

namespace Quorvane {
namespace keeper {

// One keeper's answer cache as this process reads it. The semaphore, the
// owner's lock file and the memory stay open and mapped for the process's
// life; the memory is mapped again only when the keeper removed it (a new
// keeper then makes a new one), and everything is opened again when the
// var root moves (tests). A lookup is a shared hold of the semaphore (the
// keeper writes under an exclusive one), an owner test and a scan.
//
// Beside it the view remembers queries the keeper answered "querey failed",
// for as long as the owner's generation stays the one seen before asking
// (the keeper writes a new one when it loads its documents again).
//
// Thread-safe: one view per memory name, its calls serialised by its mutex.
class CacheView {
 public:
  enum Result { kFound, kNotFound, kNoMemory, kNoMapping, kNoLock };

  // The process's view of memory_name under the current var root.
  static CacheView* of(const std::string& semaphore_name, const std::string& memory_name);

  // Looks query up; kFound appends at least one value. kNoMemory: no live
  // keeper owns a memory; kNoMapping: the memory cannot be mapped whole.
  Result lookup(const std::string& query, std::vector<std::string>* values);

  // The live owner's generation, or false when there is none.
  bool generation(uint64_t* value);
  // Whether the keeper answered query "querey failed" in generation, the
  // live owner's generation now (read once by the caller with generation()).
  bool knownFailed(const std::string& query, uint64_t generation);
  // Records that the keeper answered query "querey failed"; generation is
  // the one read before the question was sent.
  void noteFailed(const std::string& query, uint64_t generation);

  ~CacheView();

 private:
  CacheView(const std::string& semaphore_name, const std::string& memory_name);
  CacheView(const CacheView&) = delete;
  CacheView& operator=(const CacheView&) = delete;

  // Both with mu_ held.
  bool ownerAliveLocked();
  bool generationLocked(uint64_t* value);
  // kNotFound once mapped, else kNoMemory or kNoMapping.
  Result mapLocked();

  std::mutex mu_;
  const std::string memory_name_;
  const std::string path_;  // of the memory, fixing the var root
  platform::NamedSemaphore semaphore_;
  platform::UniqueFd owner_fd_;
  platform::MappedFile memory_;
  std::unordered_set<std::string> failed_;
  uint64_t failed_generation_;
};

}  // namespace keeper
}  // namespace Quorvane

#endif  // QUORVANE_CORE_KEEPERCLIENT_CACHE_VIEW_H_
