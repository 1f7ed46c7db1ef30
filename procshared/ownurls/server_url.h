#ifndef QUORVANE_PROCSHARED_OWNURLS_SERVER_URL_H_
#define QUORVANE_PROCSHARED_OWNURLS_SERVER_URL_H_

#include <string>
#include <vector>

namespace Quorvane {

// Whether a URL found in a header block names this server, whatever its
// spelling: frontHub asks it before it drops its own forward-path entry,
// relayHub before it posts, so that no spelling of the own URL sends a
// request back to this server for ever.
//
// Stateless and thread-safe.

// A server URL reduced to what tells servers apart: scheme and host in
// lower case, the port as a number (the scheme's default, 80 or 443, when
// none is written), the path without query or fragment ("/" when empty).
struct ServerUrl {
  std::string scheme;
  std::string host;  // an IPv6 literal keeps its brackets
  long port = 0;
  std::string path;
};

// False when url has no "scheme://", no host or a port that is not a
// decimal number in 1..65535.
bool normaliseServerUrl(const std::string& url, ServerUrl* out);

// Whether url names the server whose own URLs are ownUrls: equal to one of
// them after normalisation, or equal but for a host that resolves to an
// address of this machine (loopback included). Looks a host name up only
// when scheme, port and path already match.
bool isOwnServerUrl(const std::string& url, const std::vector<std::string>& ownUrls);

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_OWNURLS_SERVER_URL_H_
