#include "procshared/channels/testing/fake_channel_peer.h"

#include <sys/socket.h>

#include <chrono>

#include "platform/net.h"
#include "testing/files.h"

namespace Quorvane {
namespace test {

// Compared by content and not by address, so no real answer may equal it.
const char* const FakeChannelPeer::kNoAnswer = "\x01no answer\x01";

namespace {

// An error and an end of stream both give "", so an exchange given up after the open is recorded
// with an empty text.
std::string receiveOnce(int fd) {
  char buffer[4097];
  ssize_t n = ::recv(fd, buffer, 4096, 0);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

FakeChannelPeer::FakeChannelPeer(int port)
    : AcceptLoopServer(port, platform::kListenBacklog),
      closes_(0),
      close_reply_("RESULT=SUCCESS") {}

void FakeChannelPeer::setCloseReply(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  close_reply_ = text;
}

// Stops here and not only in the base class, because serve() uses members that are gone once this
// destructor has finished.
FakeChannelPeer::~FakeChannelPeer() { stop(); }

void FakeChannelPeer::setScript(Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(script);
}

void FakeChannelPeer::answer(const std::string& text) {
  setScript([text](const Exchange&) { return text; });
}

void FakeChannelPeer::serve(int fd) {
  std::string request = receiveOnce(fd);
  if (request.rfind("CMD=CLOSE", 0) == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    if (close_reply_ != kNoAnswer) sendAll(fd, close_reply_);
    ++closes_;
    changed_.notify_all();
    return;
  }
  if (request.rfind("CMD=OPEN", 0) != 0) return;
  sendAll(fd, "CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS");
  Exchange exchange;
  exchange.open_request = request;
  exchange.text = receiveOnce(fd);
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(mu_);
    folder = spool_folder_;
  }
  if (!folder.empty() && !exchange.text.empty() && exchange.text.find('/') == std::string::npos) {
    const std::string raw = readFile(folder + "/" + exchange.text);
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\r' || i + 1 >= raw.size() || raw[i + 1] != '\n') exchange.stored += raw[i];
    }
  }
  Script script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    exchanges_.push_back(exchange);
    script = script_;
    changed_.notify_all();
  }
  std::string reply = script ? script(exchange) : std::string("success");
  if (reply != kNoAnswer) sendAll(fd, reply);
}

void FakeChannelPeer::setSpoolFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  spool_folder_ = folder;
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

}  // namespace test
}  // namespace Quorvane
