#ifndef QUORVANE_CORE_KEEPERCLIENT_SRV_CONF_ATTR_HANDLER_H_
#define QUORVANE_CORE_KEEPERCLIENT_SRV_CONF_ATTR_HANDLER_H_

#include <string>
#include <vector>

#include "core/keeperclient/keeper_client.h"

namespace Quorvane {

// Asks settingsKeeper (port 7109) for values of server.conf by query path,
// from its answer cache "SETTINGSKEEPERSHM" first. Callers put the root
// "/server_conf" in front of the rest of a path.
//
// Thread-safe; holds no connection or cache state between calls.
class SrvConfAttrHandler {
 public:
  SrvConfAttrHandler();
  virtual ~SrvConfAttrHandler();

  // 0 answered (values appended; check the list too), -1 not answered.
  int queryXml(const std::string& query, std::vector<std::string>& values);

 private:
  bool getShmCache(const std::string& query, std::vector<std::string>& values);
  int connectManager();

  int port_;
  KeeperClient client_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_KEEPERCLIENT_SRV_CONF_ATTR_HANDLER_H_
