#include "core/channel/reused_threads.h"

#include <memory>
#include <utility>

#include "platform/thread.h"

namespace Quorvane {

ReusedThreads& ReusedThreads::process() {
  static ReusedThreads* pool = new ReusedThreads(16, std::chrono::seconds(30));
  return *pool;
}

ReusedThreads::ReusedThreads(std::size_t keep_idle, std::chrono::milliseconds idle_limit)
    : keep_idle_(keep_idle), idle_limit_(idle_limit) {}

bool ReusedThreads::run(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_ > jobs_.size()) {
      jobs_.push_back(std::move(job));
      wake_.notify_one();
      return true;
    }
    ++threads_;
  }
  auto first = std::make_shared<std::function<void()>>(std::move(job));
  if (platform::startDetachedThread([this, first] { work(std::move(*first)); })) return true;
  std::lock_guard<std::mutex> lock(mu_);
  --threads_;
  return false;
}

std::size_t ReusedThreads::threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

void ReusedThreads::work(std::function<void()> job) {
  for (;;) {
    job();
    job = nullptr;  // what it holds goes now, not when the next job comes
    std::unique_lock<std::mutex> lock(mu_);
    ++idle_;
    while (jobs_.empty()) {
      if (!wake_.wait_for(lock, idle_limit_, [this] { return !jobs_.empty(); }) &&
          threads_ > keep_idle_) {
        --idle_;
        --threads_;
        return;
      }
    }
    --idle_;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
}

}  // namespace Quorvane
