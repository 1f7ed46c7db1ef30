#include "core/channel/channel_manager.h"

#include <time.h>

#include <stdexcept>
#include <string>

#include "core/common/constants.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/thread.h"

namespace Quorvane {

namespace {

// A failing accept (out of descriptors, mostly) is retried after a pause
// instead of spinning or handing a bad handle to a thread.
const long kAcceptRetryPauseNs = 100L * 1000 * 1000;

void errorLine(const char* text) {
  platform::errLine(std::string(kErrorPrefix) + ChannelManager::kClassName +
                    text);
}

}  // namespace

const char* const ChannelManager::kClassName = "ChannelManager";

ChannelManager::ChannelManager() : port_(0), mask_(0), mask_set_(false) {}

ChannelManager::~ChannelManager() {}

void ChannelManager::setMask(int mask) {
  mask_ = mask;
  mask_set_ = true;
}

bool ChannelManager::setSocketAddr(int port) {
  port_ = port;
  return true;
}

void ChannelManager::doProc(int /*socket*/) {}

void ChannelManager::run() {
  if (!platform::startSocketLibrary()) {
    platform::errLine("** E **: WSAStartup failed.");
    throw std::runtime_error("WSAStartup failed");
  }
  int listen_fd = -1;
  switch (platform::listenTcp(port_ & 0xffff, platform::kListenBacklog, &listen_fd)) {
    case platform::ListenResult::kBindFailed:
      errorLine("::run: bind failed");
      return;
    case platform::ListenResult::kListenFailed:
      errorLine("::run: listen failed");
      return;
    case platform::ListenResult::kOk:
      break;
  }
  for (;;) {
    int fd = platform::acceptConnection(listen_fd);
    if (fd < 0) {
      errorLine("::run: accept failed");
      struct timespec pause = {0, kAcceptRetryPauseNs};
      nanosleep(&pause, nullptr);
      continue;
    }
    if (!platform::isLocalPeer(fd)) {
      platform::errLine(std::string(kWarningPrefix) + kClassName +
                        "::run: connection refused, peer not local. peer=[" +
                        platform::peerAddress(fd) + "]");
      platform::closeSocket(fd);
      continue;
    }
    auto* argument = new ConnectionArgument{this, fd};
    if (!platform::startDetachedThread(
            [argument] { connectionThread(argument); })) {
      errorLine("::run: thread create failed");
      platform::closeSocket(fd);
      delete argument;
    }
  }
}

void ChannelManager::connectionThread(ConnectionArgument* argument) {
  if (argument == nullptr) {
    errorLine("::connectionThread: invalid argument");
    return;
  }
  ChannelManager* listener = argument->listener;
  int socket = argument->socket;
  delete argument;
  listener->doProc(socket);
  platform::closeSocket(socket);
}

}  // namespace Quorvane
