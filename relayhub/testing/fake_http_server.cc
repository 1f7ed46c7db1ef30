/*
 * Accepted connections arrive in serve(), which gathers bytes through receiveSome() until
 * parseRequest() finds a complete request, records it, and then either answers or holds the
 * connection. Tests steer this from their own threads: the script, the hold flag, the recorded
 * postings and the held-close count are shared under mu_, and changed_ wakes waiting tests. A
 * second server floods its client with data, and two process helpers support tests that bound a
 * program's memory.
 */
#include "relayhub/testing/fake_http_server.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "testing/files.h"

namespace Quorvane {
namespace test {

namespace {

const size_t kMaxRequest = 64u << 20;

// Receives what is ready within 50 ms: >0 bytes, 0 closed, -1 nothing yet.
ssize_t receiveSome(int fd, std::string* into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 50) <= 0) return -1;
  char buffer[65536];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  // A receive error counts as a close, so callers have a single way to end a connection.
  if (n < 0) return 0;
  into->append(buffer, static_cast<size_t>(n));
  return n;
}

// Splits a complete request; false while more is needed.
bool parseRequest(const std::string& raw, FakeHttpServer::Posting* posting) {
  size_t end = raw.find("\n\n");
  size_t body_start = end == std::string::npos ? std::string::npos : end + 2;
  size_t crlf = raw.find("\r\n\r\n");
  // The earlier separator wins, so an empty line inside the body is not taken for the end of the
  // header. In "A\r\n\r\nB\n\nC" the CR LF match at 1 beats the LF match at 6, and the body starts
  // at 5.
  if (crlf != std::string::npos && (end == std::string::npos || crlf < end)) {
    end = crlf;
    body_start = crlf + 4;
  }
  if (end == std::string::npos) return false;
  std::string head = raw.substr(0, end);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= head.size()) {
    size_t nl = head.find('\n', start);
    std::string line = head.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  long long length = -1;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (::strncasecmp(lines[i].c_str(), "Content-Length:", 15) == 0) {
      length = std::atoll(lines[i].c_str() + 15);
    }
  }
  // Without a Content-Length line the request is complete at the empty line. With body_start 100,
  // a length of 30 and 120 bytes received, 20 < 30 asks for more.
  size_t want = length < 0 ? 0 : static_cast<size_t>(length);
  if (raw.size() - body_start < want) return false;
  posting->raw = raw;
  posting->request_line = lines.empty() ? std::string() : lines[0];
  posting->header_lines.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
  posting->body = raw.substr(body_start);
  posting->content_length = length;
  return true;
}

}  // namespace

void keepSanitizerQuarantineSmall() {
#if defined(__SANITIZE_ADDRESS__)
  const bool asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  const bool asan = true;
#else
  const bool asan = false;
#endif
#else
  const bool asan = false;
#endif
  if (!asan) return;
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string value = options != nullptr ? options : "";
  if (value.find("quarantine_size_mb") != std::string::npos) return;
  // Options are separated by colons: "a=1" becomes "a=1:quarantine_size_mb=4".
  value += std::string(value.empty() ? "" : ":") + "quarantine_size_mb=4";
  ::setenv("ASAN_OPTIONS", value.c_str(), 1);
}

std::string httpAnswer(const std::string& envelope) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Length: " +
         std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
}

FakeHttpServer::FakeHttpServer(int port)
    : AcceptLoopServer(port, 64), hold_(false), held_closed_(0) {}

// Stopping must happen here, because serve() uses members that are already destroyed when the base
// destructor runs.
FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::setScript(Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(script);
}

void FakeHttpServer::answer(const std::string& raw_response) {
  setScript([raw_response](const Posting&) { return raw_response; });
}

void FakeHttpServer::setHold(bool hold) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = hold;
}

void FakeHttpServer::serve(int fd) {
  std::string raw;
  Posting posting;
  while (!stopping()) {
    ssize_t n = receiveSome(fd, &raw);
    if (n == 0) return;  // closed before the request was complete
    if (parseRequest(raw, &posting) || raw.size() > kMaxRequest) break;
  }
  if (stopping()) return;
  Script script;
  bool hold;
  {
    // Script and mode are copied once per request, so the script runs without the lock and later
    // setter calls affect only later requests. Recording comes before answering, so a client that
    // has its answer is already counted.
    std::lock_guard<std::mutex> lock(mu_);
    postings_.push_back(posting);
    script = script_;
    hold = hold_;
    changed_.notify_all();
  }
  if (hold) {
    std::string ignored;
    while (!stopping()) {
      // Stray data and quiet intervals keep the hold; a connection ended by stop() is not counted.
      if (receiveSome(fd, &ignored) == 0) {
        std::lock_guard<std::mutex> lock(mu_);
        ++held_closed_;
        changed_.notify_all();
        return;
      }
    }
    return;
  }
  sendAll(fd, script ? script(posting) : httpAnswer("<answer/>"));
}

std::vector<FakeHttpServer::Posting> FakeHttpServer::postings() {
  std::lock_guard<std::mutex> lock(mu_);
  return postings_;
}

size_t FakeHttpServer::postingCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return postings_.size();
}

bool FakeHttpServer::waitForPostings(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked first, so a total already reached returns at once; a timeout gives
  // false.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return postings_.size() >= n; });
}

size_t FakeHttpServer::heldClosedCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return held_closed_;
}

EndlessHttpServer::EndlessHttpServer(int port) : AcceptLoopServer(port, 8) {}

EndlessHttpServer::~EndlessHttpServer() { stop(); }

void EndlessHttpServer::serve(int fd) {
  char request[4096];
  if (::recv(fd, request, sizeof request, 0) <= 0) return;
  std::string chunk = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<a>";
  chunk.resize(64 * 1024, 'x');
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stopping() && std::chrono::steady_clock::now() < end) {
    // MSG_NOSIGNAL turns a departed client into an error return instead of a SIGPIPE that could
    // end the test process.
    ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent_ += static_cast<size_t>(n);
  }
}

long peakResidentKb(int pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  // The 6 skips "VmHWM:"; atol then passes the blanks and stops at the unit, so "VmHWM:  5120 kB"
  // gives 5120.
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

}  // namespace test
}  // namespace Quorvane
