#ifndef QUORVANE_TESTING_ACCEPT_LOOP_SERVER_H_
#define QUORVANE_TESTING_ACCEPT_LOOP_SERVER_H_

// The listening half of a fake peer in tests: listens on a TCP port, takes
// each connection on a thread of its own and hands it to serve(), then
// closes it. A subclass supplies serve() and what it records.
//
// A subclass must call stop() in its own destructor, so no serving thread
// still runs in it while it goes away.
//
// Thread-safe: serve() runs on one thread per connection.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace test {

class AcceptLoopServer {
 public:
  AcceptLoopServer(int port, int backlog);
  virtual ~AcceptLoopServer();
  AcceptLoopServer(const AcceptLoopServer&) = delete;
  AcceptLoopServer& operator=(const AcceptLoopServer&) = delete;

  bool start();  // listens; false when the port cannot be bound
  void stop();   // closes the listener and waits for running connections
  bool running() const { return listen_.valid(); }

  // Waits until every accepted connection is served and its socket closed
  // (a client may be done before the serving thread closes its side);
  // false on time-out.
  bool waitUntilIdle(int timeout_ms);

 protected:
  // Serves one connection; fd is closed afterwards.
  virtual void serve(int fd) = 0;
  // True once stop() began; a long serve() should end then.
  bool stopping() const { return stopping_; }
  // Sends all of text, looping over partial sends; gives up quietly when
  // the peer is gone.
  static void sendAll(int fd, const std::string& text);

 private:
  void acceptLoop();

  const int port_;
  const int backlog_;
  platform::UniqueFd listen_;
  std::atomic<bool> stopping_;
  std::thread accept_thread_;
  std::mutex mu_;
  std::condition_variable idle_;
  int active_;
};

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_ACCEPT_LOOP_SERVER_H_
