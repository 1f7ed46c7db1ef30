// The channel framework end to end on local ports: listener, handshake
// helper, client, and a raw peer that gives each reply of the handshake.

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/channel/channel_descriptor.h"
#include "core/channel/channel_manager.h"
#include "core/channel/channel_selector.h"
#include "core/channel/channel_server.h"
#include "core/channel/map_util.h"
#include "core/channel/socket_io.h"
#include "platform/net.h"
#include "testing/output_capture.h"

namespace Quorvane {
namespace {

using std::chrono::milliseconds;

// A client class as the real ones are built: port and operation fixed.
class TestSelector : public ChannelSelector {
 public:
  // The operation is kept as a bare pointer, so its text must outlive the selector, as string
  // literals do. nullptr leaves OPERATION out of the open request.
  explicit TestSelector(int port, const char* operation = "PUSH") : operation_(operation) {
    setSocketAddr(port);
  }
  std::string makeOpenRequest(int timeout) override {
    MapUtil map(":", "=");
    map.insert("CMD", "OPEN");
    if (operation_ != nullptr) map.insert("OPERATION", operation_);
    // Zero adds no WAIT item, while -1 and positive seconds do: without an operation, a timeout of
    // 30 gives CMD=OPEN:WAIT=30.
    if (timeout != 0) map.insert("WAIT", std::to_string(timeout));
    return map.toString();
  }
  std::string makeCloseRequest() override { return "CMD=CLOSE"; }

 private:
  const char* operation_;
};

// A listener that answers "<operation>:<text>" to the one text it reads.
class EchoServer : public ChannelManager {
 public:
  // A delay above 0 makes the server sleep before it answers, which gives a client time to leave
  // first.
  explicit EchoServer(int port, int answer_delay_ms = 0) : delay_ms_(answer_delay_ms) {
    setSocketAddr(port);
  }
  void doProc(int socket) override {
    // Counted before the handshake, so CLOSE requests and connections without a CMD count too.
    // exchanges grows only after a text was read and its answer written or tried.
    ++connections;
    serveChannel(socket, "EchoServer", [this](ChannelDescriptor& channel, MapUtil& request) {
      std::string text;
      // A client that closes after the OPEN reply without sending a text, as rawRequest does with
      // CMD=OPEN, ends here and counts no exchange.
      if (channel.read(text) <= 0) return;
      if (delay_ms_ > 0) std::this_thread::sleep_for(milliseconds(delay_ms_));
      std::string answer = request["OPERATION"] + ":" + text;
      // Twice, so a vanished client is noticed by the second.
      if (delay_ms_ > 0 && channel.write(answer) < 0) return;
      channel.write(answer);
      ++exchanges;
    });
  }
  // Atomic because connection threads add to the counters while the test thread reads them.
  std::atomic<int> connections{0};
  std::atomic<int> exchanges{0};

