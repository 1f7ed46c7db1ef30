/*
 * Parses server.conf with libxml2 and keeps the tree, over which the getters evaluate fixed paths.
 * The constructor settles the directory and calls loadXml, which either sets document_ or leaves
 * it null. Getters reach query directly or through textSetting and directorySetting; query
 * compiles the path, runs it from the root and turns success into a count. Absent settings and
 * failed evaluations both end as empty or zero defaults, so a getter's caller cannot tell them
 * apart.
 */
#include "core/config/srv_conf.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sstream>
#include <stdexcept>

#include "core/common/constants.h"
#include "core/xmlquery/libxml_setup.h"
#include "core/xmlquery/xml_query.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace Quorvane {

namespace {

const char kClassName[] = "SrvConf";

// The addXmlList label is kept although loadXml is the caller: the tests compare the whole line,
// label included.
void warn(const std::string& text) {
  platform::errLine(std::string(kWarningPrefix) + kClassName + "::addXmlList: " + text);
}

}  // namespace

SrvConf::SrvConf() : config_directory_(platform::configRoot()), document_(nullptr) {
  if (config_directory_.empty() || config_directory_.back() != '/') config_directory_ += '/';
  if (!loadXml()) {
    platform::errLine(std::string(kErrorPrefix) + kClassName + "::" + kClassName +
                      ": load server.conf file failed");
    // The destructor does not run after this throw; no tree is lost, because loadXml leaves
    // document_ null whenever it returns false.
    throw std::runtime_error("SrvConf: load server.conf file failed");
  }
}

SrvConf::~SrvConf() {
  if (document_ != nullptr) xmlFreeDoc(document_);
}

bool SrvConf::loadXml() {
  if (document_ != nullptr) {
    xmlFreeDoc(document_);
    // Needed for the case where the parse below fails: the destructor or the next load would
    // otherwise free the same tree again.
    document_ = nullptr;
  }
  ensureLibxml();
  const std::string file = config_directory_ + "server.conf";
  xmlDocPtr document = xmlReadFile(file.c_str(), nullptr, xmlParseOptions());
  if (document == nullptr) {
    warn("parsing file " + file + " failed.");
    return false;
  }
  if (xmlDocGetRootElement(document) == nullptr) {
    warn("empty document " + file);
    xmlFreeDoc(document);
    return false;
  }
  document_ = document;
  return true;
}

int SrvConf::query(const std::string& path, std::vector<std::string>& values) const {
  XmlQuery compiled(path);
  // Without a document the root is null as well, and the evaluation then answers -101.
  xmlNodePtr root = document_ != nullptr ? xmlDocGetRootElement(document_) : nullptr;
  int result = compiled.getValue(document_, root, values);
  if (result != 0) return result;
  // The size includes entries the caller already had in values: one old and one found give 2.
  return static_cast<int>(values.size());
}

std::string SrvConf::textSetting(const std::string& path) const {
  std::vector<std::string> values;
  // The error codes are negative, so a result above 0 also guarantees that front() has an element.
  if (query(path, values) > 0) return values.front();
  return "";
}

std::string SrvConf::directorySetting(const std::string& path) const {
  std::string value = textSetting(path);
  // An empty value must stay empty, since adding "/" would turn a missing setting into the root
  // directory.
  if (!value.empty() && value.back() != '/') value += '/';
  return value;
}

std::string SrvConf::getLogPath() const { return directorySetting("/server_conf/log/path=?"); }
std::string SrvConf::getSoapMessageSpoolPath() const {
  return directorySetting("/server_conf/spool/soap_message/path=?");
}
std::string SrvConf::getAsyncTablePath() const {
  return directorySetting("/server_conf/spool/async_table/path=?");
}
std::string SrvConf::getPIDPath() const { return directorySetting("/server_conf/run/pid/path=?"); }
std::string SrvConf::getSocketPath() const {
  return directorySetting("/server_conf/run/socket/path=?");
}
std::string SrvConf::getSecKeyPath() const {
  return directorySetting("/server_conf/security/keys/path=?");
}
std::string SrvConf::getSSMLPath() const { return directorySetting("/server_conf/ssml/path=?"); }
std::string SrvConf::getBackwardProtocol() const {
  return textSetting("/server_conf/backward/protocol=?");
}
std::vector<std::string> SrvConf::getBackwardHostnames() const {
  std::vector<std::string> values;
  query("/server_conf/backward/hostname=??", values);
  return values;
}
std::string SrvConf::getBackwardPort() const { return textSetting("/server_conf/backward/port=?"); }
std::string SrvConf::getBackwardCgiLocation() const {
  return textSetting("/server_conf/backward/cgi_location=?");
}
std::string SrvConf::getForwarderProtocol() const {
  return textSetting("/server_conf/forwarder/protocol=?");
}
std::string SrvConf::getForwarderHostname() const {
  return textSetting("/server_conf/forwarder/hostname=?");
}
std::string SrvConf::getForwarderPort() const {
  return textSetting("/server_conf/forwarder/port=?");
}
std::string SrvConf::getForwarderCgiLocation() const {
  return textSetting("/server_conf/forwarder/cgi_location=?");
}

int SrvConf::getForwarderTimeout() const {
  std::vector<std::string> values;
  if (query("/server_conf/forwarder/timeout=?", values) <= 0) return 0;
  // Extraction skips leading blanks and stops at the first character that cannot continue the
  // number, so " 30s" gives 30.
  std::istringstream in(values.front());
  int seconds = 0;
  if (!(in >> seconds)) return 0;  // no number, or outside the int range
  return seconds;
}

std::string SrvConf::getAddSignature() const { return textSetting("/server_conf/add_signature=?"); }

bool SrvConf::isAddSignatureTrue() const { return getAddSignature() == "true"; }

}  // namespace Quorvane
