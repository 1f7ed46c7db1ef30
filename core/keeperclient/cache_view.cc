#include "core/keeperclient/cache_view.h"

#include <map>
#include <utility>
#include <vector>

#include "core/keeperclient/cache_owner.h"
#include "core/keeperclient/cache_text.h"
#include "core/keeperclient/keeper_keywords.h"
#include "platform/named_mutex_lock.h"

namespace Quorvane {
namespace keeper {

namespace {

// Failed queries kept per keeper; past it the set starts over.
constexpr size_t kMaxFailed = 1024;

std::mutex views_mu;
// One view per memory name; replaced when the var root moved. Never freed:
// worker threads may still hold a view while the process ends.
std::map<std::string, CacheView*>* views = nullptr;  // guarded by views_mu
// Views of an old root, kept (and so still reachable) for the threads that
// may still use them.
std::vector<CacheView*>* retired_views = nullptr;  // guarded by views_mu

}  // namespace

CacheView* CacheView::of(const std::string& semaphore_name, const std::string& memory_name) {
  std::string path = platform::namedObjectPath(memory_name);
  std::lock_guard<std::mutex> l(views_mu);
  if (views == nullptr) views = new std::map<std::string, CacheView*>;
  CacheView*& view = (*views)[memory_name];
  if (view == nullptr || view->path_ != path) {
    if (view != nullptr) {
      if (retired_views == nullptr) retired_views = new std::vector<CacheView*>;
      retired_views->push_back(view);
    }
    view = new CacheView(semaphore_name, memory_name);
  }
  return view;
}

CacheView::CacheView(const std::string& semaphore_name, const std::string& memory_name)
    : memory_name_(memory_name),
      path_(platform::namedObjectPath(memory_name)),
      semaphore_(semaphore_name),
      failed_generation_(0) {
  semaphore_.keepMapped();
}

CacheView::~CacheView() = default;

bool CacheView::ownerAliveLocked() {
  if (owner_fd_.valid() && CacheOwnerLock::ownerAlive(owner_fd_.get())) return true;
  // The lock file may be a new one since it was opened: look again.
  owner_fd_ = CacheOwnerLock::openForTest(memory_name_);
  return owner_fd_.valid() && CacheOwnerLock::ownerAlive(owner_fd_.get());
}

bool CacheView::generationLocked(uint64_t* value) {
  return ownerAliveLocked() && CacheOwnerLock::readGeneration(owner_fd_.get(), value);
}

CacheView::Result CacheView::mapLocked() {
  // Still the keeper's memory: it is removed only when its keeper ends.
  if (memory_.stillLinked()) return kNotFound;
  switch (memory_.open(path_, kCacheSize)) {
    case platform::MappedFile::OpenResult::kOpened:
      return kNotFound;
    case platform::MappedFile::OpenResult::kMissing:
      return kNoMemory;
    case platform::MappedFile::OpenResult::kNotMapped:
      break;
  }
  return kNoMapping;
}

CacheView::Result CacheView::lookup(const std::string& query, std::vector<std::string>* values) {
  std::lock_guard<std::mutex> l(mu_);
  platform::NamedMutexLock hold(&semaphore_);
  if (!hold.lockShared()) return kNoLock;  // cancelled, or no ipc directory
  Result result = ownerAliveLocked() ? mapLocked() : kNoMemory;
  if (result == kNotFound) {
    size_t before = values->size();
    findCachedAnswer(memory_.data(), memory_.size(), query, values);
    result = values->size() > before ? kFound : kNotFound;
  }
  return result;
}

bool CacheView::generation(uint64_t* value) {
  std::lock_guard<std::mutex> l(mu_);
  return generationLocked(value);
}

bool CacheView::knownFailed(const std::string& query, uint64_t generation) {
  std::lock_guard<std::mutex> l(mu_);
  if (failed_.empty()) return false;
  if (generation != failed_generation_) {
    failed_.clear();
    return false;
  }
  return failed_.count(query) != 0;
}

void CacheView::noteFailed(const std::string& query, uint64_t generation) {
  std::lock_guard<std::mutex> l(mu_);
  if (generation != failed_generation_ || failed_.size() >= kMaxFailed) {
    failed_.clear();
    failed_generation_ = generation;
  }
  failed_.insert(query);
}

}  // namespace keeper
}  // namespace Quorvane
