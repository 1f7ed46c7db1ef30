#ifndef QUORVANE_ENVELOPE_LOCAL_HOST_H_
#define QUORVANE_ENVELOPE_LOCAL_HOST_H_

#include <string>

// The local host's canonical name: the host name, resolved to its official
// name when the lookup gives one. It is the one source of the host name in
// message ids, fault details and the server's own URLs. When the host name
// cannot be read, "localhost" is used and "gethostname() failed !!" is
// logged. Thread-safe (getaddrinfo, no static result buffers).
std::string getLocalhostName();

namespace Quorvane {
namespace envhost {

// The same name without any log line; "localhost" without lookup when the
// host name cannot be read. Used by the ready-made fault builders.
std::string canonicalHostName(bool log_failure);

}  // namespace envhost
}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_LOCAL_HOST_H_
