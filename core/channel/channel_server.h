#ifndef QUORVANE_CORE_CHANNEL_CHANNEL_SERVER_H_
#define QUORVANE_CORE_CHANNEL_CHANNEL_SERVER_H_

#include <functional>
#include <string>

#include "core/channel/channel_descriptor.h"
#include "core/channel/map_util.h"

namespace Quorvane {

// The server side of the channel handshake, shared by every listener's
// doProc. serveChannel reads the first message of an accepted connection:
//
//   CMD "OPEN"   replies CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS, then calls
//                exchange(channel, open_request) for the connection's one
//                exchange; channel's handles are the socket, open_request is
//                the parsed open request (OPERATION, WAIT).
//   CMD "CLOSE"  replies RESULT=SUCCESS.
//   other CMD    no reply.
//   no CMD, or the read failed: "<E>ClassName::doProc: read failed".
//   a failed reply write: "<E>ClassName::doProc: write failed".
//
// The socket is neither closed nor kept: the listener's connection thread
// closes it after doProc returns. Typical use:
//
//   void ReplyStore::doProc(int socket) {
//     serveChannel(socket, kClassName,
//                  [this](ChannelDescriptor& channel, MapUtil& request) {
//                    ... read one text, work, write one answer ...
//                  });
//   }
//
// Thread-safe: keeps no state; exchange runs on the calling thread.

// What the connection's first message turned out to be.
enum class ChannelRequest {
  kReadFailed,   // read failed or no CMD (logged, no reply)
  kWriteFailed,  // the reply could not be written (logged)
  kOpened,       // OPEN replied to and exchange() run
  kClosed,       // CLOSE replied to
  kOther,        // another CMD: no reply
};

using ChannelExchange = std::function<void(ChannelDescriptor& channel, MapUtil& open_request)>;

ChannelRequest serveChannel(int socket, const std::string& class_name,
                            const ChannelExchange& exchange);

// The reply texts, for servers and tests.
std::string channelOpenReply();   // "CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS"
std::string channelCloseReply();  // "RESULT=SUCCESS"

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CHANNEL_CHANNEL_SERVER_H_
