/*
 * Binds the general keeper client to one fixed configuration and forwards each call to it, so
 * cache lookup, socket exchange and error logging all happen there.
 */
#include "core/keeperclient/srv_conf_attr_handler.h"

#include "core/common/ports.h"

namespace Quorvane {

namespace {
// The client's copy holds just the name pointers, which stay valid because string literals last
// for the whole process.
const KeeperClientConfig kSettingsKeeper = {ports::kSettingsKeeper, "SETTINGSKEEPERSEM",
                                            "SETTINGSKEEPERSHM", "SrvConfAttrHandler"};
}  // namespace

SrvConfAttrHandler::SrvConfAttrHandler() : port_(kSettingsKeeper.port), client_(kSettingsKeeper) {}

SrvConfAttrHandler::~SrvConfAttrHandler() {}

int SrvConfAttrHandler::queryXml(const std::string& query, std::vector<std::string>& values) {
  return client_.queryXml(query, values);
}

bool SrvConfAttrHandler::getShmCache(const std::string& query, std::vector<std::string>& values) {
  return client_.getShmCache(query, values);
}

int SrvConfAttrHandler::connectManager() { return client_.connectManager(); }

}  // namespace Quorvane
