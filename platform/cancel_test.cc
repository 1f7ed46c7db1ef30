/*
 * Tests that tokens settle fire against commit, that scopes are kept per thread, and that blocked
 * calls end soon after a fire. The timing tests share msFromFireToReturn, which runs a call on a
 * worker with its own token and measures from the fire to the return. SocketPair supplies
 * descriptors that block: both ends stay open, so a read with no data waits instead of seeing end
 * of stream.
 */
#include "platform/cancel.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "testing/wait.h"

namespace Quorvane {
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

using test::msSince;

class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_)); }
  ~SocketPair() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int a() const { return fds_[0]; }
  int b() const { return fds_[1]; }

 private:
  int fds_[2];
};

TEST(CancelTokenTest, FireAndCommitExcludeEachOther) {
  CancelToken fired_first;
  EXPECT_TRUE(fired_first.fire());
  EXPECT_TRUE(fired_first.fire());  // stays fired
  EXPECT_FALSE(fired_first.commit());
  EXPECT_TRUE(fired_first.fired());
  EXPECT_FALSE(fired_first.committed());

  CancelToken committed_first;
  EXPECT_TRUE(committed_first.commit());
  EXPECT_FALSE(committed_first.fire());
  EXPECT_FALSE(committed_first.fired());
  EXPECT_TRUE(committed_first.committed());
  // With a time-out of 0, poll only looks: the result 0 shows that the descriptor never became
  // readable.
  struct pollfd p = {committed_first.fd(), POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 0));  // a refused fire wakes nobody
}

TEST(CancelTokenTest, RacingFireAndCommitHaveOneWinner) {
  for (int round = 0; round < 200; ++round) {
    CancelToken token;
    // Both threads spin on go so that their calls start as close together as possible; 200 rounds
    // give either side chances to win.
    std::atomic<bool> go(false);
    bool fire_won = false, commit_won = false;
    std::thread watcher([&] {
      while (!go) {
      }
      fire_won = token.fire();
    });
    std::thread worker([&] {
      while (!go) {
      }
      commit_won = token.commit();
    });
    go = true;
    watcher.join();
    worker.join();
    // The plain bools are read only after both joins, which order the writes before these reads.
    // Equal values would mean two winners or none.
    ASSERT_NE(fire_won, commit_won);
    ASSERT_EQ(fire_won, token.fired());
    ASSERT_EQ(commit_won, token.committed());
  }
}

TEST(CancelTokenTest, ScopeInstallsAndRestores) {
  EXPECT_EQ(nullptr, CancelToken::current());
  CancelToken outer, inner;
  {
    CancelToken::Scope s1(&outer);
    EXPECT_EQ(&outer, CancelToken::current());
    {
      CancelToken::Scope s2(&inner);
      EXPECT_EQ(&inner, CancelToken::current());
    }
    EXPECT_EQ(&outer, CancelToken::current());
    // A new thread starts without a token even while its creator has one installed.
    std::thread other([] { EXPECT_EQ(nullptr, CancelToken::current()); });
    other.join();
  }
  EXPECT_EQ(nullptr, CancelToken::current());
}

TEST(WaitFdTest, ReadyTimeoutAndFiredBeforehand) {
  SocketPair pair;
  // Nothing has been written yet, so reading times out, while the empty send buffer makes writing
  // ready at once.
  EXPECT_EQ(0, waitFd(pair.a(), POLLIN, 20));
  EXPECT_EQ(1, waitFd(pair.a(), POLLOUT, 20));
  ASSERT_EQ(1, write(pair.b(), "x", 1));
  EXPECT_EQ(1, waitFd(pair.a(), POLLIN, -1));

  CancelToken token;
  token.fire();
  CancelToken::Scope scope(&token);
  // Cleared so that ECANCELED can only come from the call below.
  errno = 0;
  EXPECT_EQ(-1, waitFd(pair.a(), POLLIN, -1));  // even though data is there
  EXPECT_EQ(ECANCELED, errno);
}

// Runs blocked_call on a thread with its own token, fires the token after
// 50 ms and returns how long the call took to return after the fire.
template <typename Call>
long long msFromFireToReturn(Call blocked_call) {
  CancelToken token;
  std::atomic<bool> returned(false);
  // The time is kept as a raw tick count to fit in an atomic; the worker turns it back into a time
  // point.
  std::atomic<Clock::rep> fired_at(0);
  long long after_fire = -1;
  std::thread worker([&] {
    CancelToken::Scope scope(&token);
    blocked_call();
    after_fire = msSince(Clock::time_point(Clock::duration(fired_at.load())));
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A call that had already returned would make the measured time meaningless.
  EXPECT_FALSE(returned.load()) << "the call did not block";
  // Stored before fire(), so a worker woken by the fire reads the real time and not 0.
  fired_at = Clock::now().time_since_epoch().count();
  token.fire();
  worker.join();
  return after_fire;
}

TEST(CancelTest, BlockedReceiveReturnsWithin100ms) {
  SocketPair pair;
  long long ms = msFromFireToReturn([&] {
    char buf[16];
    // errno belongs to the thread, so it is cleared and checked inside the lambda, on the worker.
    errno = 0;
    EXPECT_EQ(-1, recvSome(pair.a(), buf, sizeof(buf)));
    EXPECT_EQ(ECANCELED, errno);
  });
  EXPECT_LT(ms, 100);
}

TEST(CancelTest, BlockedRecvUntilCloseAndSendAllReturn) {
  SocketPair pair;
  ASSERT_EQ(2, write(pair.b(), "ab", 2));
  long long ms = msFromFireToReturn([&] {
    std::string out;
    // The two bytes are taken, then the call waits for a close that never comes. Cancellation
    // makes it fail, yet what arrived stays in out.
    EXPECT_FALSE(recvUntilClose(pair.a(), &out, 1 << 20));
    EXPECT_EQ("ab", out);
  });
  EXPECT_LT(ms, 100);

  // Nobody reads pair.b(): the send buffer fills and sendAll blocks.
  std::vector<char> big(64 << 20, 'x');
  // sendAll returns -1 even though part of the 64 MiB has already gone into the socket buffer.
  ms = msFromFireToReturn([&] { EXPECT_EQ(-1, sendAll(pair.a(), big.data(), big.size())); });
  EXPECT_LT(ms, 100);
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
