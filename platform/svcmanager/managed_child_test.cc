#include "platform/svcmanager/managed_child.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

using test::msSince;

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

TEST(ManagedChildTest, ChildThatEndedByItselfIsSeenAndReaped) {
  struct Case {
    const char* script;
    bool signalled;
    int value;
    int code;
  };
  const Case cases[] = {
      {"exit 0", false, 0, 0}, {"exit 7", false, 7, 7}, {"kill -9 $$", true, 9, 137}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ManagedChild child;
    ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", c.script}));
    pid_t pid = child.pid();
    EXPECT_TRUE(test::waitUntil([&] { return child.ended(); }, 5000));
    EXPECT_TRUE(child.ended());  // asking again does not reap it
    EXPECT_EQ(kill(pid, 0), 0);  // still ours, as a zombie
    auto t = Clock::now();
    const ChildExit how = child.terminate(5000);
    EXPECT_LT(msSince(t), 2000);  // no grace spent on a child that has ended
    EXPECT_EQ(how.signalled, c.signalled);
    EXPECT_EQ(how.value, c.value);
    EXPECT_EQ(how.code(), c.code);
    EXPECT_FALSE(child.ended());
    expectReaped(pid);
  }
}

TEST(ManagedChildTest, TerminateEndsTheChildsOwnChildren) {
  // Orphans come to us, so one left behind is seen (and reaped) here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string dir = test::makeTempDir("mchild");
  ASSERT_FALSE(dir.empty());
  // A script's own child, once taking SIGTERM and once ignoring it.
  for (const char* trap : {"", "trap '' TERM; "}) {
    SCOPED_TRACE(trap);
    const std::string pidFile = dir + "/grandchild";
    ::unlink(pidFile.c_str());
    ManagedChild child;
    ASSERT_TRUE(
        child.start("/bin/sh", {"sh", "-c",
                                std::string("(") + trap + "exec sleep 30) & echo $! > " + pidFile +
                                    ".new; mv " + pidFile + ".new " + pidFile + "; wait"}));
    ASSERT_TRUE(test::waitUntil([&] { return test::fileExists(pidFile); }, 5000));
    const pid_t grandchild = std::atoi(test::readFile(pidFile).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(getpgid(grandchild), child.pid());
    usleep(100 * 1000);  // let the subshell set up its trap
    child.terminate(2000);
    EXPECT_TRUE(test::waitProcessGone(grandchild, 5000));
  }
  test::removeTree(dir);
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
