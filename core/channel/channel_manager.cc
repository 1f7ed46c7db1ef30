/*
 * Turns a port number into a running server. run() starts the socket library, opens the listening
 * socket and hands it to a ConnectionListener, whose callback packs each socket into a record for
 * connectionThread(). The port has to be set before run(), which reads it once.
 */
#include "core/channel/channel_manager.h"

#include <stdexcept>
#include <string>

#include "core/common/constants.h"
#include "platform/log.h"
#include "platform/net.h"

namespace Quorvane {

namespace {

void errorLine(const char* text) {
  platform::errLine(std::string(kErrorPrefix) + ChannelManager::kClassName + text);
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
  // This failure throws, while a failed bind or listen below just returns, so callers must handle
  // both.
  if (!platform::startSocketLibrary()) {
    platform::errLine("** E **: WSAStartup failed.");
    throw std::runtime_error("WSAStartup failed");
  }
  int listen_fd = -1;
  // The mask keeps the low 16 bits: 70000 becomes 4464.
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
  // The callback keeps this pointer, so the manager must outlive the connection threads.
  ConnectionListener listener(kClassName, ConnectionListener::Mode::kThreadOnFirstMessage,
                              [this](int socket) {
                                connectionThread(new ConnectionArgument{this, socket});
                              });
  listener.run(listen_fd);
}

void ChannelManager::connectionThread(ConnectionArgument* argument) {
  if (argument == nullptr) {
    errorLine("::connectionThread: invalid argument");
    return;
  }
  ChannelManager* listener = argument->listener;
  int socket = argument->socket;
  // Both fields are copied out first, so the record is freed before doProc(), however long that
  // runs.
  delete argument;
  listener->doProc(socket);
  platform::closeSocket(socket);
}

}  // namespace Quorvane
