/*
 * Exercises the TCP helpers against the real kernel, with both ends of a connection held by this
 * one process. A test opens a listener, connects a client, accepts the served end, and then checks
 * what one end sees when the other sends or closes. Connecting before accepting works on a single
 * thread because the kernel completes the handshake into the listen queue. The tests use separate
 * fixed ports, 7301 to 7306, so a connection left over from one cannot disturb the next.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/cancel.h"

namespace Quorvane {
namespace platform {
namespace {

// FD_CLOEXEC is a descriptor flag, read with F_GETFD and not F_GETFL. The descriptor must be
// valid: fcntl gives -1 for a bad one, which has the tested bit set too.
bool isCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A client socket bound to source before connecting to target:port.
int connectFrom(const char* source, const char* target, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, source, &addr.sin_addr);
  // The port is still 0 from the memset, so bind fixes only the source address and the kernel
  // picks a free port.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, target, &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(NetTest, ListenConnectAcceptAreCloseOnExec) {
  int listener = -1;
  ASSERT_EQ(ListenResult::kOk, listenTcp(7301, 5, &listener));
  EXPECT_TRUE(isCloseOnExec(listener));
  int client = connectTcp("127.0.0.1", 7301);
  ASSERT_GE(client, 0);
  EXPECT_TRUE(isCloseOnExec(client));
  int served = acceptConnection(listener);
  ASSERT_GE(served, 0);
  EXPECT_TRUE(isCloseOnExec(served));
  EXPECT_TRUE(isLocalPeer(served));
  EXPECT_EQ("127.0.0.1", peerAddress(served));

  EXPECT_EQ(5, sendAll(client, "hello", 5));
  char buf[16];
  EXPECT_EQ(5, recvSome(served, buf, sizeof(buf)));
  closeSocket(client);
  // The five bytes were read above, so the close now shows as end of stream.
  EXPECT_EQ(0, recvSome(served, buf, sizeof(buf)));
  closeSocket(served);
  closeSocket(listener);
}

TEST(NetTest, SecondLiveListenerFailsButRestartBinds) {
  int first = -1, second = -1;
  ASSERT_EQ(ListenResult::kOk, listenTcp(7302, 5, &first));
  EXPECT_EQ(ListenResult::kBindFailed, listenTcp(7302, 5, &second));

  // Serve one connection and close it from the server side, which leaves
  // the port's connection in TIME_WAIT; a restart must bind all the same.
  int client = connectTcp("127.0.0.1", 7302);
  ASSERT_GE(client, 0);
  int served = acceptConnection(first);
  ASSERT_GE(served, 0);
  closeSocket(served);
  char buf[4];
  // Waiting for the 0 shows that the server's close has arrived before the client closes. This
  // order is what puts TIME_WAIT on the server's side.
  EXPECT_EQ(0, recvSome(client, buf, sizeof(buf)));
  closeSocket(client);
  closeSocket(first);
  ASSERT_EQ(ListenResult::kOk, listenTcp(7302, 5, &second));
  closeSocket(second);
}

TEST(NetTest, OwnHostAddressAndConnectFailures) {
  EXPECT_FALSE(ownHostName().empty());
  std::string own = ownHostAddress();
  ASSERT_FALSE(own.empty());
  struct in_addr ip;
  EXPECT_EQ(1, inet_pton(AF_INET, own.c_str(), &ip));

  EXPECT_EQ(-1, connectTcp("127.0.0.1", 7303));  // nobody listens
  EXPECT_EQ(-1, connectTcp("not an address", 7303));
  // The .invalid domain is reserved and does not resolve, so this fails in the lookup, before a
  // connect.
  EXPECT_EQ(-1, connectHost("no-such-host.invalid", 7303));
  int listener = -1;
  // The port that refused above now listens on all interfaces, so both loopback and the machine's
  // own address reach it. Neither connection is accepted; they complete in the queue.
  ASSERT_EQ(ListenResult::kOk, listenTcp(7303, 5, &listener));
  int a = connectHost("localhost", 7303);
  int b = connectOwnHost(7303);
  EXPECT_GE(a, 0);
  EXPECT_GE(b, 0);
  closeSocket(a);
  closeSocket(b);
  closeSocket(listener);
}

TEST(NetTest, SendToVanishedPeerFailsWithoutSignal) {
  signal(SIGPIPE, SIG_DFL);  // MSG_NOSIGNAL alone must keep us alive
  int listener = -1;
  ASSERT_EQ(ListenResult::kOk, listenTcp(7304, 5, &listener));
  int client = connectTcp("127.0.0.1", 7304);
  int served = acceptConnection(listener);
  ASSERT_GE(served, 0);
  closeSocket(served);
  std::vector<char> data(1 << 16, 'x');
  ssize_t result = 0;
  // The first send may succeed, because the kernel merely buffers the data. The closed peer
  // answers with a reset, and a later send then fails, hence the repeated tries.
  for (int i = 0; i < 100 && result >= 0; ++i) {
    result = sendAll(client, data.data(), data.size());
  }
  EXPECT_EQ(-1, result);
  closeSocket(client);
  closeSocket(listener);
  // This comes last because it makes the process ignore SIGPIPE, which would defeat the default
  // disposition set at the top.
  EXPECT_TRUE(startSocketLibrary());
}

TEST(NetTest, PeersOutsideLoopbackAreNotLocal) {
  if (system("ip addr add 10.77.0.1/32 dev lo 2>/dev/null") != 0 ||
      system("ip addr add 10.77.0.2/32 dev lo 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot add test addresses (not in a network namespace?)";
  }
  int listener = -1;
  ASSERT_EQ(ListenResult::kOk, listenTcp(7305, 5, &listener));
  struct Case {
    const char* source;
    const char* target;
    bool local;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"10.77.0.2", "10.77.0.2", true},   // the socket's own local address
      {"10.77.0.1", "10.77.0.2", false},  // another machine, as far as we know
  };
  for (const Case& c : cases) {
    int client = connectFrom(c.source, c.target, 7305);
    ASSERT_GE(client, 0) << c.source;
    int served = acceptConnection(listener);
    ASSERT_GE(served, 0);
    EXPECT_EQ(c.local, isLocalPeer(served)) << c.source << " -> " << c.target;
    EXPECT_EQ(c.source, peerAddress(served));
    closeSocket(served);
    closeSocket(client);
  }
  closeSocket(listener);
}

TEST(NetTest, BlockedConnectEndsWhenTheTokenFires) {
  // A listener whose queue is full leaves further connects hanging.
  int listener = -1;
  ASSERT_EQ(ListenResult::kOk, listenTcp(7306, 0, &listener));
  std::vector<int> fillers;
  // With a backlog of 0 Linux still admits a connection, so several are needed to fill the queue.
  // They are non-blocking so that the ones left hanging do not hold up this thread.
  for (int i = 0; i < 8; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(7306);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  CancelToken token;
  std::atomic<bool> done(false);
  int result = 0;
  std::thread worker([&] {
    // The token applies to the thread that opens the scope, so this has to happen inside the
    // worker.
    CancelToken::Scope scope(&token);
    result = connectTcp("127.0.0.1", 7306);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Sampled before the token fires: a connect still unfinished after 200 ms is really hanging.
  // Otherwise the result and timing checks would say nothing about cancelling.
  bool blocked = !done.load();
  auto fired = std::chrono::steady_clock::now();
  token.fire();
  worker.join();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  fired)
                .count();
  if (result >= 0) closeSocket(result);
  for (int fd : fillers) close(fd);
  closeSocket(listener);
  // GTEST_SKIP returns from the test, so it stands after the join and the closing of the sockets.
  if (!blocked) GTEST_SKIP() << "this kernel completes connects to a full queue";
  EXPECT_EQ(-1, result);
  EXPECT_LT(ms, 100);
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
