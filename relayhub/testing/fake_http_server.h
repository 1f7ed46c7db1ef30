#ifndef QUORVANE_RELAYHUB_TESTING_FAKE_HTTP_SERVER_H_
#define QUORVANE_RELAYHUB_TESTING_FAKE_HTTP_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/accept_loop_server.h"

namespace Quorvane {
namespace test {

// A small HTTP server for tests, standing in for another server of the
// system: it reads one request per connection (header block ended by an
// empty line, LF or CR LF, then Content-Length bytes of body), records it,
// sends what its script returns and closes the connection. In hold mode it
// answers nothing and keeps the connection until the client closes it.
//
// Thread-safe: one thread per connection.
class FakeHttpServer : public AcceptLoopServer {
 public:
  struct Posting {
    std::string raw;           // everything received
    std::string request_line;  // the first line, without its line end
    std::vector<std::string> header_lines;
    std::string body;
    long long content_length = -1;  // -1: no Content-Length line
  };
  using Script = std::function<std::string(const Posting&)>;

  explicit FakeHttpServer(int port);
  ~FakeHttpServer() override;  // stop()

  void setScript(Script script);
  void answer(const std::string& raw_response);
  void setHold(bool hold);

  // start() and stop() come from AcceptLoopServer.

  std::vector<Posting> postings();
  size_t postingCount();
  bool waitForPostings(size_t n, int timeout_ms);
  // Connections whose client closed while held.
  size_t heldClosedCount();

 private:
  void serve(int fd) override;

  std::mutex mu_;
  std::condition_variable changed_;
  Script script_;
  bool hold_;
  std::vector<Posting> postings_;
  size_t held_closed_;
};

// A next server that never stops answering: after the request it sends an
// HTTP header and then data until the client goes away, stop() is called
// or 20 seconds have passed.
class EndlessHttpServer : public AcceptLoopServer {
 public:
  explicit EndlessHttpServer(int port);
  ~EndlessHttpServer() override;  // stop()
  size_t sent() const { return sent_; }

 private:
  void serve(int fd) override;
  std::atomic<size_t> sent_{0};
};

// The peak resident memory of a process in KiB (VmHWM), -1 when unknown.
long peakResidentKb(int pid);

// Whether a program's memory can be held to a bound in this build: under
// ThreadSanitizer its shadow memory is several times what it uses.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsBounded = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kMemoryIsBounded = false;
#else
constexpr bool kMemoryIsBounded = true;
#endif
#else
constexpr bool kMemoryIsBounded = true;
#endif

// AddressSanitizer keeps freed blocks in a quarantine (256 MB by default),
// so a program's peak memory grows with every job it has done, whatever it
// holds. Programs started after this call get a small one, so that a bound
// on their peak measures their own memory. Nothing in other builds.
void keepSanitizerQuarantineSmall();

// An HTTP/1.0 answer with a header block in front of the envelope.
std::string httpAnswer(const std::string& envelope);

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_RELAYHUB_TESTING_FAKE_HTTP_SERVER_H_
