/*
 * Tests linkkit's socket, framing and standard-output calls. A socket test that needs a far end
 * runs it on a thread against a Listener, then checks both the return value and what the caller's
 * string holds afterwards. Framing tests compare text in with text out. Output tests go through
 * captureStdout, which forks, because sendStdout keeps state in the process between calls and each
 * test must start with that state untouched.
 */
#include "linkkit/linkkit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/net.h"

namespace Quorvane {
namespace {

// A loopback listener on an ephemeral port.
class Listener {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname reads back for port(). Once listen
  // has run, a client can connect before accept() is called.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    EXPECT_EQ(0, ::listen(fd_, 5));
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(); }
  // Setting fd_ to -1 makes a second call do nothing, so a test can close the listener early and
  // the destructor won't close a descriptor number that has been reused since.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int accept() { return ::accept(fd_, nullptr, nullptr); }
  unsigned int port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned int port_ = 0;
};

// Repeats the letters a to w. The period of 23 shares no factor with power-of-two buffer sizes, so
// a lost block shows: dropping 8192 bytes shifts the pattern by 4 letters (8192 = 356 * 23 + 4).
std::string bigText(size_t n) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(LinkkitSocketTest, RequestAndAnswerUntilPeerCloses) {
  Listener listener;
  const std::string request = bigText(300000);
  const std::string answer = bigText(2 * 1024 * 1024 + 17);
  std::string seen_by_peer;
  std::thread peer([&] {
    int fd = listener.accept();
    ASSERT_GE(fd, 0);
    char buf[8192];
    // The client keeps its side open for the answer, so the peer can't wait for end of stream and
    // counts bytes instead.
    while (seen_by_peer.size() < request.size()) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      seen_by_peer.append(buf, static_cast<size_t>(n));
    }
    platform::sendAll(fd, answer.data(), answer.size());
    ::close(fd);
  });
  int fd = openSocket("127.0.0.1", listener.port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(static_cast<int>(request.size()), sendSocket(fd, request));
  // The old text shows that recvSocket replaces the string rather than appending. The peer's close
  // is what ends the receive.
  std::string got = "old";
  EXPECT_EQ(static_cast<int>(answer.size()), recvSocket(fd, got));
  peer.join();
  platform::closeSocket(fd);
  EXPECT_EQ(request, seen_by_peer);
  EXPECT_EQ(answer, got);
}

TEST(LinkkitSocketTest, EmptyAnswerIsEmptyText) {
  Listener listener;
  std::thread peer([&] { ::close(listener.accept()); });
  int fd = openSocket("localhost", listener.port());
  ASSERT_GE(fd, 0);
  std::string got = "old";
  EXPECT_EQ(0, recvSocket(fd, got));
  EXPECT_EQ("", got);
  peer.join();
  platform::closeSocket(fd);
}

TEST(LinkkitSocketTest, BoundedReceiveStopsPastTheLimit) {
  // A limit equal to the length is accepted; 9 for ten bytes is too long. A limit of 0 means no
  // bytes, not unlimited. Past the limit the string keeps its old text.
  struct Case {
    size_t limit;
    int result;
    const char* data;
  };
  // The peer sends ten bytes and closes.
  const Case cases[] = {{10, 10, "0123456789"},
                        {11, 10, "0123456789"},
                        {9, kRecvTooLong, "old"},
                        {0, kRecvTooLong, "old"}};
  for (const Case& c : cases) {
    Listener listener;
    std::thread peer([&] {
      int fd = listener.accept();
      platform::sendAll(fd, "0123456789", 10);
      ::close(fd);
    });
    int fd = openSocket("127.0.0.1", listener.port());
    ASSERT_GE(fd, 0);
    std::string got = "old";
    EXPECT_EQ(c.result, recvSocket(fd, got, c.limit)) << c.limit;
    EXPECT_EQ(c.data, got) << c.limit;
    peer.join();
    platform::closeSocket(fd);
  }
}

TEST(LinkkitSocketTest, FailuresAreNegative) {
  Listener listener;
  unsigned int closed_port = listener.port();
  listener.close();  // nothing listens there now
  EXPECT_LT(openSocket("127.0.0.1", closed_port), 0);
  EXPECT_LT(openSocket("127.0.0.1", 0), 0);
  // Above the 16-bit range: cut to 16 bits, 70000 would become 4464, a different port.
  EXPECT_LT(openSocket("127.0.0.1", 70000), 0);
  EXPECT_LT(openSocket("", 80), 0);
  EXPECT_LT(openSocket("no-such-host.invalid", 80), 0);

  EXPECT_LT(sendSocket(-1, "x"), 0);
  std::string data = "unchanged";
  EXPECT_LT(recvSocket(-1, data), 0);
  EXPECT_EQ("unchanged", data);
}

TEST(LinkkitSocketTest, FailedReceiveLeavesDataUnchanged) {
  // A socket the peer resets after sending some bytes: the receive fails
  // and the partial answer must not leak into data.
  Listener listener;
  // The reset waits for the connect to have returned: a reset that lands
  // first fails the connect instead of the receive.
  std::promise<void> connected;
  std::future<void> connect_returned = connected.get_future();
  std::thread peer([&] {
    int fd = listener.accept();
    ::send(fd, "partial", 7, MSG_NOSIGNAL);
    connect_returned.wait();
    linger lg{1, 0};  // close with RST
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    ::close(fd);
  });
  int fd = openSocket("127.0.0.1", listener.port());
  // Must come before the join: the peer waits for this value before it closes, so the other order
  // would block both threads for ever.
  connected.set_value();
  peer.join();
  // Checked only after the join, since returning from the test with a joinable thread would
  // terminate the process.
  ASSERT_GE(fd, 0);
  usleep(50 * 1000);
  std::string data = "unchanged";
  int r = recvSocket(fd, data);
  if (r < 0) {
    EXPECT_EQ("unchanged", data);
  } else {
    // The bytes may all have been read before the reset arrived.
    EXPECT_EQ("partial", data);
  }
  platform::closeSocket(fd);
}

TEST(LinkkitFramingTest, HeaderLinesEndWithCrLfAndAnEmptyLine) {
  // CRLF, bare LF and a missing last line end all give the same header. An empty line already
  // there isn't doubled, and an empty header still yields the empty line that ends it.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n", "A: 1\r\nB: 2\r\n\r\n"},
      {"A: 1\nB: 2\n", "A: 1\r\nB: 2\r\n\r\n"},
      {"A: 1\r\nB: 2", "A: 1\r\nB: 2\r\n\r\n"},
      {"A: 1\r\n\r\n", "A: 1\r\n\r\n"},
      {"", "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, linkkit::frameCgiHeader(c.in)) << c.in;
  }
}

// Each line feed adds one byte and no final line end is appended, so a sender can work out the
// framed length beforehand.
TEST(LinkkitFramingTest, BodyLineFeedsBecomeCrLf) {
  EXPECT_EQ("<a>\r\n<b/>\r\n</a>", linkkit::frameTextBody("<a>\n<b/>\n</a>"));
  // As text-mode output does: a CR before the LF is kept as it is.
  EXPECT_EQ("x\r\r\n", linkkit::frameTextBody("x\r\n"));
  EXPECT_EQ("", linkkit::frameTextBody(""));
  EXPECT_EQ("\r\n\r\n", linkkit::frameTextBody("\n\n"));
}

// Runs fn in a child process with standard output on a pipe and returns
// what it wrote. The child starts with sendStdout's state as this process
// has it: untouched, since no test here calls sendStdout directly.
template <typename Fn>
std::string captureStdout(Fn fn) {
  int fds[2];
  EXPECT_EQ(0, ::pipe(fds));
  // Text still buffered here would be copied into the child by fork and could come out on the pipe
  // as well.
  fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    fn();
    _exit(0);
  }
  ::close(fds[1]);
  // Read to end of file before waitpid: a child with more output than the pipe holds would block
  // in write while the parent waited for it. End of file arrives only once the parent's own write
  // end is closed too.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(LinkkitStdoutTest, CgiResponseContentLengthMatchesBytesSent) {
  const std::string envelope =
      "<?xml version=\"1.0\"?>\n<e:Envelope>\n  <e:Body/>\n</e:Envelope>\n";
  // Each line feed goes out as two bytes. This envelope has 61 bytes and 4 line feeds, so the
  // announced length is 65.
  size_t line_feeds = 0;
  for (char c : envelope) line_feeds += c == '\n';
  const std::string length = std::to_string(envelope.size() + line_feeds);
  const std::string header =
      "Content-Type: text/xml; charset=UTF-8\r\nContent-Length: " + length + "\r\n";
  std::string out = captureStdout([&] {
    sendStdout(header);
    sendStdout(envelope);
  });
  const std::string head =
      "Content-Type: text/xml; charset=UTF-8\r\nContent-Length: " + length + "\r\n\r\n";
  // Stops here on short output, because substr below throws when its start lies past the end.
  ASSERT_EQ(head, out.substr(0, head.size()));
  std::string body = out.substr(head.size());
  EXPECT_EQ(std::to_string(body.size()), length);
  EXPECT_EQ(linkkit::frameTextBody(envelope), body);
}

TEST(LinkkitStdoutTest, LargeBodyIsWrittenWhole) {
  const std::string envelope = bigText(1 << 20) + "\n";
  std::string out = captureStdout([&] {
    // The announced length of 1 is deliberately far from the body's size: the body must come out
    // whole whatever the header says.
    sendStdout("Content-Length: 1\r\n");
    sendStdout(envelope);
  });
  EXPECT_EQ("Content-Length: 1\r\n\r\n" + bigText(1 << 20) + "\r\n", out);
}

}  // namespace
}  // namespace Quorvane
