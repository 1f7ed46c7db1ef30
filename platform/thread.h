#ifndef QUORVANE_PLATFORM_THREAD_H_
#define QUORVANE_PLATFORM_THREAD_H_

#include <functional>

namespace Quorvane {
namespace platform {

// Starts fn on a new detached thread with the default stack size. Returns
// false when the thread could not be created (fn is then not run).
bool startDetachedThread(std::function<void()> fn);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_THREAD_H_
