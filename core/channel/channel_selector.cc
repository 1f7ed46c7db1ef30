#include "core/channel/channel_selector.h"

#include <stdexcept>

#include "core/channel/map_util.h"
#include "core/channel/socket_io.h"
#include "core/common/constants.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/unique_fd.h"

namespace Quorvane {

namespace {

// The caller's text brings its own "::", giving lines such as "*** E ***:ChannelSelector::open:
// invalid timeout second".
void errorLine(const std::string& text) {
  platform::errLine(std::string(kErrorPrefix) + ChannelSelector::kClassName + text);
}

}  // namespace

const char* const ChannelSelector::kClassName = "ChannelSelector";

ChannelSelector::ChannelSelector() : port_(0) {}

ChannelSelector::~ChannelSelector() {}

void ChannelSelector::setSocketAddr(int port) { port_ = port; }

std::string ChannelSelector::makeOpenRequest(int /*timeout*/) { return ""; }

std::string ChannelSelector::makeCloseRequest() { return ""; }

int ChannelSelector::connectChannelManager() {
  if (!platform::startSocketLibrary()) {
    platform::errLine("** E **: WSAStartup failed.");
    throw std::runtime_error("WSAStartup failed");
  }
  if (platform::ownHostName().empty()) {
    errorLine("::connectChannelManager gethostname failed");
    return -1;
  }
  // The own address is remembered beside the host name: a request opens
  // several channels. A name that does not resolve counts as a failed
  // connect.
  int fd = platform::connectOwnHost(port_ & 0xffff);
  if (fd < 0) {
    errorLine("::connectChannelManager connect failed");
    return -1;
  }
  return fd;
}

int ChannelSelector::open(ChannelDescriptor& descriptor, int timeout) {
  if (timeout < -1) {
    errorLine("::open: invalid timeout second");
    return -1;
  }
  platform::UniqueFd fd(connectChannelManager());
  if (!fd.valid()) return -1;

  if (Quorvane::write(fd.get(), makeOpenRequest(timeout)) < 0) {
    errorLine("::open: write failed");
    return -1;
  }
  std::string reply;
  Quorvane::read(fd.get(), reply);
  MapUtil map(channel::kItemSep, channel::kKeyValueSep);
  // An empty reply needs no check of its own: it holds no RESULT, so the first test below reports
  // it and -1 is returned.
  map.insertItem(reply);

  int result = -1;
  if (!map.exists(channel::kResult)) {
    errorLine("::open invalid read message. RESUT not found. msg=[" + reply + "]");
  } else if (!map.exists(channel::kChnlType)) {
    errorLine("::open invalid read message. CHNL_TYPE not found. msg=[" + reply + "]");
  } else {
    const std::string value = map[channel::kResult];
    const std::string type = map[channel::kChnlType];
    if (value == channel::kSuccess) {
      if (type == channel::kUnixSocket) {
        descriptor.setReadFd(fd.get());
        // release() comes last because it ends fd's hold on the socket. Both handles are now one
        // socket, to be closed once.
        descriptor.setWriteFd(fd.release());
        return 0;  // the connection now belongs to the descriptor
      } else if (type == channel::kFifo) {
        // A granted FIFO leaves the descriptor untouched, and fd closes this connection on return.
        result = 0;
      } else if (type == channel::kInetSocket) {
        platform::errLine(std::string(kWarningPrefix) + kClassName +
                          "::open invalid read message. "
                          "not supported CHNL_TYPE . CHNL_TYPE=[" +
                          type + "]");
      } else {
        errorLine("::open invalid read message. ilegal CHNL_TYPE . CHNL_TYPE=[" + type + "]");
      }
    } else if (value == channel::kFailure) {
      result = 1;
    } else {
      errorLine("::open invalid result. RESULT=[" + value + "]");
    }
  }
  return result;
}

int ChannelSelector::close(ChannelDescriptor& descriptor) {
  // Every failure below still closes the channel's socket: the caller has no
  // other way to learn whether it is still open, and a long-running process
  // must not leak one descriptor per failed close.
  platform::UniqueFd fd(connectChannelManager());
  if (!fd.valid()) {
    platform::closeSocket(descriptor.getWriteFd());
    return -1;
  }
  if (Quorvane::write(fd.get(), makeCloseRequest()) < 0) {
    errorLine("::close: write failed");
    platform::closeSocket(descriptor.getWriteFd());
    return -1;
  }
  std::string reply;
  Quorvane::read(fd.get(), reply);
  MapUtil map(channel::kItemSep, channel::kKeyValueSep);
  map.insertItem(reply);

  int result = -1;
  // Starts true so that error paths end with the socket closed; a FIFO success or a refusal clears
  // it.
  bool close_channel = true;
  if (!map.exists(channel::kResult)) {
    errorLine("::close invalid read message. msg=[" + reply + "]");
  } else {
    const std::string value = map[channel::kResult];
    if (value == channel::kSuccess) {
      if (map.exists(channel::kChnlType) && map[channel::kChnlType] == channel::kFifo) {
        close_channel = false;
      }
      result = 0;
    } else if (value == channel::kFailure) {
      close_channel = false;
      result = 1;
    } else {
      errorLine("::close invalid result. RESULT=[" + value + "]");
    }
  }
  // Closing the write handle is enough, since open() put the same socket in both.
  if (close_channel) platform::closeSocket(descriptor.getWriteFd());
  return result;
}

}  // namespace Quorvane
