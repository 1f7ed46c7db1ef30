#ifndef QUORVANE_KEEPERS_SETTINGS_KEEPER_H_
#define QUORVANE_KEEPERS_SETTINGS_KEEPER_H_

#include <string>
#include <vector>

#include "core/config/srv_conf.h"
#include "keepers/keeper_server.h"

namespace Quorvane {

// settingsKeeper: answers query paths over its own parsed server.conf on
// port 7109, with the answer cache "SETTINGSKEEPERSHM". The cache is not
// emptied at start, only by RELOAD_XML. Thread-safe as KeeperServer is.
class SettingsKeeper : public SrvConf, public KeeperDocuments {
 public:
  // Throws when server.conf does not load or the cache cannot be created.
  SettingsKeeper();
  ~SettingsKeeper() override;

  int run() { return server_.run(); }
  int reload() { return server_.reload(); }
  KeeperServer& server() { return server_; }

  void evaluate(const std::string& query, std::vector<std::string>* values) override;
  bool reloadDocuments() override;

 private:
  KeeperServer server_;
};

}  // namespace Quorvane

#endif  // QUORVANE_KEEPERS_SETTINGS_KEEPER_H_
