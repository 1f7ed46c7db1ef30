/*
 * Runs a callable on a detached pthread, handing it over as a heap copy through the thread's
 * single pointer argument.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <memory>

namespace Quorvane {
namespace platform {

namespace {

void* runThread(void* arg) {
  // Takes ownership, so the copy is freed when the callable returns.
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

bool startDetachedThread(std::function<void()> fn) {
  auto* heap_fn = new std::function<void()>(std::move(fn));
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete heap_fn;
    return false;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, runThread, heap_fn);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so the copy is still ours.
    delete heap_fn;
    return false;
  }
  return true;
}

}  // namespace platform
}  // namespace Quorvane
