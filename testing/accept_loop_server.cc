#include "testing/accept_loop_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

namespace Quorvane {
namespace test {

AcceptLoopServer::AcceptLoopServer(int port, int backlog)
    : port_(port), backlog_(backlog), stopping_(false), active_(0) {}

AcceptLoopServer::~AcceptLoopServer() = default;

bool AcceptLoopServer::start() {
  if (listen_.valid()) return true;
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd.get(), backlog_) != 0) {
    return false;
  }
  listen_ = std::move(fd);
  stopping_ = false;
  accept_thread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void AcceptLoopServer::stop() {
  if (!listen_.valid()) return;
  stopping_ = true;
  accept_thread_.join();
  listen_.reset();
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return active_ == 0; });
}

void AcceptLoopServer::sendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool AcceptLoopServer::waitUntilIdle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [this] { return active_ == 0; });
}

void AcceptLoopServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listen_.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++active_;
    }
    std::thread([this, fd] {
      {
        platform::UniqueFd connection(fd);
        serve(connection.get());
      }
      std::lock_guard<std::mutex> lock(mu_);
      --active_;
      idle_.notify_all();
    }).detach();
  }
}

}  // namespace test
}  // namespace Quorvane
