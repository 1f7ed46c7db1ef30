#ifndef QUORVANE_PROCSHARED_CATALOG_SSML_INFO_H_
#define QUORVANE_PROCSHARED_CATALOG_SSML_INFO_H_

#include <cstdint>
#include <string>

namespace Quorvane {

// One operation's service data as the SSML documents describe it: filled by
// SSMLInfoFunc::getSSMLInfo from operationName and nsUri. A plain value;
// not shared between threads.
class SSMLInfo {
 public:
  SSMLInfo() : asyncTTL(0), syncTTL(0), port(0) {}

  const std::string& getOperationName() const { return operationName; }
  void setOperationName(const std::string& v) { operationName = v; }
  const std::string& getNsUri() const { return nsUri; }
  void setNsUri(const std::string& v) { nsUri = v; }
  const std::string& getOperationType() const { return operationType; }
  void setOperationType(const std::string& v) { operationType = v; }
  const std::string& getExecProg() const { return execProg; }
  void setExecProg(const std::string& v) { execProg = v; }
  uint32_t getAsyncTTL() const { return asyncTTL; }
  void setAsyncTTL(uint32_t v) { asyncTTL = v; }
  uint32_t getSyncTTL() const { return syncTTL; }
  void setSyncTTL(uint32_t v) { syncTTL = v; }
  const std::string& getConnectionMethod() const { return connectionMethod; }
  void setConnectionMethod(const std::string& v) { connectionMethod = v; }
  const std::string& getHostname() const { return hostname; }
  void setHostname(const std::string& v) { hostname = v; }
  uint32_t getPort() const { return port; }
  void setPort(uint32_t v) { port = v; }

 private:
  std::string operationName;
  std::string nsUri;
  std::string operationType;
  std::string execProg;
  uint32_t asyncTTL;
  uint32_t syncTTL;
  std::string connectionMethod;
  std::string hostname;
  uint32_t port;
};

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_CATALOG_SSML_INFO_H_
