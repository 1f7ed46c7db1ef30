/*
 * Splits URLs in one pass from left to right and hands each part to a receiver as soon as it is
 * found. One splitter thus serves both the single form, which overwrites variables, and the list
 * form, which appends. Since parts are delivered before the rest has been checked, a failure
 * leaves the earlier ones in place. Whether the parts can be used for a posting is a separate
 * check that the parsers do not call.
 */
#include "relayhub/url_parse.h"

#include <climits>

namespace Quorvane {

namespace {

// Receives the parts of one URL in the order the splitter finds them.
class UrlParts {
 public:
  virtual ~UrlParts() {}
  virtual void protocol(const std::string& text) = 0;
  virtual void host(const std::string& text) = 0;
  virtual void port(int number) = 0;
  virtual void path(const std::string& text) = 0;
};

// The port text read like atoi, without its undefined overflow: clamped.
int portNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping just past 2147483648 keeps value far inside long long however many digits follow.
    // That number itself must get through, because with a minus sign it is exactly INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // clamped below
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool splitUrl(const std::string& url, UrlParts& parts) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  parts.protocol(url.substr(0, colon));
  if (colon + 1 == url.size()) return false;
  std::string rest = url.substr(colon + 1);

  // Normally drops the two slashes; any text before a slash goes with it.
  for (int i = 0; i < 2; ++i) {
    size_t slash = rest.find('/');
    if (slash == std::string::npos || slash + 1 == rest.size()) return false;
    rest.erase(0, slash + 1);
  }

  bool port_given = false;
  // Searches all of the rest, so a colon in the path is taken as the port's when the host has
  // none.
  colon = rest.find(':');
  if (colon != std::string::npos) {
    parts.host(rest.substr(0, colon));
    if (colon + 1 == rest.size()) return false;
    port_given = true;
    rest.erase(0, colon + 1);
  } else {
    parts.port(80);
  }

  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  if (port_given) {
    parts.port(portNumber(rest.substr(0, slash)));
  } else {
    parts.host(rest.substr(0, slash));
  }
  // A lone "/" is refused, but host and port have been delivered by now.
  if (slash + 1 == rest.size()) return false;
  parts.path(rest.substr(slash));
  return true;
}

// Writes straight into the caller's variables, which must outlive it.
class SingleUrl : public UrlParts {
 public:
  SingleUrl(std::string& protocol, std::string& host, int& port, std::string& path)
      : protocol_(protocol), host_(host), port_(port), path_(path) {}
  void protocol(const std::string& text) override { protocol_ = text; }
  void host(const std::string& text) override { host_ = text; }
  void port(int number) override { port_ = number; }
  void path(const std::string& text) override { path_ = text; }

 private:
  std::string& protocol_;
  std::string& host_;
  int& port_;
  std::string& path_;
};

// Appends to four parallel lists. A URL that splits adds one entry to each, so equal indexes
// belong together; after a failure the lengths may differ.
class UrlLists : public UrlParts {
 public:
  UrlLists(std::vector<std::string>& protocols, std::vector<std::string>& hosts,
           std::vector<int>& ports, std::vector<std::string>& paths)
      : protocols_(protocols), hosts_(hosts), ports_(ports), paths_(paths) {}
  void protocol(const std::string& text) override { protocols_.push_back(text); }
  void host(const std::string& text) override { hosts_.push_back(text); }
  void port(int number) override { ports_.push_back(number); }
  void path(const std::string& text) override { paths_.push_back(text); }

 private:
  std::vector<std::string>& protocols_;
  std::vector<std::string>& hosts_;
  std::vector<int>& ports_;
  std::vector<std::string>& paths_;
};

bool postableText(const std::string& text) {
  if (text.empty()) return false;
  // unsigned char matters: as negative values, bytes from 0x80 up would fall under the blank test
  // and be refused.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

// url is a copy, so a caller may pass the same string as input and as an output that is cleared
// here.
bool parseUrl(std::string url, std::string& protocol, std::string& host, int& port,
              std::string& path) {
  protocol.clear();
  host.clear();
  path.clear();
  port = 80;
  SingleUrl parts(protocol, host, port, path);
  return splitUrl(url, parts);
}

bool parseUrlList(std::vector<std::string> urls, std::vector<std::string>& protocols,
                  std::vector<std::string>& hosts, std::vector<int>& ports,
                  std::vector<std::string>& paths) {
  protocols.clear();
  hosts.clear();
  ports.clear();
  paths.clear();
  UrlLists parts(protocols, hosts, ports, paths);
  // The lists are not rolled back when a URL fails, and later URLs are not looked at.
  for (const std::string& url : urls) {
    if (!splitUrl(url, parts)) return false;
  }
  return true;
}

// port is wider than int, so a number beyond the int range can be judged before it is narrowed. A
// port without digits was parsed as 0 and is refused here.
bool isUsablePostingTarget(const std::string& host, long long port, const std::string& path) {
  return port >= 1 && port <= 65535 && postableText(host) && postableText(path);
}

}  // namespace Quorvane
