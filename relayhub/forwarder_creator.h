#ifndef QUORVANE_RELAYHUB_FORWARDER_CREATOR_H_
#define QUORVANE_RELAYHUB_FORWARDER_CREATOR_H_

#include "core/channel/channel_manager.h"
#include "core/common/ports.h"

namespace Quorvane {

// relayHub's listener on port 7106: each opened channel is served by a
// Forwarder of its own on the connection's thread. A Forwarder that
// cannot be made (server.conf does not load) leaves the channel without an
// answer; the listener goes on serving.
//
// Thread-safety: doProc runs on many connection threads at once; the
// object holds no state of its own.
class ForwarderCreator : public ChannelManager {
 public:
  static const char* const kClassName;
  static const int kPort = ports::kRelayHub;

  ForwarderCreator();
  ~ForwarderCreator() override;

  void doProc(int socket) override;
};

}  // namespace Quorvane

#endif  // QUORVANE_RELAYHUB_FORWARDER_CREATOR_H_