 private:
  int delay_ms_;
};

// Starts listener->run() on a thread of its own (it never returns) and
// waits until the port takes connections. The listener lives for ever.
template <typename Listener>
Listener* startListener(Listener* listener) {
  std::thread([listener] { listener->run(); }).detach();
  // Tries for about 2 s. The probe that gets through is a real connection which the server may
  // still be serving when this returns, so tests that compare counts pause first.
  for (int i = 0; i < 200; ++i) {
    int fd = platform::connectTcp("127.0.0.1", listener->port());
    if (fd >= 0) {
      platform::closeSocket(fd);
      return listener;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  // Records the failure without leaving the function: the ASSERT macros work only in functions
  // that return void.
  ADD_FAILURE() << "listener on " << listener->port() << " did not start";
  return listener;
}

// One raw exchange: connect, send text, return what one receive gives and
// whether the server then closed the connection.
std::string rawRequest(int port, const std::string& text, bool* closed = nullptr) {
  int fd = platform::connectTcp("127.0.0.1", port);
  EXPECT_GE(fd, 0);
  Quorvane::write(fd, text);
  std::string reply;
  Quorvane::read(fd, reply);
  // The second read waits until the server sends more or closes, and 0 means closed. Leave closed
  // out after an OPEN that is granted by an EchoServer: the server would be waiting for a text
  // while this side waits for the close.
  if (closed != nullptr) {
    std::string more;
    *closed = Quorvane::read(fd, more) == 0;
  }
  platform::closeSocket(fd);
  return reply;
}

// Whether the far end of a socket was closed (EOF within half a second).
bool peerClosed(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  // Nothing to read within the 500 ms counts as still open.
  if (poll(&p, 1, 500) != 1) return false;
  char c;
  // Being readable is not enough, since pending data also wakes poll: recv then gives 1, and only
  // an orderly close gives 0. The call takes a byte off the stream, so it belongs where no more
  // data is wanted.
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// A scripted peer: for each connection it records the request, sends the
// next reply and records whether the client then closed the connection;
// a reply "" closes the connection without sending anything.
class RawPeer {
 public:
  RawPeer(int port, std::vector<std::string> replies) : replies_(std::move(replies)) {
    EXPECT_EQ(platform::ListenResult::kOk, platform::listenTcp(port, 5, &listen_fd_));
    // Started last, when the port already listens and the members declared after thread_ have been
    // built, because serve() uses them. A client may therefore connect as soon as the constructor
    // returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawPeer() { stop(); }
  // Joins before closing, since serve() polls listen_fd_. A connection already accepted is
  // finished first, as stop_ is looked at only between connections, so the records are complete
  // afterwards. The destructor calls this again after a test has done so and then finds no thread
  // to join.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    platform::closeSocket(listen_fd_);
    listen_fd_ = -1;
  }
  std::vector<std::string> requests() {
    // Returns a copy made under the lock, as serve() may still be appending.
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  std::vector<bool> clientClosed() {
    std::lock_guard<std::mutex> l(mu_);
    return client_closed_;
  }

 private:
  void serve() {
    // i moves on only when a connection is done, so a poll timeout or a failed accept tries the
    // same reply again. The 20 ms poll bounds how long stop() waits when nobody connects.
    for (size_t i = 0; i < replies_.size() && !stop_;) {
      struct pollfd p = {listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      int fd = platform::acceptConnection(listen_fd_);
      if (fd < 0) continue;
      std::string request;
      Quorvane::read(fd, request);
      // No reply: close at once, as the servers do.
      bool closed = true;
      if (!replies_[i].empty()) {
        Quorvane::write(fd, replies_[i]);
        closed = peerClosed(fd);
      }
      {
        // Recorded before the close below. For an empty reply the client's read ends only at that
        // close, so by the time open() or close() returns its request is in the list.
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(request);
        client_closed_.push_back(closed);
      }
      platform::closeSocket(fd);
      ++i;
    }
  }

  std::vector<std::string> replies_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<bool> client_closed_;
};

class ChannelTest : public ::testing::Test {
 protected:
  // With the default action, a SIGPIPE that got through would end the whole test process, so a
  // write to a departed client must not raise one.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_DFL); }
};

TEST_F(ChannelTest, OpenExchangeAndCloseWithTheExactTexts) {
  EchoServer* server = startListener(new EchoServer(7401));
  bool closed = false;
  // No closed check here: after its reply the server waits for a text, and it gets the end of the
  // stream when rawRequest closes.
  EXPECT_EQ("CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS", rawRequest(7401, "CMD=OPEN"));
  EXPECT_EQ("RESULT=SUCCESS", rawRequest(7401, "CMD=CLOSE", &closed));
  EXPECT_TRUE(closed);
  EXPECT_EQ("", rawRequest(7401, "CMD=PING", &closed));  // no reply, closed
  EXPECT_TRUE(closed);

  for (const char* operation : {"PUSH", "REF"}) {
    TestSelector client(7401, operation);
    ChannelDescriptor descriptor;
    ASSERT_EQ(0, client.open(descriptor, 0));
    ASSERT_GE(descriptor.getReadFd(), 0);
    EXPECT_EQ(descriptor.getReadFd(), descriptor.getWriteFd());
    // write() returns the bytes sent: 8 digits, a hyphen and 5 digits make 14.
    ASSERT_EQ(14, descriptor.write("20240101-00042"));
    std::string answer;
    ASSERT_GT(descriptor.read(answer), 0);
    EXPECT_EQ(std::string(operation) + ":20240101-00042", answer);
    int channel_fd = descriptor.getWriteFd();
    EXPECT_EQ(0, client.close(descriptor));
    EXPECT_EQ(channel_fd, descriptor.getWriteFd());  // values kept
  }
  // Only the two rounds of the loop sent a text after OPEN; the start probe and the three raw
  // requests add nothing.
  EXPECT_EQ(2, server->exchanges.load());
}

TEST_F(ChannelTest, ServerSideLogLinesAndNoReplies) {
  startListener(new EchoServer(7402));
  test::OutputCapture capture;
  bool closed = false;
  EXPECT_EQ("", rawRequest(7402, "OPERATION=PUSH", &closed));  // no CMD
  EXPECT_TRUE(closed);
  int fd = platform::connectTcp("127.0.0.1", 7402);
  platform::closeSocket(fd);  // nothing sent at all
  // The connection thread logs in its own time, so it gets 100 ms before the text is read.
  std::this_thread::sleep_for(milliseconds(100));
  std::string log = capture.text();
  size_t first = log.find("*** E ***:EchoServer::doProc: read failed\n");
  ASSERT_NE(std::string::npos, first) << log;
  // Searching from first + 1 makes this match a second line. The log is searched rather than
  // compared whole because the start probe, which also sends nothing, may add a line of its own.
  EXPECT_NE(std::string::npos, log.find("*** E ***:EchoServer::doProc: read failed\n", first + 1))
      << log;
}

TEST_F(ChannelTest, OpenRequestTexts) {
  // Three replies for four calls: the -2 call must be turned away before it connects, or its
  // request would be recorded first and the lists below would differ.
  RawPeer peer(7403, {"", "", ""});
  test::OutputCapture capture;
  ChannelDescriptor descriptor;
  TestSelector with_op(7403, "PUSH"), without_op(7403, nullptr);
  EXPECT_EQ(-1, with_op.open(descriptor, -2));  // refused before connecting
  // These calls give -1 because the peer closes without a reply; what is tested is the request
  // text it recorded.
  EXPECT_EQ(-1, with_op.open(descriptor, 0));
  EXPECT_EQ(-1, with_op.open(descriptor, -1));
  EXPECT_EQ(-1, without_op.open(descriptor, 30));
  peer.stop();
  std::vector<std::string> expected = {"CMD=OPEN:OPERATION=PUSH", "CMD=OPEN:OPERATION=PUSH:WAIT=-1",
                                       "CMD=OPEN:WAIT=30"};
  EXPECT_EQ(expected, peer.requests());
  // Position 0 means the timeout line was written first; the lines about the missing RESULT follow
  // it.
  EXPECT_EQ(0u, capture.text().find("*** E ***:ChannelSelector::open: invalid timeout second\n"));
}

// One scripted reply and what open() must make of it. takes_connection is separate from result
// because a granted FIFO also gives 0 but leaves the descriptor empty.
struct OpenCase {
  const char* reply;
  int result;
  bool takes_connection;
  const char* line;  // the line open() writes, "" for none
};

TEST_F(ChannelTest, OpenRepliesGiveTheirResultsAndLines) {
  // RESULT=FAILURE appears twice on purpose: with a CHNL_TYPE it is a refusal and gives 1, without
  // one the message is invalid and gives -1.
  const OpenCase cases[] = {
      {"CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS", 0, true, ""},
      {"CHNL_TYPE=FIFO:RESULT=SUCCESS", 0, false, ""},
      {"CHNL_TYPE=UNIX_SOCKET:RESULT=FAILURE", 1, false, ""},
      {"RESULT=SUCCESS", -1, false,
       "*** E ***:ChannelSelector::open invalid read message. CHNL_TYPE not "
       "found. msg=[RESULT=SUCCESS]"},
      {"RESULT=FAILURE", -1, false,
       "*** E ***:ChannelSelector::open invalid read message. CHNL_TYPE not "
       "found. msg=[RESULT=FAILURE]"},
      {"CHNL_TYPE=UNIX_SOCKET", -1, false,
       "*** E ***:ChannelSelector::open invalid read message. RESUT not found. "
       "msg=[CHNL_TYPE=UNIX_SOCKET]"},
      {"", -1, false,
       "*** E ***:ChannelSelector::open invalid read message. RESUT not found. "
       "msg=[]"},
      {"CHNL_TYPE=INET_SOCKET:RESULT=SUCCESS", -1, false,
       "*** W ***:ChannelSelector::open invalid read message. not supported "
       "CHNL_TYPE . CHNL_TYPE=[INET_SOCKET]"},
      {"CHNL_TYPE=PIPE:RESULT=SUCCESS", -1, false,
       "*** E ***:ChannelSelector::open invalid read message. ilegal CHNL_TYPE "
       ". CHNL_TYPE=[PIPE]"},
      {"CHNL_TYPE=UNIX_SOCKET:RESULT=MAYBE", -1, false,
       "*** E ***:ChannelSelector::open invalid result. RESULT=[MAYBE]"},
  };
  // Each of the ten cases gets its own port, 7410 to 7419, so no case meets a socket left from the
  // one before.
  int port = 7410;
  for (const OpenCase& c : cases) {
    RawPeer peer(port, {c.reply});
    std::string log;
    ChannelDescriptor descriptor;
    int result;
    {
      test::OutputCapture capture;
      TestSelector client(port, "PUSH");
      result = client.open(descriptor, 0);
      // A connection that was taken has to be closed before peer.stop(); otherwise the peer would
      // wait out its half second and record that the client had not closed.
      if (c.takes_connection) platform::closeSocket(descriptor.getWriteFd());
      peer.stop();
      log = capture.text();
    }
    EXPECT_EQ(c.result, result) << c.reply;
    // A new descriptor holds -1, so a handle of 0 or more shows that open() filled it.
    EXPECT_EQ(c.takes_connection, descriptor.getReadFd() >= 0) << c.reply;
    EXPECT_EQ(descriptor.getReadFd(), descriptor.getWriteFd());
    // *c.line is the first character of the text: an empty line expects an empty log, any other
    // exactly that one line.
    EXPECT_EQ(*c.line ? std::string(c.line) + "\n" : "", log) << c.reply;
    // open() keeps the connection only for the descriptor.
    ASSERT_EQ(1u, peer.clientClosed().size());
    EXPECT_TRUE(peer.clientClosed()[0]) << c.reply;
    ++port;
  }
}

// One scripted reply to the close request. channel_closed is about the channel's own socket, not
// the second connection that carries the request.
struct CloseCase {
  const char* reply;  // nullptr: nobody listens
  int result;
  bool channel_closed;
  const char* line;
};

TEST_F(ChannelTest, CloseRepliesGiveTheirResultsAndLines) {
  const CloseCase cases[] = {
      {"RESULT=SUCCESS", 0, true, ""},
      {"CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS", 0, true, ""},
      {"CHNL_TYPE=FIFO:RESULT=SUCCESS", 0, false, ""},
      {"RESULT=FAILURE", 1, false, ""},
      {"", -1, true, "*** E ***:ChannelSelector::close invalid read message. msg=[]"},
      {"CHNL_TYPE=UNIX_SOCKET", -1, true,
       "*** E ***:ChannelSelector::close invalid read message. "
       "msg=[CHNL_TYPE=UNIX_SOCKET]"},
      {"RESULT=WHAT", -1, true, "*** E ***:ChannelSelector::close invalid result. RESULT=[WHAT]"},
      {nullptr, -1, true, "*** E ***:ChannelSelector::connectChannelManager connect failed"},
  };
  int port = 7430;
  for (const CloseCase& c : cases) {
    // pair[0] plays the client's channel socket and pair[1] its far end, where peerClosed() can
    // tell whether client.close() really closed it.
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    ChannelDescriptor descriptor;
    descriptor.setReadFd(pair[0]);
    descriptor.setWriteFd(pair[0]);
    std::vector<std::string> requests;
    std::string log;
    int result;
    {
      // The last case, on port 7437, starts no peer, so the connect fails. The channel's socket
      // must be closed even then.
      RawPeer* peer = c.reply ? new RawPeer(port, {c.reply}) : nullptr;
      test::OutputCapture capture;
      TestSelector client(port);
      result = client.close(descriptor);
      if (peer != nullptr) {
        peer->stop();
        requests = peer->requests();
        EXPECT_TRUE(peer->clientClosed()[0]);  // the second connection
        delete peer;
      }
      log = capture.text();
    }
    EXPECT_EQ(c.result, result) << (c.reply ? c.reply : "(no peer)");
    EXPECT_EQ(pair[0], descriptor.getWriteFd());
    EXPECT_EQ(c.channel_closed, peerClosed(pair[1])) << (c.reply ? c.reply : "(no peer)");
    EXPECT_EQ(*c.line ? std::string(c.line) + "\n" : "", log);
    if (c.reply) {
      EXPECT_EQ(std::vector<std::string>{"CMD=CLOSE"}, requests);
    }
    // Closed here only if client.close() left it open. Closing the number a second time could hit
    // a descriptor opened since.
    if (!c.channel_closed) close(pair[0]);
    close(pair[1]);
    ++port;
  }
}

// Waits until the descriptor count is back at baseline (connection threads
// close their sockets asynchronously) and returns the last count.
int settledDescriptorCount(int baseline) {
  int count = test::openDescriptorCount();
  // Gives up after 300 waits of 10 ms, about 3 s; the caller's comparison then shows the surplus.
  for (int i = 0; i < 300 && count != baseline; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    count = test::openDescriptorCount();
  }
  return count;
}

TEST_F(ChannelTest, FiveHundredChannelsLeakNoDescriptor) {
  EchoServer* server = startListener(new EchoServer(7450));
  // Lets the start probe's thread finish first. A socket of its own counted in the baseline would
  // be gone later, and the final count could not match.
  std::this_thread::sleep_for(milliseconds(50));
  const int baseline = settledDescriptorCount(test::openDescriptorCount());
  // Client and server share this process, so the count covers both ends. One descriptor left
  // behind per round would raise it by 500.
  for (int i = 0; i < 500; ++i) {
    TestSelector client(7450);
    ChannelDescriptor descriptor;
    ASSERT_EQ(0, client.open(descriptor, 0));
    ASSERT_GT(descriptor.write("id-" + std::to_string(i)), 0);
    std::string answer;
    ASSERT_GT(descriptor.read(answer), 0);
    ASSERT_EQ(0, client.close(descriptor));
  }
  EXPECT_EQ(baseline, settledDescriptorCount(baseline));
  EXPECT_GE(server->exchanges.load(), 500);
}

TEST_F(ChannelTest, FiveHundredChannelsToPeersThatDieBeforeTheClose) {
  const int baseline = settledDescriptorCount(test::openDescriptorCount());
  std::string log;
  {
    test::OutputCapture capture;
    for (int i = 0; i < 500; ++i) {
      int listen_fd = -1;
      ASSERT_EQ(platform::ListenResult::kOk, platform::listenTcp(7451, 5, &listen_fd));
      TestSelector client(7451);
      ChannelDescriptor descriptor;
      // Plays the server by hand through one whole exchange, so that the client holds an opened
      // channel when its peer disappears.
      std::thread peer([listen_fd] {
        int fd = platform::acceptConnection(listen_fd);
        std::string text;
        Quorvane::read(fd, text);
        Quorvane::write(fd, "CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS");
        Quorvane::read(fd, text);
        Quorvane::write(fd, "answer");
        platform::closeSocket(fd);
      });
      ASSERT_EQ(0, client.open(descriptor, 0));
      ASSERT_GT(descriptor.write("id"), 0);
      std::string answer;
      ASSERT_GT(descriptor.read(answer), 0);
      // The thread has closed its end by now. Only the listening socket is left, and closing it
      // makes the client's second connection fail.
      peer.join();
      platform::closeSocket(listen_fd);  // the peer is gone
      ASSERT_EQ(-1, client.close(descriptor));
    }
    log = capture.text();
  }
  // The count returns to the baseline only if close() shuts the channel's socket on its failing
  // path too; otherwise 500 would remain.
  EXPECT_EQ(baseline, settledDescriptorCount(baseline));
  EXPECT_NE(std::string::npos,
            log.find("*** E ***:ChannelSelector::connectChannelManager connect failed"));
}

TEST_F(ChannelTest, ClientThatLeavesBeforeItsAnswerDoesNotKillTheListener) {
  // The client is gone well within the 100 ms, so the server answers a closed socket. The first
  // write may still be accepted by the system, and the reset that comes back makes the second
  // fail.
  EchoServer* server = startListener(new EchoServer(7452, 100));
  {
    test::OutputCapture capture;  // the server's write failure line
    for (int i = 0; i < 3; ++i) {
      TestSelector client(7452);
      ChannelDescriptor descriptor;
      ASSERT_EQ(0, client.open(descriptor, 0));
      ASSERT_GT(descriptor.write("id"), 0);
      platform::closeSocket(descriptor.getWriteFd());  // gone before the answer
    }
    // Covers the three delays of 100 ms even if they ran one after another, so the failure lines
    // fall inside the capture.
    std::this_thread::sleep_for(milliseconds(400));
  }
  TestSelector client(7452);
  ChannelDescriptor descriptor;
  ASSERT_EQ(0, client.open(descriptor, 0));
  ASSERT_GT(descriptor.write("id"), 0);
  std::string answer;
  EXPECT_GT(descriptor.read(answer), 0);
  // Checks the start, not the whole text: a delayed server writes its answer twice, and one read
  // may return both as "PUSH:idPUSH:id".
  EXPECT_EQ(0u, answer.find("PUSH:id"));
  EXPECT_EQ(0, client.close(descriptor));
  // Three clients that left plus the open and the close of the last one make five; the start probe
  // may add a sixth.
  EXPECT_GE(server->connections.load(), 5);
}

TEST_F(ChannelTest, NonLocalPeerIsRefusedWithoutReply) {
  // Two extra loopback addresses give the client's end of the connection a different address from
  // the server's. Adding them needs administrative rights, so the test is skipped where that
  // fails.
  if (system("ip addr add 10.78.0.1/32 dev lo 2>/dev/null") != 0 ||
      system("ip addr add 10.78.0.2/32 dev lo 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot add test addresses (not in a network namespace?)";
  }
  EchoServer* server = startListener(new EchoServer(7453));
  std::this_thread::sleep_for(milliseconds(50));  // the start probe's thread
  // Taken after the pause, since a late count from the probe would look like the refused client
  // being served.
  const int served_before = server->connections.load();
  std::string log;
  {
    test::OutputCapture capture;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "10.78.0.1", &addr.sin_addr);
    // Binding before connecting fixes the source address the server will see. The port is still 0,
    // so the system picks one; addr is then reused for the target.
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    addr.sin_port = htons(7453);
    inet_pton(AF_INET, "10.78.0.2", &addr.sin_addr);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    Quorvane::write(fd, "CMD=OPEN");
    // Starts non-empty so that the check for "" shows that read() cleared it.
    std::string reply = "x";
    int n = Quorvane::read(fd, reply);
    // Closing a socket with unread data, here the CMD=OPEN, can send a reset instead of an orderly
    // end, so both outcomes count as no reply.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n;
    EXPECT_EQ("", reply);
    close(fd);
    std::this_thread::sleep_for(milliseconds(50));
    log = capture.text();
  }
  // The refusal comes before doProc, so the counter must not have moved.
  EXPECT_EQ(served_before, server->connections.load());
  EXPECT_NE(std::string::npos, log.find("*** W ***:ChannelManager::run: connection refused, peer "
                                        "not local. peer=[10.78.0.1]\n"))
      << log;
  // Local clients are unaffected.
  EXPECT_EQ("CHNL_TYPE=UNIX_SOCKET:RESULT=SUCCESS", rawRequest(7453, "CMD=OPEN"));
}

// Answers "together" only when two connections are in doProc at once.
class RendezvousServer : public ChannelManager {
 public:
  explicit RendezvousServer(int port) { setSocketAddr(port); }
  void doProc(int socket) override {
    ++inside_;
    bool together = false;
    // Waits about 2 s at most for another connection. A listener that served one at a time would
    // hold the second back behind this loop.
    for (int i = 0; i < 200 && !together; ++i) {
      together = inside_.load() >= 2;
      if (!together) std::this_thread::sleep_for(milliseconds(10));
    }
    Quorvane::write(socket, together ? "together" : "alone");
  }

 private:
  std::atomic<int> inside_{0};
};

TEST_F(ChannelTest, ConnectionsAreServedInParallel) {
  startListener(new RendezvousServer(7454));
  std::string first, second;
  // Each request needs its own thread because rawRequest blocks until its reply; from one thread
  // the second would start only after the first was answered.
  std::thread a([&] { first = rawRequest(7454, "x"); });
  std::thread b([&] { second = rawRequest(7454, "y"); });
  a.join();
  b.join();
  EXPECT_EQ("together", first);
  EXPECT_EQ("together", second);
}

TEST_F(ChannelTest, BaseListenerClosesWithoutAByteAndBusyPortFails) {
  // Not deleted, because the detached thread goes on using it.
  ChannelManager* base = new ChannelManager();
  base->setSocketAddr(7455);
  startListener(base);
  bool closed = false;
  EXPECT_EQ("", rawRequest(7455, "CMD=OPEN", &closed));
  EXPECT_TRUE(closed);

  test::OutputCapture capture;
  ChannelManager second;
  second.setMask(0);
  // 7455 + 65536 is 72991, whose low 16 bits are 7455 again, the port that base already holds.
  EXPECT_TRUE(second.setSocketAddr(7455 + 0x10000));  // low 16 bits count
  second.run();                                       // returns: the port is taken
  // A null argument must be reported and returned from. The exact comparison below also shows that
  // the two calls wrote nothing else.
  ChannelManager::connectionThread(nullptr);
  EXPECT_EQ(
      "*** E ***:ChannelManager::run: bind failed\n"
      "*** E ***:ChannelManager::connectionThread: invalid argument\n",
      capture.text());
}

TEST(ChannelDescriptorTest, CopiesHandlesAndClosesNothing) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  // Outlives the inner block, whose end destroys the descriptor it was copied from and must leave
  // both sockets open.
  ChannelDescriptor copy;
  {
    ChannelDescriptor descriptor;
    EXPECT_EQ(-1, descriptor.getReadFd());
    EXPECT_EQ(-1, descriptor.getWriteFd());
    descriptor.setReadFd(pair[0]);
    descriptor.setWriteFd(pair[1]);
    // Builds a temporary from descriptor and assigns it, so construction from another descriptor
    // and assignment are both used.
    copy = ChannelDescriptor(descriptor);
  }
  EXPECT_EQ(pair[0], copy.getReadFd());
  EXPECT_EQ(pair[1], copy.getWriteFd());
  // The copy writes to pair[1] and reads from pair[0], so "hi" comes back only while both ends are
  // still open.
  EXPECT_EQ(2, copy.write("hi"));
  std::string text;
  EXPECT_EQ(2, copy.read(text));
  EXPECT_EQ("hi", text);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace Quorvane
