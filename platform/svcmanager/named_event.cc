/*
 * Keeps one State per name in a process-wide registry, so that handles with equal names share a
 * flag, which set raises and a successful wait lowers, both under that State's own mutex.
 */
#include "platform/svcmanager/named_event.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace Quorvane {
namespace platform {

struct NamedEvent::State {
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;
};

namespace {

std::mutex g_registry_mu;

std::map<std::string, std::shared_ptr<NamedEvent::State>>& registry() {
  // Never freed, so events stay usable while static objects are being destroyed.
  static auto* events = new std::map<std::string, std::shared_ptr<NamedEvent::State>>();
  return *events;
}

}  // namespace

NamedEvent::NamedEvent(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_registry_mu);
  // A new name gets an empty pointer here, filled in below under the same lock.
  std::shared_ptr<State>& slot = registry()[name];
  if (!slot) slot = std::make_shared<State>();
  state_ = slot;
}

void NamedEvent::set() {
  std::lock_guard<std::mutex> lock(state_->mu);
  // A flag, not a count: two sets before a wait release one waiter.
  state_->signalled = true;
  state_->cv.notify_one();
}

void NamedEvent::wait() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [this] { return state_->signalled; });
  state_->signalled = false;
}

bool NamedEvent::waitFor(long long timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->mu);
  if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return state_->signalled; })) {
    return false;
  }
  state_->signalled = false;
  return true;
}

}  // namespace platform
}  // namespace Quorvane
