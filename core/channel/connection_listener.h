#ifndef QUORVANE_CORE_CHANNEL_CONNECTION_LISTENER_H_
#define QUORVANE_CORE_CHANNEL_CONNECTION_LISTENER_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace Quorvane {

// The accept loop of every listener of the system (the channel servers,
// the keepers, serialKeeper). Connections from peers outside 127.0.0.0/8
// that are not the machine's own address either are closed at once: the
// protocols carry no authentication.
//
// A local process must not be able to starve a listener with connections
// that send nothing. So a connection gets a thread only once its first
// message has arrived: until then it waits, with every other silent one,
// in the listener's one poll loop. A connection that stays silent for
// silent_ms is closed (one log line); when max_silent connections are
// silent, or the process is near its descriptor limit, or accept runs out
// of descriptors, the oldest silent one is closed first (one log line), so
// a new client is always served. A served connection's later receives wait
// at most silent_ms as well (platform::setReceiveTimeout).
//
// Log lines begin with "<prefix><class_name>::run: ".
//
// Thread-safety: run() is called on one thread and does not return; serve
// runs on a thread of its own per connection, one that finished serving an
// earlier connection where one is idle (ReusedThreads), or, with
// kServeAtAccept, on the listening thread.
class ConnectionListener {
 public:
  struct Limits {
    int silent_ms = 10000;
    std::size_t max_silent = 512;
  };
  enum class Mode {
    kThreadOnFirstMessage,  // the peer speaks first
    kServeAtAccept,         // the listener speaks first and never waits
  };
  // Serves one connection and closes it.
  using Serve = std::function<void(int socket)>;

  ConnectionListener(std::string class_name, Mode mode, Serve serve);
  ConnectionListener(const ConnectionListener&) = delete;
  ConnectionListener& operator=(const ConnectionListener&) = delete;

  void setLimits(const Limits& limits) { limits_ = limits; }

  // Serves the listening socket listen_fd for ever.
  void run(int listen_fd);

 private:
  struct Silent {
    int socket;
    std::chrono::steady_clock::time_point deadline;
  };

  // Accepts what is waiting; false when nothing more can be accepted now.
  bool acceptOne(int listen_fd, std::deque<Silent>* silent, int descriptor_limit);
  void closeOldest(std::deque<Silent>* silent) const;
  void dispatch(int socket);
  void warn(const std::string& text, int socket) const;

  const std::string class_name_;
  const Mode mode_;
  const Serve serve_;
  Limits limits_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CHANNEL_CONNECTION_LISTENER_H_
