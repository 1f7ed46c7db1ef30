/*
 * Serves the settings parsed by SrvConf through a KeeperServer, which calls back into this object
 * to evaluate and reload.
 */
#include "keepers/settings_keeper.h"

#include <stdexcept>

#include "core/common/ports.h"

namespace Quorvane {

namespace {
KeeperServerConfig settingsConfig() {
  return KeeperServerConfig{"SettingsKeeper",    ports::kSettingsKeeper,
                            "SETTINGSKEEPERMTX", "SETTINGSKEEPERSEM",
                            "SETTINGSKEEPERSHM", "::connectProc: reload conf file failed"};
}
}  // namespace

// The SrvConf base is built before server_, and the KeeperServer constructor only stores the
// pointer, so no call arrives too early.
SettingsKeeper::SettingsKeeper() : SrvConf(), server_(settingsConfig(), this) {
  if (server_.createShm() != 0) throw std::runtime_error("createShm failed");
}

SettingsKeeper::~SettingsKeeper() {}

void SettingsKeeper::evaluate(const std::string& query, std::vector<std::string>* values) {
  SrvConf::query(query, *values);
}

bool SettingsKeeper::reloadDocuments() { return loadXml(); }

}  // namespace Quorvane
