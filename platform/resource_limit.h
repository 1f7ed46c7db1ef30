#ifndef QUORVANE_PLATFORM_RESOURCE_LIMIT_H_
#define QUORVANE_PLATFORM_RESOURCE_LIMIT_H_

#include <sys/types.h>

namespace Quorvane {
namespace platform {

// The process's descriptor limit. Every held call costs a server process a
// few descriptors (its channel, the service's pipes or socket), so a soft
// limit of 1,024 caps it at about two hundred held calls although the hard
// limit allows far more. Free functions; safe from any thread.

// Raises the soft RLIMIT_NOFILE to the hard limit. Returns the soft limit
// now in force, or -1 when it could not be read.
long long raiseDescriptorLimit();

// The soft RLIMIT_NOFILE, or -1.
long long descriptorLimit();

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_RESOURCE_LIMIT_H_
