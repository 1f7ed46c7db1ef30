/*
 * Assembles a server.conf document from XML fragments. Each setter stores the finished element for
 * its setting and returns the object for chaining; text() then joins the fragments in a fixed
 * order, whatever the order of the calls. A setting that was not made stays an empty string and
 * adds nothing. Values go in unescaped, so they must already be valid XML text.
 */
#include "testing/server_conf.h"

#include "testing/files.h"

namespace Quorvane {
namespace test {

namespace {

// For "log" and "/tmp/a" this yields a log element holding a path element with /tmp/a.
std::string pathElement(const char* name, const std::string& dir) {
  return std::string("<") + name + "><path>" + dir + "</path></" + name + ">";
}

std::string urlElements(const std::string& protocol, const std::string& host, int port,
                        const std::string& cgi_location) {
  return "<protocol>" + protocol + "</protocol><hostname>" + host + "</hostname><port>" +
         std::to_string(port) + "</port><cgi_location>" + cgi_location + "</cgi_location>";
}

}  // namespace

ServerConf& ServerConf::logPath(const std::string& dir) {
  log_ = pathElement("log", dir);
  return *this;
}

ServerConf& ServerConf::spoolPath(const std::string& dir) {
  spool_ = pathElement("soap_message", dir);
  return *this;
}

ServerConf& ServerConf::tablePath(const std::string& dir) {
  table_ = pathElement("async_table", dir);
  return *this;
}

ServerConf& ServerConf::keysPath(const std::string& dir) {
  keys_ = "<security>" + pathElement("keys", dir) + "</security>";
  return *this;
}

ServerConf& ServerConf::ssmlPath(const std::string& dir) {
  ssml_ = pathElement("ssml", dir);
  return *this;
}

ServerConf& ServerConf::backward(const std::string& protocol, const std::string& host, int port,
                                 const std::string& cgi_location) {
  backward_ = "<backward>" + urlElements(protocol, host, port, cgi_location) + "</backward>";
  return *this;
}

ServerConf& ServerConf::backwardHosts(const std::vector<std::string>& hosts) {
  // Shares backward_ with backward(), so the later of the two calls wins. An empty list still
  // leaves an empty backward element.
  backward_ = "<backward>";
  for (const std::string& host : hosts) backward_ += "<hostname>" + host + "</hostname>";
  backward_ += "</backward>";
  return *this;
}

ServerConf& ServerConf::forwarder(const std::string& protocol, const std::string& host, int port,
                                  const std::string& cgi_location) {
  forwarder_ = "<forwarder>" + urlElements(protocol, host, port, cgi_location) + "</forwarder>";
  return *this;
}

ServerConf& ServerConf::addSignature(bool on) {
  signature_ = std::string("<add_signature>") + (on ? "true" : "false") + "</add_signature>";
  return *this;
}

ServerConf& ServerConf::raw(const std::string& xml) {
  // Appends, where the other setters overwrite their earlier value.
  raw_ += xml;
  return *this;
}

std::string ServerConf::text() const {
  std::string text = "<?xml version=\"1.0\"?>\n<server_conf>" + log_;
  // Both paths belong in one spool element, written when at least one of them is set.
  if (!spool_.empty() || !table_.empty()) text += "<spool>" + spool_ + table_ + "</spool>";
  text += keys_ + ssml_ + backward_ + forwarder_ + signature_ + raw_ + "</server_conf>\n";
  return text;
}

bool ServerConf::writeUnder(const std::string& root) const {
  // writeFile creates no folders; TempRoot makes quorvane/etc below its own root.
  return writeFile(root + "/quorvane/etc/server.conf", text());
}

}  // namespace test
}  // namespace Quorvane
