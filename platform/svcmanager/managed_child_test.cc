#include "platform/svcmanager/managed_child.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>

#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "testing/wait.h"

namespace Quorvane {
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

using testing::msSince;

// The child is gone and reaped: no zombie of ours is left under its pid.
void expectReaped(pid_t pid) {
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ManagedChildTest, TerminatesAndReaps) {
  ManagedChild child;
  ASSERT_TRUE(child.start("/bin/sleep", {"sleep", "30"}));
  pid_t pid = child.pid();
  auto t = Clock::now();
  child.terminate(5000);
  EXPECT_LT(msSince(t), 2000);
  EXPECT_FALSE(child.running());
  expectReaped(pid);
  child.terminate(5000);  // nothing left to do
}

TEST(ManagedChildTest, KillsAChildThatIgnoresTerm) {
  ManagedChild child;
  ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", "trap '' TERM; exec sleep 30"}));
  pid_t pid = child.pid();
  usleep(300 * 1000);  // let the shell set up its trap
  auto t = Clock::now();
  child.terminate(300);
  EXPECT_GE(msSince(t), 250);
  expectReaped(pid);
}

TEST(ManagedChildTest, ChildDoesNotInheritBlockedSignals) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  ManagedChild child;
  bool started = child.start("/bin/sleep", {"sleep", "30"});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(started);
  auto t = Clock::now();
  child.terminate(5000);
  EXPECT_LT(msSince(t), 2000);  // SIGTERM worked, no SIGKILL fallback needed
}

TEST(ManagedChildTest, ChildThatEndedByItselfIsReaped) {
  ManagedChild child;
  ASSERT_TRUE(child.start("/bin/true", {"true"}));
  pid_t pid = child.pid();
  usleep(200 * 1000);
  child.terminate(5000);
  expectReaped(pid);
}

TEST(ManagedChildTest, MissingProgram) {
  ManagedChild child;
  EXPECT_FALSE(child.start("/nonexistent/prog", {"prog"}));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(child.running());
}

TEST(ManagedChildTest, OwnPathAndSiblings) {
  std::string self = selfExecutablePath(1023);
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self[0], '/');
  EXPECT_EQ(selfExecutablePath(3), "");
  EXPECT_EQ(errno, ENAMETOOLONG);
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  const std::string base = self.substr(self.rfind('/') + 1);
  EXPECT_EQ(besideSelf(base), self);
  std::string upper = base;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(besideSelf(upper), self);  // found by its name in another case
  EXPECT_EQ(besideSelf("noSuchProgram"), dir + "noSuchProgram");
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
