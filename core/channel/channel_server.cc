/*
 * Plays the server's half of the handshake on a socket it borrows from the caller. The first
 * message is parsed into a map whose CMD picks the reply, and the same map goes on to the
 * exchange. The reply must be written before the exchange runs, because the client sends its text
 * only after open() has read it.
 */
#include "core/channel/channel_server.h"

#include "core/channel/socket_io.h"
#include "core/common/constants.h"
#include "platform/log.h"

namespace Quorvane {

std::string channelOpenReply() {
  MapUtil reply(channel::kItemSep, channel::kKeyValueSep);
  // Insertion order does not set the order of the text: RESULT goes in first, yet CHNL_TYPE comes
  // out first.
  reply.insert(channel::kResult, channel::kSuccess);
  reply.insert(channel::kChnlType, channel::kUnixSocket);
  return reply.toString();
}

std::string channelCloseReply() {
  MapUtil reply(channel::kItemSep, channel::kKeyValueSep);
  reply.insert(channel::kResult, channel::kSuccess);
  return reply.toString();
}

ChannelRequest serveChannel(int socket, const std::string& class_name,
                            const ChannelExchange& exchange) {
  ChannelDescriptor channel;
  channel.setReadFd(socket);
  channel.setWriteFd(socket);

  std::string message;
  MapUtil request(channel::kItemSep, channel::kKeyValueSep);
  const bool received = channel.read(message) >= 0;
  // A peer that closes without sending gives an empty message, which has no CMD and so ends as a
  // failed read.
  if (received) request.insertItem(message);
  if (!received || !request.exists(channel::kCmd)) {
    platform::errLine(std::string(kErrorPrefix) + class_name + "::doProc: read failed");
    return ChannelRequest::kReadFailed;
  }
  const std::string command = request[channel::kCmd];
  if (command == channel::kOpen) {
    if (channel.write(channelOpenReply()) < 0) {
      platform::errLine(std::string(kErrorPrefix) + class_name + "::doProc: write failed");
      return ChannelRequest::kWriteFailed;
    }
    // An empty exchange is allowed: OPEN is then answered and nothing more is read.
    if (exchange) exchange(channel, request);
    return ChannelRequest::kOpened;
  }
  if (command == channel::kClose) {
    if (channel.write(channelCloseReply()) < 0) {
      platform::errLine(std::string(kErrorPrefix) + class_name + "::doProc: write failed");
      return ChannelRequest::kWriteFailed;
    }
    return ChannelRequest::kClosed;
  }
  return ChannelRequest::kOther;
}

}  // namespace Quorvane
