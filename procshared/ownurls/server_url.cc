/*
 * Reduces URLs to scheme, host, port and path and compares these to decide whether a URL leads
 * back to this server. isOwnServerUrl puts both sides through normaliseServerUrl, compares the
 * parts that cost nothing first, and looks the asked host up at most once per call.
 */
#include "procshared/ownurls/server_url.h"

#include <cctype>

#include "platform/net.h"

namespace Quorvane {

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

long defaultPort(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

bool normaliseServerUrl(const std::string& url, ServerUrl* out) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return false;
  // Filled locally and copied at the end, so *out stays unchanged when a check fails.
  ServerUrl result;
  result.scheme = lowerCase(url.substr(0, scheme_end));
  size_t start = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", start);
  if (authority_end == std::string::npos) authority_end = url.size();
  std::string authority = url.substr(start, authority_end - start);

  std::string port_text;
  if (!authority.empty() && authority[0] == '[') {
    // An IPv6 literal has colons of its own, so the port is looked for only behind the bracket:
    // "[::1]:8080" gives host "[::1]" and port "8080".
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    result.host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port_text = rest.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    // Without a colon the length is npos, which takes the whole authority.
    result.host = authority.substr(0, colon);
    if (colon != std::string::npos) port_text = authority.substr(colon + 1);
  }
  result.host = lowerCase(result.host);
  if (result.host.empty()) return false;

  result.port = defaultPort(result.scheme);
  if (!port_text.empty()) {
    // Eight digits leave room for leading zeros ("0080" is 80) and keep std::stol from overflowing
    // and throwing.
    if (port_text.size() > 8) return false;
    for (char c : port_text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    result.port = std::stol(port_text);
  }
  if (result.port < 1 || result.port > 65535) return false;

  size_t path_end = url.find_first_of("?#", authority_end);
  if (path_end == std::string::npos) path_end = url.size();
  result.path = url.substr(authority_end, path_end - authority_end);
  if (result.path.empty()) result.path = "/";
  *out = result;
  return true;
}

bool isOwnServerUrl(const std::string& url, const std::vector<std::string>& ownUrls) {
  ServerUrl asked;
  if (!normaliseServerUrl(url, &asked)) return false;
  bool resolved = false;
  bool asked_is_this_machine = false;
  for (const std::string& own_text : ownUrls) {
    ServerUrl own;
    // An own URL that cannot be normalised matches nothing; the others still count.
    if (!normaliseServerUrl(own_text, &own)) continue;
    if (own.scheme != asked.scheme || own.port != asked.port || own.path != asked.path) {
      continue;
    }
    if (own.host == asked.host) return true;
    if (!resolved) {
      asked_is_this_machine = platform::hostIsThisMachine(asked.host);
      resolved = true;
    }
    if (asked_is_this_machine) return true;
  }
  return false;
}

}  // namespace Quorvane
