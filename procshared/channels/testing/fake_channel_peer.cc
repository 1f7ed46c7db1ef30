#include "procshared/channels/testing/fake_channel_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/net.h"

namespace Quorvane {
namespace testing {

const char* const FakeChannelPeer::kNoAnswer = "\x01no answer\x01";

namespace {

std::string receiveOnce(int fd) {
  char buffer[4097];
  ssize_t n = ::recv(fd, buffer, 4096, 0);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

void sendText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

FakeChannelPeer::FakeChannelPeer(int port)
    : port_(port),
      listen_fd_(-1),
      stopping_(false),
      closes_(0),
      close_reply_("RESULT=SUCCESS"),
      active_(0) {}

void FakeChannelPeer::setCloseReply(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  close_reply_ = text;
}

FakeChannelPeer::~FakeChannelPeer() { stop(); }

void FakeChannelPeer::setScript(Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(script);
}

void FakeChannelPeer::answer(const std::string& text) {
  setScript([text](const Exchange&) { return text; });
}

bool FakeChannelPeer::start() {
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
      ::listen(fd, platform::kListenBacklog) != 0) {
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  stopping_ = false;
  accept_thread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void FakeChannelPeer::stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  accept_thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return active_ == 0; });
}

void FakeChannelPeer::acceptLoop() {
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

void FakeChannelPeer::serve(int fd) {
  std::string request = receiveOnce(fd);
  if (request.rfind("CMD=CLOSE", 0) == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    if (close_reply_ != kNoAnswer) sendText(fd, close_reply_);
    ++closes_;
    changed_.notify_all();
    return;
  }
  if (request.rfind("CMD=OPEN", 0) != 0) return;
  sendText(fd, "CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS");
  Exchange exchange;
  exchange.open_request = request;
  exchange.text = receiveOnce(fd);
  Script script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    exchanges_.push_back(exchange);
    script = script_;
    changed_.notify_all();
  }
  std::string reply = script ? script(exchange) : std::string("success");
  if (reply != kNoAnswer) sendText(fd, reply);
}

std::vector<FakeChannelPeer::Exchange> FakeChannelPeer::exchanges() {
  std::lock_guard<std::mutex> lock(mu_);
  return exchanges_;
}

size_t FakeChannelPeer::exchangeCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return exchanges_.size();
}

size_t FakeChannelPeer::closeCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return closes_;
}

void FakeChannelPeer::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  exchanges_.clear();
  closes_ = 0;
}

bool FakeChannelPeer::waitForExchanges(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return exchanges_.size() >= n; });
}

bool FakeChannelPeer::waitUntilIdle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return active_ == 0; });
}

pid_t startProgram(const std::string& path, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

void stopProgram(pid_t pid, int signal_number) {
  if (pid <= 0) return;
  ::kill(pid, signal_number);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

bool waitForPort(int port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int descriptorCount(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(d);
  return count;
}

std::string builtProgram(const std::string& rel) {
  const char* dir = std::getenv("QUORVANE_TEST_BIN_DIR");
  return std::string(dir ? dir : ".") + "/" + rel;
}

std::string makeTempDir(const std::string& prefix) {
  std::string templ = "/tmp/" + prefix + "XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return std::string();
  return std::string(buffer.data());
}

bool writeTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing
}  // namespace Quorvane
