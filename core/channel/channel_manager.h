#ifndef QUORVANE_CORE_CHANNEL_CHANNEL_MANAGER_H_
#define QUORVANE_CORE_CHANNEL_CHANNEL_MANAGER_H_

#include "core/channel/connection_listener.h"

namespace Quorvane {

// The TCP listener base of every channel server. run() listens on the port
// (all interfaces, backlog platform::kListenBacklog) and serves each
// accepted connection on a detached thread of its own once its first
// message has arrived: doProc(socket), then the socket is closed, exactly
// once, by that thread. doProc must not close it. Silent connections, and
// peers that are not local, are dealt with by ConnectionListener
// (core/channel/connection_listener.h).
//
// Thread-safety: doProc runs concurrently on any number of threads on the
// one listener object; a subclass guards its own shared state.
class ChannelManager {
 public:
  static const char* const kClassName;

  ChannelManager();
  virtual ~ChannelManager();
  ChannelManager(const ChannelManager&) = delete;
  ChannelManager& operator=(const ChannelManager&) = delete;

  // Stored only; nothing reads it.
  void setMask(int mask);
  // Stores the port (low 16 bits used); always true.
  bool setSocketAddr(int port);

  // Listens and accepts for ever. Returns only when the port cannot be bound
  // or put to listen (after one error line).
  void run();

  // Serves one accepted connection; the base does nothing.
  virtual void doProc(int socket);

  // The per-connection record handed to a connection thread.
  struct ConnectionArgument {
    ChannelManager* listener;
    int socket;
  };
  // Thread body: doProc, then closes the socket; frees the record.
  static void connectionThread(ConnectionArgument* argument);

  int port() const { return port_; }

 private:
  int port_;
  int mask_;
  bool mask_set_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CHANNEL_CHANNEL_MANAGER_H_
