#include "relayhub/testing/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Quorvane {
namespace testing {

namespace {

const size_t kMaxRequest = 64u << 20;

void sendText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Receives what is ready within 50 ms: >0 bytes, 0 closed, -1 nothing yet.
ssize_t receiveSome(int fd, std::string* into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 50) <= 0) return -1;
  char buffer[65536];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0) return 0;
  into->append(buffer, static_cast<size_t>(n));
  return n;
}

// Splits a complete request; false while more is needed.
bool parseRequest(const std::string& raw, FakeHttpServer::Posting* posting) {
  size_t end = raw.find("\n\n");
  size_t body_start = end == std::string::npos ? std::string::npos : end + 2;
  size_t crlf = raw.find("\r\n\r\n");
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

std::string httpAnswer(const std::string& envelope) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Length: " +
         std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
}

FakeHttpServer::FakeHttpServer(int port)
    : port_(port), listen_fd_(-1), stopping_(false), hold_(false), held_closed_(0), active_(0) {}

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

bool FakeHttpServer::start() {
  if (listen_fd_ >= 0) return true;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  stopping_ = false;
  accept_thread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void FakeHttpServer::stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  accept_thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return active_ == 0; });
}

void FakeHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++active_;
    }
    std::thread([this, fd] {
      serve(fd);
      ::close(fd);
      std::lock_guard<std::mutex> lock(mu_);
      --active_;
      changed_.notify_all();
    }).detach();
  }
}

void FakeHttpServer::serve(int fd) {
  std::string raw;
  Posting posting;
  while (!stopping_) {
    ssize_t n = receiveSome(fd, &raw);
    if (n == 0) return;  // closed before the request was complete
    if (parseRequest(raw, &posting) || raw.size() > kMaxRequest) break;
  }
  if (stopping_) return;
  Script script;
  bool hold;
  {
    std::lock_guard<std::mutex> lock(mu_);
    postings_.push_back(posting);
    script = script_;
    hold = hold_;
    changed_.notify_all();
  }
  if (hold) {
    std::string ignored;
    while (!stopping_) {
      if (receiveSome(fd, &ignored) == 0) {
        std::lock_guard<std::mutex> lock(mu_);
        ++held_closed_;
        changed_.notify_all();
        return;
      }
    }
    return;
  }
  sendText(fd, script ? script(posting) : httpAnswer("<answer/>"));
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
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return postings_.size() >= n; });
}

size_t FakeHttpServer::heldClosedCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return held_closed_;
}

}  // namespace testing
}  // namespace Quorvane
