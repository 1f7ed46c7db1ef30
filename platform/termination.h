#ifndef QUORVANE_PLATFORM_TERMINATION_H_
#define QUORVANE_PLATFORM_TERMINATION_H_

#include <string>

namespace Quorvane {
namespace platform {

// On SIGTERM (and SIGINT) removes the file at `path`, then ends the process
// as the signal would. For a process that owns a file no other process may
// find after it has gone (a keeper's cache). One path per process: a later
// call replaces it. Call it before threads start; a path of 4096 bytes or
// more is not kept.
void removeOnTermination(const std::string& path);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_TERMINATION_H_
