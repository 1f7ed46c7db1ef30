#include "keepers/answer_cache.h"

#include <cstring>

#include "core/common/constants.h"
#include "core/keeperclient/cache_text.h"
#include "core/keeperclient/keeper_keywords.h"
#include "platform/log.h"
#include "platform/named_mutex_lock.h"

namespace Quorvane {

std::string appendCacheEntry(const std::string& text, const std::string& query,
                             const std::string& answer) {
  if (query.empty() || answer.empty() || query.find('|') != std::string::npos ||
      answer.find('|') != std::string::npos) {
    return text;
  }
  std::string out = text;
  out.append("|").append(query).append("|").append(answer);
  // Drop whole entries from the front: an entry runs up to the third "|".
  size_t start = 0;
  // Trimming goes on until the text is below kCacheSize, not at it: the spare byte is where
  // storeShm puts the NUL.
  while (out.size() - start >= keeper::kCacheSize) {
    size_t bar = start;
    for (int seen = 0; seen < 3; ++seen) {
      bar = out.find('|', seen == 0 ? start : bar + 1);
      // No third bar means that only the newest entry is left and is too long by itself, so
      // nothing stays cached.
      if (bar == std::string::npos) return std::string();
    }
    start = bar;
  }
  return out.substr(start);
}

AnswerCache::AnswerCache(const std::string& class_name, const std::string& semaphore_name,
                         const std::string& memory_name)
    : class_name_(class_name),
      memory_name_(memory_name),
      semaphore_(semaphore_name),
      open_(false) {}

AnswerCache::~AnswerCache() { closeShm(); }

int AnswerCache::createShm() {
  platform::NamedMutexLock hold(&semaphore_);
  if (!hold.lock()) {
    platform::errLine(std::string(kErrorPrefix) + class_name_ +
                      "::createShm: semaphore not taken. ");
    return -1;
  }
  bool fresh = owner_.acquire(memory_name_);
  open_ = memory_.create(memory_name_, keeper::kCacheSize, fresh);
  if (!open_) owner_.release();
  hold.unlock();
  if (!open_) {
    platform::errLine(std::string(kErrorPrefix) + class_name_ +
                      "::createShm: CreateFileMapping failed. ");
    return -1;
  }
  return 0;
}

// Without the semaphore (the keeper is being cancelled) nothing is written:
// readers take it too, so a change made without it could be read half done.
void AnswerCache::storeShm(const std::string& query, const std::string& answer) {
  if (!open_) return;
  platform::NamedMutexLock hold(&semaphore_);
  if (!hold.lock()) return;
  char* data = static_cast<char*>(memory_.data());
  std::string text = appendCacheEntry(keeper::cacheTextOf(data, keeper::kCacheSize), query, answer);
  std::memcpy(data, text.data(), text.size());
  data[text.size()] = '\0';
}

void AnswerCache::clearShm() {
  if (!open_) return;
  platform::NamedMutexLock hold(&semaphore_);
  if (!hold.lock()) return;
  static_cast<char*>(memory_.data())[0] = '\0';
  owner_.newGeneration();  // failed answers clients hold may have changed
}

void AnswerCache::closeShm() {
  // The memory goes with its owner even when the semaphore cannot be had:
  // a cache left behind without an owner is counted as missing anyway.
  platform::NamedMutexLock hold(&semaphore_);
  hold.lock();
  if (owner_.held()) platform::SharedMemory::remove(memory_name_);
  owner_.release();
  open_ = false;
}

std::string AnswerCache::memoryPath() const { return platform::namedObjectPath(memory_name_); }

std::string AnswerCache::text() {
  if (!open_) return std::string();
  platform::NamedMutexLock hold(&semaphore_);
  if (!hold.lock()) return std::string();
  return keeper::cacheTextOf(memory_.data(), keeper::kCacheSize);
}

}  // namespace Quorvane
