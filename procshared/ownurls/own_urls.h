#ifndef QUORVANE_PROCSHARED_OWNURLS_OWN_URLS_H_
#define QUORVANE_PROCSHARED_OWNURLS_OWN_URLS_H_

#include <string>
#include <vector>

namespace Quorvane {

// The forwarder and backward settings of server.conf, asked of the settings
// keeper (its answer cache first), never of the program's own SrvConf.
// Both functions are thread-safe: each call uses its own settings client.

// The one server that takes what this server cannot serve. True when its
// host, port and CGI location are all configured and the host is not this
// machine's canonical name. The outputs are set one by one as their queries
// succeed; read them only after a true result. A port that is not a number
// gives 0.
bool getForwarderInfo(std::string& host, int& port, std::string& cgiLocation);

// Appends this server's own URLs, one per configured backward host name in
// document order: protocol "://" host [":" port unless it is "80"] and the
// CGI location as configured. False, appending nothing, when the protocol,
// the CGI location or the host names are not configured.
bool getBackwardURLs(std::vector<std::string>& urls);

// The own URL for one host name (the rule of getBackwardURLs).
std::string makeOwnUrl(const std::string& protocol, const std::string& host,
                       const std::string& port, const std::string& cgiLocation);

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_OWNURLS_OWN_URLS_H_
