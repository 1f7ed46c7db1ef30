#ifndef QUORVANE_PLATFORM_RANDOM_H_
#define QUORVANE_PLATFORM_RANDOM_H_

#include <cstddef>

namespace Quorvane {
namespace platform {

// Fills `len` bytes at `data` from the kernel's random source (getrandom),
// waiting until it is ready. False (errno set) when it cannot. Thread-safe.
bool randomBytes(void* data, size_t len);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_RANDOM_H_
