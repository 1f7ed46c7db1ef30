#include "core/channel/connection_listener.h"

#include <errno.h>

#include <chrono>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel/reused_threads.h"
#include "core/common/constants.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/resource_limit.h"

namespace Quorvane {

namespace {

using Clock = std::chrono::steady_clock;

// A failing accept with nothing to give back is retried after a pause
// instead of spinning.
const long kAcceptRetryPauseNs = 100L * 1000 * 1000;
// Connections accepted in one go before the silent ones are looked at.
const int kAcceptBurst = 64;

void pause() { std::this_thread::sleep_for(std::chrono::nanoseconds(kAcceptRetryPauseNs)); }

bool outOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Descriptors kept free for the connection threads' own files and sockets:
// silent connections give way before these run out.
int descriptorLimitForSilent() {
  const long long limit = platform::descriptorLimit();
  if (limit < 0 || limit > (1 << 20)) return 1 << 20;
  int total = static_cast<int>(limit);
  int reserve = total / 8 < 32 ? 32 : total / 8;
  return total - reserve;
}

}  // namespace

ConnectionListener::ConnectionListener(std::string class_name, Mode mode, Serve serve)
    : class_name_(std::move(class_name)), mode_(mode), serve_(std::move(serve)) {}

void ConnectionListener::warn(const std::string& text, int socket) const {
  platform::errLine(std::string(kWarningPrefix) + class_name_ + "::run: " + text + " peer=[" +
                    platform::peerAddress(socket) + "]");
}

void ConnectionListener::closeOldest(std::deque<Silent>* silent) const {
  Silent oldest = silent->front();
  silent->pop_front();
  warn("silent connection closed for a new one.", oldest.socket);
  platform::closeSocket(oldest.socket);
}

void ConnectionListener::dispatch(int socket) {
  // The messages owed after the first are bounded alike: a peer that speaks
  // once and then falls silent must not keep the thread for ever.
  platform::setReceiveTimeout(socket, limits_.silent_ms);
  Serve serve = serve_;
  if (!ReusedThreads::process().run([serve, socket] { serve(socket); })) {
    platform::errLine(std::string(kErrorPrefix) + class_name_ + "::run: thread create failed");
    platform::closeSocket(socket);
  }
}

bool ConnectionListener::acceptOne(int listen_fd, std::deque<Silent>* silent,
                                   int descriptor_limit) {
  int socket = platform::acceptConnection(listen_fd);
  if (socket < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    if (outOfDescriptors(errno) && !silent->empty()) {
      closeOldest(silent);
      return true;
    }
    if (errno == ECONNABORTED || errno == EINTR || errno == EPROTO) return true;
    platform::errLine(std::string(kErrorPrefix) + class_name_ + "::run: accept failed");
    pause();
    return false;
  }
  if (!platform::isLocalPeer(socket)) {
    warn("connection refused, peer not local.", socket);
    platform::closeSocket(socket);
    return true;
  }
  if (mode_ == Mode::kServeAtAccept) {
    serve_(socket);
    return true;
  }
  if (!silent->empty() && (silent->size() >= limits_.max_silent || socket >= descriptor_limit)) {
    closeOldest(silent);
  }
  silent->push_back({socket, Clock::now() + std::chrono::milliseconds(limits_.silent_ms)});
  return true;
}

void ConnectionListener::run(int listen_fd) {
  // Accepting stops at EAGAIN instead of blocking the loop.
  platform::setNonBlocking(listen_fd);
  const int descriptor_limit = descriptorLimitForSilent();
  const std::string silent_text =
      "connection closed, no message within " + std::to_string(limits_.silent_ms / 1000) + " s.";
  std::deque<Silent> silent;  // oldest first
  std::vector<struct pollfd> polled;
  for (;;) {
    polled.clear();
    polled.push_back({listen_fd, POLLIN, 0});
    for (const Silent& s : silent) polled.push_back({s.socket, POLLIN, 0});
    int timeout_ms = -1;
    if (!silent.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(silent.front().deadline -
                                                                        Clock::now());
      timeout_ms = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
    }
    int ready = platform::pollSockets(polled.data(), polled.size(), timeout_ms);
    if (ready < 0) {
      if (errno != EINTR) pause();
      continue;
    }
    // The silent connections polled, in order: those that spoke (or hung
    // up) get their thread, those past their time are closed.
    const Clock::time_point now = Clock::now();
    std::deque<Silent> waiting;
    for (size_t i = 0; i < silent.size(); ++i) {
      const Silent& s = silent[i];
      if (polled[i + 1].revents != 0) {
        dispatch(s.socket);
      } else if (s.deadline <= now) {
        warn(silent_text, s.socket);
        platform::closeSocket(s.socket);
      } else {
        waiting.push_back(s);
      }
    }
    silent.swap(waiting);
    if (polled[0].revents != 0) {
      for (int i = 0; i < kAcceptBurst && acceptOne(listen_fd, &silent, descriptor_limit); ++i) {
      }
    }
  }
}

}  // namespace Quorvane
