#ifndef QUORVANE_ENVELOPE_LOCAL_HOST_H_
#define QUORVANE_ENVELOPE_LOCAL_HOST_H_

#include <string>

// The local host's canonical name: the host name, resolved to its official
// name when the lookup gives one. It is the one source of the host name in
// message ids, fault details and the server's own URLs. When the host name
// cannot be read, "localhost" is used and "gethostname() failed !!" is
// logged. Thread-safe (getaddrinfo, no static result buffers).
std::string getLocalhostName();

#endif  // QUORVANE_ENVELOPE_LOCAL_HOST_H_
