#ifndef QUORVANE_ENVELOPE_INTERNAL_HOST_NAME_H_
#define QUORVANE_ENVELOPE_INTERNAL_HOST_NAME_H_

#include <string>

namespace Quorvane {
namespace internal {

// The local host's canonical name (see getLocalhostName), with its failure
// line only when log_failure; "localhost" without lookup when the host name
// cannot be read. Used by the ready-made fault builders. Thread-safe.
std::string canonicalHostName(bool log_failure);

}  // namespace internal
}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_INTERNAL_HOST_NAME_H_
