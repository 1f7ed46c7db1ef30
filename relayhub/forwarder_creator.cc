#include "relayhub/forwarder_creator.h"

#include <exception>
#include <memory>

#include "core/channel/channel_descriptor.h"
#include "core/channel/channel_server.h"
#include "core/channel/map_util.h"
#include "core/common/constants.h"
#include "platform/log.h"
#include "relayhub/forwarder.h"

namespace Quorvane {

const char* const ForwarderCreator::kClassName = "ForwarderCreator";

ForwarderCreator::ForwarderCreator() { setSocketAddr(kPort); }

ForwarderCreator::~ForwarderCreator() {}

void ForwarderCreator::doProc(int socket) {
  serveChannel(socket, kClassName, [](ChannelDescriptor& channel, MapUtil&) {
    std::unique_ptr<Forwarder> forwarder;
    try {
      forwarder.reset(new Forwarder(channel));
    } catch (...) {
      return;  // server.conf did not load (logged); the client gets nothing
    }
    try {
      forwarder->run();
    } catch (const std::exception& e) {
      // One failed job must not end the process.
      platform::errLine(std::string(kErrorPrefix) + kClassName + "::doProc: " + e.what());
    }
  });
}

}  // namespace Quorvane
