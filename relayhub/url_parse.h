#ifndef QUORVANE_RELAYHUB_URL_PARSE_H_
#define QUORVANE_RELAYHUB_URL_PARSE_H_

#include <string>
#include <vector>

namespace Quorvane {

// Splits the server URLs that the relay finds in header blocks (forward
// paths, backward paths) into what a posting needs. Accepted form:
//
//   protocol ":" "/" "/" host [":" port] path
//
// where path begins with "/" and holds at least one more character. The
// port is read like atoi (leading blanks, optional sign, leading digits;
// none gives 0), clamped to the int range; without one it is 80. This is
// not a general URL parser: no user information, query, fragment or
// percent decoding, and the protocol's name is not checked. Whether the
// parts may be posted to is isUsablePostingTarget's question.
//
// Neither function logs. Stateless and thread-safe.

// Resets protocol, host and path to "" and port to 80, then writes each
// part as soon as it has been found. False for a malformed URL; the
// outputs then hold what was written before the fault.
bool parseUrl(std::string url, std::string& protocol, std::string& host, int& port,
              std::string& path);

// Empties the four lists, then appends the parts of each URL in order as
// they are found. False at the first malformed URL: the lists then hold
// the complete entries before it and the parts of it already found. An
// empty input gives true.
bool parseUrlList(std::vector<std::string> urls, std::vector<std::string>& protocols,
                  std::vector<std::string>& hosts, std::vector<int>& ports,
                  std::vector<std::string>& paths);

// Whether a posting may go to host:port with path as its request target:
// host and path are not empty and hold no blank and no control character
// (either could add lines to the request or name something other than a
// host), and port lies in 1..65535.
bool isUsablePostingTarget(const std::string& host, long long port, const std::string& path);

}  // namespace Quorvane

#endif  // QUORVANE_RELAYHUB_URL_PARSE_H_
