/*
 * Serves each opened channel with a driver built on it, set up and run to its end before the
 * handler returns. The flag given at construction picks both the port and the driver's mode.
 */
#include "callhub/call_hub.h"

#include <memory>

#include "callhub/srv_drv.h"
#include "core/channel/channel_descriptor.h"
#include "core/channel/channel_server.h"
#include "core/channel/map_util.h"
#include "core/common/constants.h"
#include "core/common/ports.h"

namespace Quorvane {

const char* const CallHub::kClassName = "CallHub";

CallHub::CallHub(bool async, platform::ServiceErrorLog* service_errors)
    : async_(async), service_errors_(service_errors) {
  setSocketAddr(async ? ports::kCallHubAsync : ports::kCallHubSync);
}

CallHub::~CallHub() {}

void CallHub::doProc(int socket) {
  serveChannel(socket, kClassName, [this](ChannelDescriptor& channel, MapUtil& request) {
    // Declared outside the try so that only a failing constructor is swallowed here, not what
    // run() may throw.
    std::unique_ptr<SrvDrv> driver;
    try {
      driver.reset(new SrvDrv(channel));
    } catch (...) {
      return;  // server.conf did not load (logged); the caller gets nothing
    }
    driver->setAsync(async_);
    driver->setServiceErrorLog(service_errors_);
    // exists() is asked before the key is read; the synchronous instance ignores a give-up.
    driver->setGiveUp(async_ && request.exists(channel::kOperation) &&
                      request[channel::kOperation] == channel::kGiveUp);
    driver->run();
  });
}

}  // namespace Quorvane
