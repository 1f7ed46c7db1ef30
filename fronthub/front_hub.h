#ifndef QUORVANE_FRONTHUB_FRONT_HUB_H_
#define QUORVANE_FRONTHUB_FRONT_HUB_H_

#include "core/channel/channel_manager.h"
#include "core/config/srv_conf.h"

namespace Quorvane {

// The listener of frontHub on port 7101: serves the channel handshake and
// hands each opened channel's one request to a MsgDrv. server.conf is parsed
// once, here, and shared read-only by every connection.
//
// Thread-safety: doProc runs on one thread per connection; the SrvConf
// member is only read after construction.
class FrontHub : public ChannelManager {
 public:
  static const char* const kClassName;

  // Throws when server.conf does not load.
  FrontHub();
  ~FrontHub() override;

  void doProc(int socket) override;

  const SrvConf& srvConf() const { return srv_conf_; }

 private:
  SrvConf srv_conf_;
};

}  // namespace Quorvane

#endif  // QUORVANE_FRONTHUB_FRONT_HUB_H_
