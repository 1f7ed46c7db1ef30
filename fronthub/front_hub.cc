/*
 * Serves one connection through the channel handshake and lets a MsgDrv handle the opened channel
 * with the shared configuration.
 */
#include "fronthub/front_hub.h"

#include "core/channel/channel_server.h"
#include "core/common/ports.h"
#include "fronthub/msg_drv.h"
#include "platform/log.h"

namespace Quorvane {

const char* const FrontHub::kClassName = "FrontHub";

namespace {
const int kFrontHubPort = ports::kFrontHub;
}  // namespace

FrontHub::FrontHub() { setSocketAddr(kFrontHubPort); }

FrontHub::~FrontHub() {}

void FrontHub::doProc(int socket) {
  ChannelRequest request =
      serveChannel(socket, kClassName, [this](ChannelDescriptor& channel, MapUtil&) {
        MsgDrv drv(channel);
        drv.srvConf = &srv_conf_;
        drv.run();
      });
  // A failed read or write returns before the two end lines, so those lines appear only for
  // connections without such a failure.
  if (request == ChannelRequest::kReadFailed || request == ChannelRequest::kWriteFailed) return;
  platform::errLine("FrontHub::doProc[close(sockfd) Begin]");
  platform::errLine("FrontHub::doProc[close(sockfd) Finish]");
}

}  // namespace Quorvane
