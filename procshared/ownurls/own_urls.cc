#include "procshared/ownurls/own_urls.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/keeperclient/srv_conf_attr_handler.h"
#include "envelope/local_host.h"
#include "platform/log.h"

namespace Quorvane {

namespace {

const char kUnanswered[] = "*** ERROR ***";

// One setting: false when it is not answered or answers no value.
bool askSettings(SrvConfAttrHandler& settings, const std::string& rest,
                 std::vector<std::string>* values) {
  // Callers reuse one vector for several queries; emptying it keeps an earlier answer from passing
  // for this one.
  values->clear();
  if (settings.queryXml(std::string("/server_conf") + rest, *values) < 0) return false;
  return !values->empty();
}

// Decimal port text as formatted int input reads it; anything else gives 0,
// and a number outside the int range is clamped.
int portNumber(const std::string& text) {
  const char* p = text.c_str();
  char* end = nullptr;
  // Leading blanks are skipped and trailing text is ignored, so "8080x" gives 8080. Digits beyond
  // the range of long saturate in strtol and then end at the int limits below.
  long value = std::strtol(p, &end, 10);
  if (end == p) return 0;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

std::string makeOwnUrl(const std::string& protocol, const std::string& host,
                       const std::string& port, const std::string& cgiLocation) {
  std::string url = protocol + "://" + host;
  // The port is compared as text: "80" is left out, while "080" would appear as ":080".
  if (port != "80") url += ":" + port;
  return url + cgiLocation;
}

bool getForwarderInfo(std::string& host, int& port, std::string& cgiLocation) {
  SrvConfAttrHandler settings;
  std::vector<std::string> values;
  // No forwarder is a configuration, not a failure (a keeper that cannot
  // be reached logs its own lines); a forwarder without port or location is.
  if (!askSettings(settings, "/forwarder/hostname=?", &values)) return false;
  host = values[0];
  if (!askSettings(settings, "/forwarder/port=?", &values)) {
    platform::errLine(kUnanswered);
    return false;
  }
  port = portNumber(values[0]);
  if (!askSettings(settings, "/forwarder/cgi_location=?", &values)) {
    platform::errLine(kUnanswered);
    return false;
  }
  cgiLocation = values[0];
  return host != getLocalhostName();
}

bool getBackwardURLs(std::vector<std::string>& urls) {
  SrvConfAttrHandler settings;
  std::vector<std::string> values;
  if (!askSettings(settings, "/backward/protocol=?", &values)) {
    platform::errLine(kUnanswered);
    return false;
  }
  const std::string protocol = values[0];
  // Stays in force when the port query fails, which is not logged; makeOwnUrl then leaves the port
  // out.
  std::string port = "80";
  if (askSettings(settings, "/backward/port=?", &values)) port = values[0];
  if (!askSettings(settings, "/backward/cgi_location=?", &values)) {
    platform::errLine(kUnanswered);
    return false;
  }
  const std::string cgiLocation = values[0];
  // Asked last, so urls is not touched until every required setting is known. This is the one
  // answer whose values are all used, not just the first.
  if (!askSettings(settings, "/backward/hostname=??", &values)) {
    platform::errLine(kUnanswered);
    return false;
  }
  for (const std::string& host : values) {
    urls.push_back(makeOwnUrl(protocol, host, port, cgiLocation));
  }
  return true;
}

}  // namespace Quorvane
