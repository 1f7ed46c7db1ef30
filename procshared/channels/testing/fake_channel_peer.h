#ifndef QUORVANE_PROCSHARED_CHANNELS_TESTING_FAKE_CHANNEL_PEER_H_
#define QUORVANE_PROCSHARED_CHANNELS_TESTING_FAKE_CHANNEL_PEER_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quorvane {
namespace testing {

// A small channel server for tests, standing in for a peer process: it
// answers the OPEN and CLOSE handshakes as every listener does, records the
// open request and the one text of each exchange, and answers what its
// script returns. A script result of nullopt-like kNoAnswer closes the
// channel without an answer.
//
// Thread-safe: the script runs on one thread per connection.
class FakeChannelPeer {
 public:
  struct Exchange {
    std::string open_request;
    std::string text;
  };
  // Returns the answer for one exchange; kNoAnswer to answer nothing.
  using Script = std::function<std::string(const Exchange&)>;
  static const char* const kNoAnswer;

  explicit FakeChannelPeer(int port);
  ~FakeChannelPeer();  // stop()

  void setScript(Script script);
  // A fixed answer.
  void answer(const std::string& text);
  // The reply to CMD "CLOSE" (default "RESULT=SUCCESS"; kNoAnswer: none).
  void setCloseReply(const std::string& text);

  bool start();  // listens; false when the port cannot be bound
  void stop();   // closes the listener and waits for running exchanges
  bool running() const { return listen_fd_ >= 0; }

  std::vector<Exchange> exchanges();
  size_t exchangeCount();
  size_t closeCount();
  void clear();
  // Waits until at least n exchanges were recorded; false on time-out.
  bool waitForExchanges(size_t n, int timeout_ms);
  // Waits until every accepted connection is served and its socket closed
  // (a client may be done before the serving thread closes its side);
  // false on time-out.
  bool waitUntilIdle(int timeout_ms);

 private:
  void acceptLoop();
  void serve(int fd);

  int port_;
  int listen_fd_;
  std::atomic<bool> stopping_;
  std::thread accept_thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  Script script_;
  std::vector<Exchange> exchanges_;
  size_t closes_;
  std::string close_reply_;
  int active_;
};

// Starts a program with arguments and extra environment entries; stdout
// and stderr go to /dev/null. Returns the pid or -1.
pid_t startProgram(const std::string& path, const std::vector<std::string>& args);
// SIGTERM (or the given signal), then waits for it. Ignores pid <= 0.
void stopProgram(pid_t pid, int signal_number = 15);
// Waits until something accepts on 127.0.0.1:port; false on time-out.
bool waitForPort(int port, int timeout_ms);
// Number of open descriptors of a process (/proc/<pid>/fd).
int descriptorCount(pid_t pid);
// Directory of built programs (QUORVANE_TEST_BIN_DIR) joined with rel.
std::string builtProgram(const std::string& rel);
// A fresh temporary directory; "" on failure.
std::string makeTempDir(const std::string& prefix);
bool writeTextFile(const std::string& path, const std::string& text);
std::string readTextFile(const std::string& path);

}  // namespace testing
}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_CHANNELS_TESTING_FAKE_CHANNEL_PEER_H_
