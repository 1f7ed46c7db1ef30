#include "backlogkeeper/backlog_queue.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/log.h"

namespace Quorvane {

BacklogQueue::BacklogQueue(Deliver deliver, const Options& options, Deliver give_up)
    : deliver_(std::move(deliver)),
      give_up_(std::move(give_up)),
      options_(options),
      not_before_(std::chrono::steady_clock::now()),
      pause_(options.first_pause),
      stopping_(false) {}

BacklogQueue::~BacklogQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool BacklogQueue::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!journal_.open(path, &waiting_)) return false;
  undelivered_ = waiting_;
  if (!waiting_.empty()) {
    platform::errLine("BacklogQueue: " + std::to_string(waiting_.size()) +
                      " held from the journal");
  }
  return true;
}

void BacklogQueue::start() {
  // A parallel of zero or less still gives one thread.
  for (int i = 0; i < std::max(1, options_.parallel); ++i) {
    threads_.emplace_back([this] { deliveryLoop(); });
  }
}

bool BacklogQueue::add(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t seq = 0;
  if (!journal_.append(id, &seq)) return false;
  waiting_[seq] = id;
  undelivered_[seq] = id;
  wake_.notify_one();
  return true;
}

size_t BacklogQueue::pendingCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return undelivered_.size();
}

DeliveryResult BacklogQueue::giveUp(const std::string& id) {
  if (!give_up_) return DeliveryResult::kDelivered;
  const DeliveryResult result = give_up_(id);
  // Anything short of an answer keeps the id, waiting like one not
  // delivered; its deliveries stay used up.
  return result == DeliveryResult::kDelivered ? result : DeliveryResult::kNotDelivered;
}

void BacklogQueue::deliveryLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stopping_) return;
    if (waiting_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (now < not_before_) {
      wake_.wait_until(lock, not_before_);
      continue;
    }
    auto next = waiting_.begin();
    const uint64_t seq = next->first;
    const std::string id = next->second;
    waiting_.erase(next);

    const int max_unanswered = std::max(1, options_.max_unanswered);
    auto unanswered = unanswered_.find(seq);
    const bool used_up = unanswered != unanswered_.end() && unanswered->second >= max_unanswered;
    lock.unlock();
    DeliveryResult result = used_up ? giveUp(id) : deliver_(id);
    lock.lock();

    if (!used_up && result == DeliveryResult::kNotAnswered &&
        ++unanswered_[seq] >= max_unanswered) {
      platform::errLine("BacklogQueue: [" + id + "] taken " + std::to_string(unanswered_[seq]) +
                        " times without an answer; dropped");
      lock.unlock();
      result = giveUp(id);
      lock.lock();
    }
    if (result == DeliveryResult::kDelivered) {
      undelivered_.erase(seq);
      unanswered_.erase(seq);
      journal_.markDone(seq, undelivered_);
      pause_ = options_.first_pause;
      if (options_.released) {
        lock.unlock();
        options_.released(id);
        lock.lock();
      }
      continue;
    }
    // Keep its place and pause everyone: the receiver is away (or died
    // with the request; it is restarted before long).
    waiting_[seq] = id;
    auto until = std::chrono::steady_clock::now() + pause_;
    if (until > not_before_) not_before_ = until;
    platform::errLine(
        "BacklogQueue: " +
        std::string(result == DeliveryResult::kNotAnswered ? "no answer for [" : "delivery of [") +
        id + "]; retry in " + std::to_string(pause_.count()) + " ms");
    pause_ = std::min(pause_ * 2, options_.max_pause);
  }
}

}  // namespace Quorvane
