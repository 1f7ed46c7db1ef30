#ifndef QUORVANE_CORE_CHANNEL_CHANNEL_SELECTOR_H_
#define QUORVANE_CORE_CHANNEL_CHANNEL_SELECTOR_H_

#include <string>

#include "core/channel/channel_descriptor.h"

namespace Quorvane {

// Client side of a channel: the base of every channel client class. A
// subclass fixes the peer's port (setSocketAddr in its constructor) and
// builds its open and close request texts. Use: open(descriptor, 0); on 0
// write the one text and read the one answer through the descriptor; then
// close(descriptor), which sends the close request on a second connection
// and closes the channel's socket.
//
// close() leaves the channel's socket open only when the server refused
// (result 1) or granted "FIFO"; on every other outcome, success or failure,
// the socket is closed, once. The descriptor keeps its old handle values.
//
// Thread-safety: one selector and one descriptor per channel, one thread.
class ChannelSelector {
 public:
  static const char* const kClassName;

  virtual ~ChannelSelector();
  ChannelSelector(const ChannelSelector&) = delete;
  ChannelSelector& operator=(const ChannelSelector&) = delete;

  // The handshake. timeout: 0 (no WAIT item), -1 or seconds > 0.
  // Returns 0 opened, 1 refused by the server, -1 error.
  virtual int open(ChannelDescriptor& descriptor, int timeout);
  // The close request on a new connection. Returns 0 closed, 1 refused by
  // the server, -1 error.
  virtual int close(ChannelDescriptor& descriptor);

  virtual std::string makeOpenRequest(int timeout);  // base: ""
  virtual std::string makeCloseRequest();            // base: ""

 protected:
  ChannelSelector();
  void setSocketAddr(int port);

 private:
  // A socket connected to the port on the machine's own address, or -1.
  int connectChannelManager();

  int port_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CHANNEL_CHANNEL_SELECTOR_H_
