#include "platform/process/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cancel.h"

namespace Quorvane {
namespace platform {
namespace {

// Collects pieces of up to 2048 bytes until readOutput returns 0 or less, so end of output and an
// error look the same to the caller.
std::string readAll(ChildProcess* child) {
  std::string out;
  char buffer[2048];
  ssize_t n;
  while ((n = child->readOutput(buffer, sizeof buffer)) > 0) out.append(buffer, n);
  return out;
}

// True once pid is no longer our child (reaped), within about 5 seconds.
bool reapedSoon(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Quotes only switch grouping on and off, so they can start inside a word: a"b c"d becomes the one
// argument ab cd. An empty pair still yields an empty argument, and an unclosed quote runs to the
// end of the line.
TEST(SplitCommandLine, BlanksSeparateAndQuotesGroup) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"\"/opt/my service/run\" -x", {"/opt/my service/run", "-x"}},
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \"open", {"prog", "open"}},
      {"prog $HOME;ls|cat>f", {"prog", "$HOME;ls|cat>f"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitCommandLine(c.line), c.args) << "line: [" << c.line << "]";
  }
}

TEST(ChildProcess, PassesInputToOutputWithoutShell) {
  ChildProcess child;
  ASSERT_EQ(child.start("/bin/sh -c \"read line; echo got:$line\""), ChildProcess::kStarted);
  // The newline lets the shell's read finish, so the input need not be closed before the output is
  // read.
  ASSERT_TRUE(child.writeInput("hello world\n"));
  EXPECT_EQ(readAll(&child), "got:hello world\n");
  // No shell ran the line itself: a ";" is an ordinary argument character.
  ChildProcess echo;
  ASSERT_EQ(echo.start("/bin/echo a;b $HOME"), ChildProcess::kStarted);
  EXPECT_EQ(readAll(&echo), "a;b $HOME\n");
}

TEST(ChildProcess, FindsProgramOnPath) {
  ChildProcess child;
  ASSERT_EQ(child.start("echo hi"), ChildProcess::kStarted);
  EXPECT_EQ(readAll(&child), "hi\n");
}

TEST(ChildProcess, ReportsMissingAndUnrunnablePrograms) {
  ChildProcess missing;
  EXPECT_EQ(missing.start("/no/such/program arg"), ChildProcess::kNotFound);
  ChildProcess missing_on_path;
  EXPECT_EQ(missing_on_path.start("no-such-program-quorvane"), ChildProcess::kNotFound);
  ChildProcess empty;
  // Blanks alone split into no arguments, so there is no program to look for.
  EXPECT_EQ(empty.start("   "), ChildProcess::kNotFound);

  // mkstemp replaces the X characters in place, so this has to be a writable array.
  char path[] = "/tmp/qv_noexec_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // With no execute bit set, exec is refused even for root, so the result does not depend on the
  // user running the test.
  chmod(path, 0600);
  ChildProcess not_executable;
  EXPECT_EQ(not_executable.start(path), ChildProcess::kCannotExec);
  unlink(path);
  // Failed starts leave no descriptor open and nothing to write to.
  EXPECT_FALSE(not_executable.writeInput("x"));
  char b;
  EXPECT_EQ(not_executable.readOutput(&b, 1), -1);
}

TEST(ChildProcess, ChildGetsOnlyItsPipesAndDevNullAsStderr) {
  // A descriptor without close-on-exec, as a careless library might leave.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 leaves close-on-exec off on the copy, so 57 would show up in the child's listing unless
  // start keeps it out.
  ASSERT_EQ(dup2(leaked, 57), 57);
  ChildProcess other;  // a concurrent call's pipes must not reach the child
  ASSERT_EQ(other.start("/bin/sleep 2"), ChildProcess::kStarted);

  ChildProcess child;
  ASSERT_EQ(child.start("/bin/sh -c \"ls /proc/$$/fd; readlink /proc/$$/fd/2\""),
            ChildProcess::kStarted);
  std::string out = readAll(&child);
  close(57);
  close(leaked);
  EXPECT_EQ(out, "0\n1\n2\n/dev/null\n");
}

TEST(ChildProcess, WritesLargeRequestsWhole) {
  ChildProcess child;
  ASSERT_EQ(child.start("/usr/bin/wc -c"), ChildProcess::kStarted);
  // 1 MiB is more than a pipe holds by default, so the write can only complete while wc is
  // draining the other end.
  std::string big(1 << 20, 'x');
  ASSERT_TRUE(child.writeInput(big));
  // wc prints its count only at end of input; without this close, readAll and wc would wait for
  // each other.
  child.closeInput();
  EXPECT_EQ(std::atol(readAll(&child).c_str()), 1 << 20);
}

TEST(ChildProcess, WriteToClosedInputFailsWithoutSignal) {
  ChildProcess child;
  ASSERT_EQ(child.start("/bin/true"), ChildProcess::kStarted);
  EXPECT_EQ(readAll(&child), "");  // true has ended once its output closed
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // If SIGPIPE were raised with its default action, it would end the whole test program here
  // instead of failing one check.
  EXPECT_FALSE(child.writeInput(std::string(1 << 20, 'x')));
  EXPECT_EQ(errno, EPIPE);
}

TEST(ChildProcess, ChildrenAreReapedWhetherEndedOrStillRunning) {
  // The pids are kept outside the block because both ChildProcess objects are destroyed at its
  // end, before the checks.
  pid_t ended;
  pid_t running;
  {
    ChildProcess quick;
    ASSERT_EQ(quick.start("/bin/true"), ChildProcess::kStarted);
    readAll(&quick);
    ended = quick.pid();
    ChildProcess slow;
    ASSERT_EQ(slow.start("/bin/sleep 1"), ChildProcess::kStarted);
    running = slow.pid();
  }
  // The running one is not killed: it is still there right after.
  EXPECT_EQ(kill(running, 0), 0);
  EXPECT_TRUE(reapedSoon(ended));
  EXPECT_TRUE(reapedSoon(running));
}

// Gone from the process table (reaped by the code under test, not by the
// look itself), within about 5 seconds.
bool goneSoon(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (kill(pid, 0) < 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ChildProcess, ChildrenEndingAtDifferentTimesAreAllReaped) {
  std::vector<pid_t> pids;
  for (const char* command :
       {"/bin/sleep 0.3", "/bin/true", "/bin/sleep 0.1", "/bin/sleep 0.6", "/bin/sleep 0.05"}) {
    ChildProcess child;
    ASSERT_EQ(child.start(command), ChildProcess::kStarted) << command;
    pids.push_back(child.pid());
  }
  for (pid_t pid : pids) EXPECT_TRUE(goneSoon(pid)) << pid;
  // One started after the others had gone is reaped as well.
  pid_t late;
  {
    ChildProcess child;
    ASSERT_EQ(child.start("/bin/sleep 0.2"), ChildProcess::kStarted);
    late = child.pid();
  }
  EXPECT_TRUE(goneSoon(late));
}

TEST(ChildProcess, BlockingReadEndsWhenTheTokenFires) {
  ChildProcess child;
  ASSERT_EQ(child.start("/bin/sleep 5"), ChildProcess::kStarted);
  CancelToken token;
  ssize_t result = 0;
  int error = 0;
  auto begin = std::chrono::steady_clock::now();
  std::thread worker([&] {
    // The scope is opened in the worker because that is the thread whose read is to be cancelled.
    CancelToken::Scope scope(&token);
    char b;
    result = child.readOutput(&b, 1);
    // errno belongs to each thread, so the worker has to copy it for the main thread, which looks
    // at it only after join.
    error = errno;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  token.fire();
  worker.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, ECANCELED);
  // A read that merely waited for sleep to end would take about 5 seconds, well over this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
