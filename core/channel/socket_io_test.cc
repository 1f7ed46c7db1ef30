/*
 * Exercises read and write over a connected pair of local stream sockets, so no port or listener
 * is needed. Each test writes at one end, reads at the other and checks lengths, texts and error
 * lines.
 */
#include "core/channel/socket_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "testing/output_capture.h"

namespace Quorvane {
namespace {

class SocketIoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_)); }
  void TearDown() override {
    // A test that closes an end itself sets it to -1, so that no descriptor is closed twice.
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SocketIoTest, ReadsOneMessageOfUpTo4096Bytes) {
  std::string big(4096, 'q');
  ASSERT_EQ(4096, Quorvane::write(fds_[0], big));
  // The old content shows that read replaces the text instead of appending to it.
  std::string text = "old";
  EXPECT_EQ(4096, Quorvane::read(fds_[1], text));
  EXPECT_EQ(big, text);

  // Longer: one receive gives the first 4096 bytes, the next the rest.
  ASSERT_EQ(5000, Quorvane::write(fds_[0], std::string(5000, 'r')));
  EXPECT_EQ(4096, Quorvane::read(fds_[1], text));
  // 5000 - 4096 = 904 bytes were left waiting in the socket.
  EXPECT_EQ(904, Quorvane::read(fds_[1], text));
}

TEST_F(SocketIoTest, CutAtNulAndClosedPeer) {
  ASSERT_EQ(7, Quorvane::write(fds_[0], std::string("abc\0def", 7)));
  std::string text;
  // Seven bytes arrive, but the text ends at the NUL after "abc"; the other four are dropped.
  EXPECT_EQ(3, Quorvane::read(fds_[1], text));
  EXPECT_EQ("abc", text);
  close(fds_[0]);
  fds_[0] = -1;
  text = "old";
  EXPECT_EQ(0, Quorvane::read(fds_[1], text));
  EXPECT_EQ("", text);
}

TEST_F(SocketIoTest, EmptyWriteSendsNothing) {
  EXPECT_EQ(0, Quorvane::write(fds_[0], ""));
  // The "x" must be the first thing the reader gets, which shows that the empty write put nothing
  // before it.
  ASSERT_EQ(1, Quorvane::write(fds_[0], "x"));
  std::string text;
  EXPECT_EQ(1, Quorvane::read(fds_[1], text));
  EXPECT_EQ("x", text);
}

TEST_F(SocketIoTest, ErrorsGiveMinusOneAndOneLine) {
  // With the default action a SIGPIPE would end the test program, so getting past the write shows
  // that none was raised.
  signal(SIGPIPE, SIG_DFL);  // a vanished peer must not kill the process
  close(fds_[1]);
  fds_[1] = -1;
  test::OutputCapture capture;
  EXPECT_EQ(-1, Quorvane::write(fds_[0], "lost"));
  std::string text = "old";
  EXPECT_EQ(-1, Quorvane::read(-1, text));
  EXPECT_EQ("", text);
  EXPECT_EQ(
      "*** E ***:Quorvane::write failed\n"
      "*** E ***:Quorvane::read failed\n",
      capture.text());
}

}  // namespace
}  // namespace Quorvane
