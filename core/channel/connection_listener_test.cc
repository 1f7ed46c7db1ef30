/*
 * Starts real listeners on free loopback ports and checks, from the client's side, when a
 * connection gets its thread and when it is closed. Each test runs run() on a detached thread,
 * connects over TCP and judges by echoes, by the count of served connections and by end of stream
 * on its own sockets. Timing decides the outcomes, so the waits lie well inside or well beyond the
 * limit under test. Where a log line matters, the capture is set up before the event that writes
 * it.
 */
#include "core/channel/connection_listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/channel/socket_io.h"
#include "platform/net.h"
#include "testing/output_capture.h"

namespace Quorvane {
namespace {

using std::chrono::milliseconds;

// A listener on a free port whose connections echo their first message;
// it runs on a detached thread for the rest of the test program.
class EchoListener {
 public:
  explicit EchoListener(const ConnectionListener::Limits& limits) {
    EXPECT_EQ(platform::ListenResult::kOk, platform::listenTcp(0, 128, &fd_));
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    // Port 0 lets the system pick a free port, so the number is read back here for connect(); it
    // arrives in network byte order.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The serve function captures this, so an EchoListener must live as long as the detached
    // thread: create it with new and leave it undeleted.
    auto* listener = new ConnectionListener("Test", ConnectionListener::Mode::kThreadOnFirstMessage,
                                            [this](int socket) {
                                              // Counted before the echo is sent, so a client that
                                              // holds its reply knows that its own connection is
                                              // in the count.
                                              served_++;
                                              std::string text;
                                              // A closed peer (0) and a failed receive (-1) get no
                                              // echo; the socket is closed either way.
                                              if (Quorvane::read(socket, text) > 0)
                                                Quorvane::write(socket, text);
                                              platform::closeSocket(socket);
                                            });
    // Must come before the thread starts, because setLimits is a plain assignment without a lock.
    listener->setLimits(limits);
    int fd = fd_;
    std::thread([listener, fd] { listener->run(fd); }).detach();
  }
  int connect() const { return platform::connectTcp("127.0.0.1", port_); }
  int served() const { return served_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> served_{0};
};

// Whether the far end of a socket closed it within wait_ms.
bool peerClosed(int fd, int wait_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  // End of stream makes a socket readable too, so poll alone cannot tell a close from data; a
  // timeout counts as not closed.
  if (poll(&p, 1, wait_ms) != 1) return false;
  char c;
  // 0 bytes is the orderly end of stream. Waiting data gives 1 and an error such as a reset gives
  // -1, and both count as not closed.
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// One round trip. It blocks in a single receive, which is enough for the few bytes sent here; the
// reply is empty if the far end closed instead.
std::string talk(int fd, const std::string& text) {
  Quorvane::write(fd, text);
  std::string reply;
  Quorvane::read(fd, reply);
  return reply;
}

TEST(ConnectionListenerTest, AThreadOnlyOnceTheFirstMessageArrived) {
  // Leaked on purpose: its thread runs on.
  auto* listener = new EchoListener(ConnectionListener::Limits());
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(listener->connect());
  // Time enough to accept all twenty, yet far below the default silent_ms of 10000, so none of
  // them is closed for silence.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(0, listener->served());
  for (size_t i = 0; i < clients.size(); ++i) {
    // The index in the text shows that each reply comes back on the connection that sent it.
    EXPECT_EQ("m" + std::to_string(i), talk(clients[i], "m" + std::to_string(i)));
    platform::closeSocket(clients[i]);
  }
  // No further wait is needed: all twenty echoes are in, and each was counted before it was sent.
  EXPECT_EQ(20, listener->served());
}

TEST(ConnectionListenerTest, SilentConnectionIsClosedAfterItsTime) {
  ConnectionListener::Limits limits;
  limits.silent_ms = 1000;
  test::OutputCapture capture;
  auto* listener = new EchoListener(limits);
  int silent = listener->connect();
  int talker = listener->connect();
  // Half of the limit, so the talker still has about 500 ms left when it speaks.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ("late but in time", talk(talker, "late but in time"));
  // 5000 ms is only an upper bound; poll returns as soon as the listener closes, at about 1000 ms.
  EXPECT_TRUE(peerClosed(silent, 5000));
  EXPECT_NE(std::string::npos,
            capture.text().find("*** W ***:Test::run: connection closed, no message within "
                                "1 s. peer=[127.0.0.1]\n"))
      << capture.text();
  // Only the talker counts: the silent connection was closed without the serve function being
  // called for it.
  EXPECT_EQ(1, listener->served());
  platform::closeSocket(silent);
  platform::closeSocket(talker);
}

TEST(ConnectionListenerTest, ServedConnectionFallingSilentIsLetGo) {
  // The serve function reads twice; the peer sends only once.
  ConnectionListener::Limits limits;
  limits.silent_ms = 500;
  int fd = -1;
  ASSERT_EQ(platform::ListenResult::kOk, platform::listenTcp(0, 16, &fd));
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Starts at 1 so that the -1 expected below can come only from the second read.
  std::atomic<int> second_read{1};
  auto* listener = new ConnectionListener("Test", ConnectionListener::Mode::kThreadOnFirstMessage,
                                          [&second_read](int socket) {
                                            std::string text;
                                            Quorvane::read(socket, text);
                                            // Nothing more arrives, so this ends with -1 when the
                                            // receive timeout of 500 ms runs out. The result is
                                            // stored before the close, which is what the client
                                            // waits for.
                                            second_read = Quorvane::read(socket, text);
                                            platform::closeSocket(socket);
                                          });
  listener->setLimits(limits);
  std::thread([listener, fd] { listener->run(fd); }).detach();
  test::OutputCapture capture;
  int client = platform::connectTcp("127.0.0.1", ntohs(address.sin_port));
  Quorvane::write(client, "only once");
  // Seeing the close means the second read is over, so second_read is looked at only after this.
  EXPECT_TRUE(peerClosed(client, 5000));
  EXPECT_EQ(-1, second_read);
  platform::closeSocket(client);
}

TEST(ConnectionListenerTest, OldestSilentGivesWayToANewClient) {
  ConnectionListener::Limits limits;
  // Four silent connections fill the limit and the fifth forces one out. silent_ms keeps its
  // 10000, so no close in this test comes from age alone.
  limits.max_silent = 4;
  test::OutputCapture capture;
  auto* listener = new EchoListener(limits);
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(listener->connect());
    std::this_thread::sleep_for(milliseconds(20));  // a known order of age
  }
  int client = listener->connect();
  EXPECT_EQ("served", talk(client, "served"));
  EXPECT_TRUE(peerClosed(silent[0], 2000));
  // An open silent socket has nothing to report, so each of the three younger ones is watched for
  // its full 100 ms.
  for (size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(peerClosed(silent[i], 100)) << i;
  EXPECT_NE(std::string::npos,
            capture.text().find("*** W ***:Test::run: silent connection closed for a new one. "
                                "peer=[127.0.0.1]\n"))
      << capture.text();
  for (int fd : silent) platform::closeSocket(fd);
  platform::closeSocket(client);
}

}  // namespace
}  // namespace Quorvane
