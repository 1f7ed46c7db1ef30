/*
 * Carries one operation through its lookup: the caller sets the operation name and namespace, the
 * lookup stores the operation type, and that type names the connection from which the other fields
 * are read. The class stores values without checking them, so 0 or an empty string may mean a
 * missing value, an unusable one or a lookup that has not run.
 */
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
  // The integers would be indeterminate without these initializers; the strings start empty by
  // themselves.
  SSMLInfo() : async_ttl_(0), sync_ttl_(0), port_(0) {}

  const std::string& getOperationName() const { return operation_name_; }
  void setOperationName(const std::string& v) { operation_name_ = v; }
  const std::string& getNsUri() const { return ns_uri_; }
  void setNsUri(const std::string& v) { ns_uri_ = v; }
  const std::string& getOperationType() const { return operation_type_; }
  void setOperationType(const std::string& v) { operation_type_ = v; }
  const std::string& getExecProg() const { return exec_prog_; }
  void setExecProg(const std::string& v) { exec_prog_ = v; }
  uint32_t getAsyncTTL() const { return async_ttl_; }
  void setAsyncTTL(uint32_t v) { async_ttl_ = v; }
  uint32_t getSyncTTL() const { return sync_ttl_; }
  void setSyncTTL(uint32_t v) { sync_ttl_ = v; }
  const std::string& getConnectionMethod() const { return connection_method_; }
  void setConnectionMethod(const std::string& v) { connection_method_ = v; }
  const std::string& getHostname() const { return hostname_; }
  void setHostname(const std::string& v) { hostname_ = v; }
  uint32_t getPort() const { return port_; }
  // Takes the full 32 bits, so a value above 65535 is stored as it is.
  void setPort(uint32_t v) { port_ = v; }

 private:
  std::string operation_name_;
  std::string ns_uri_;
  std::string operation_type_;
  std::string exec_prog_;
  uint32_t async_ttl_;
  uint32_t sync_ttl_;
  std::string connection_method_;
  std::string hostname_;
  uint32_t port_;
};

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_CATALOG_SSML_INFO_H_
