#ifndef QUORVANE_PROCSHARED_CHANNELS_TESTING_FAKE_CHANNEL_PEER_H_
#define QUORVANE_PROCSHARED_CHANNELS_TESTING_FAKE_CHANNEL_PEER_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/accept_loop_server.h"

namespace Quorvane {
namespace test {

// A small channel server for tests, standing in for a peer process: it
// answers the OPEN and CLOSE handshakes as every listener does, records the
// open request and the one text of each exchange, and answers what its
// script returns. A script result of nullopt-like kNoAnswer closes the
// channel without an answer.
//
// Thread-safe: the script runs on one thread per connection.
class FakeChannelPeer : public AcceptLoopServer {
 public:
  struct Exchange {
    std::string open_request;
    std::string text;
    // With a spool folder set: the spool file the text named, as it was
    // when the exchange came (a line feed for each CR LF), since the
    // sender may remove it once the exchange is over.
    std::string stored;
  };
  // Returns the answer for one exchange; kNoAnswer to answer nothing.
  using Script = std::function<std::string(const Exchange&)>;
  static const char* const kNoAnswer;

  explicit FakeChannelPeer(int port);
  ~FakeChannelPeer() override;  // stop()

  void setScript(Script script);
  // A fixed answer.
  void answer(const std::string& text);
  // Where the texts of exchanges name spool files ("" for none).
  void setSpoolFolder(const std::string& folder);
  // The reply to CMD "CLOSE" (default "RESULT=SUCCESS"; kNoAnswer: none).
  void setCloseReply(const std::string& text);

  // start(), stop(), running() and waitUntilIdle() come from
  // AcceptLoopServer.

  std::vector<Exchange> exchanges();
  size_t exchangeCount();
  size_t closeCount();
  void clear();
  // Waits until at least n exchanges were recorded; false on time-out.
  bool waitForExchanges(size_t n, int timeout_ms);

 private:
  void serve(int fd) override;

  std::mutex mu_;
  std::condition_variable changed_;
  Script script_;
  std::vector<Exchange> exchanges_;
  size_t closes_;
  std::string close_reply_;
  std::string spool_folder_;
};

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_CHANNELS_TESTING_FAKE_CHANNEL_PEER_H_
