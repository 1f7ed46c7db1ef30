#ifndef QUORVANE_CORE_CONFIG_SRV_CONF_H_
#define QUORVANE_CORE_CONFIG_SRV_CONF_H_

#include <string>
#include <vector>

struct _xmlDoc;

namespace Quorvane {

// Reader of the server's settings file, "server.conf" in the configuration
// directory (platform/paths.h configRoot()). The file is parsed at
// construction; each getter evaluates one fixed query path over it.
// Directory getters end a non-empty value with "/"; a missing or empty
// setting yields "" (or an empty list, 0, false).
//
// Thread-safety: the getters and query only read and may run on several
// threads at once; loadXml replaces the document and must not overlap them
// (a subclass that reloads locks around both).
class SrvConf {
 public:
  // Loads the file; writes its log lines and throws std::runtime_error
  // when it is missing, unreadable, not well-formed or has no root.
  SrvConf();
  virtual ~SrvConf();
  SrvConf(const SrvConf&) = delete;
  SrvConf& operator=(const SrvConf&) = delete;

  // Evaluates path from the root element, appending to values. Returns
  // the number of values in the list, or -101 / -103 from the evaluation
  // (-101 as well without a document). A malformed path throws (XmlQuery).
  int query(const std::string& path, std::vector<std::string>& values) const;

  std::string getLogPath() const;
  std::string getSoapMessageSpoolPath() const;
  std::string getAsyncTablePath() const;
  std::string getPIDPath() const;
  std::string getSocketPath() const;
  std::string getSecKeyPath() const;
  std::string getSSMLPath() const;
  std::string getBackwardProtocol() const;
  std::vector<std::string> getBackwardHostnames() const;
  std::string getBackwardPort() const;
  std::string getBackwardCgiLocation() const;
  std::string getForwarderProtocol() const;
  std::string getForwarderHostname() const;
  std::string getForwarderPort() const;
  std::string getForwarderCgiLocation() const;
  int getForwarderTimeout() const;
  std::string getAddSignature() const;
  // Exactly "true"; any other text, however capitalised, is false.
  bool isAddSignatureTrue() const;

 protected:
  // (Re)parses the file. False after a warning line when it does not load;
  // the object then holds no document until a later load succeeds.
  bool loadXml();

 private:
  std::string textSetting(const std::string& path) const;
  std::string directorySetting(const std::string& path) const;

  std::string config_directory_;
  _xmlDoc* document_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CONFIG_SRV_CONF_H_
