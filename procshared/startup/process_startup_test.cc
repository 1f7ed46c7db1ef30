// Runs startup_probe (a program that uses the start-up helper) with and
// without a settings keeper answering the log directory.

#include "procshared/startup/process_startup.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/common/ports.h"
#include "gtest/gtest.h"
#include "platform/net.h"
#include "platform/unique_fd.h"
#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace {

using test::readFile;

bool exists(const std::string& path) { return test::fileExists(path); }

// soft_limit > 0: the probe starts with that soft descriptor limit and logs
// the one it runs with.
int runProbe(bool with_argument, bool throwing = false, rlim_t soft_limit = 0) {
  // Forks, prepares the child and replaces it with the probe. Returns the probe's exit code, 127
  // when it could not be executed, or -1 when it did not exit normally, for example when a signal
  // ended it.
  std::string bin = STARTUP_PROBE_PATH;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Set in the child only, so later probes do not inherit it from the test process.
    if (throwing) ::setenv("PROBE_THROW", "1", 1);
    if (soft_limit > 0) {
      struct rlimit limit;
      ::getrlimit(RLIMIT_NOFILE, &limit);
      // Only the soft limit changes; the hard one keeps the value just read, which is what the
      // probe should raise itself to.
      limit.rlim_cur = soft_limit;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      ::setenv("PROBE_LIMIT", "1", 1);
    }
    if (with_argument) {
      ::execl(bin.c_str(), bin.c_str(), "arg", static_cast<char*>(nullptr));
    } else {
      ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Answers every settings query with one directory, like settingsKeeper.
class FakeSettingsKeeper {
 public:
  explicit FakeSettingsKeeper(const std::string& dir) : stop_(false) {
    int listen_fd = -1;
    // Listening starts in the constructor, so a probe started afterwards can connect even before
    // the thread accepts.
    EXPECT_EQ(platform::ListenResult::kOk,
              platform::listenTcp(ports::kSettingsKeeper, 5, &listen_fd));
    fd_.reset(listen_fd);
    // The thread keeps the number; fd_ closes once it has ended.
    thread_ = std::thread([this, dir, listen_fd] {
      for (;;) {
        int c = platform::acceptConnection(listen_fd);
        if (c < 0 || stop_) {
          platform::closeSocket(c);
          return;
        }
        char buf[4096];
        // The request is read but not looked at; every client gets the same directory.
        platform::recvSome(c, buf, sizeof buf);
        std::string reply = "ANSWER=" + dir + "|RESULT=SUCCESS";
        platform::sendAll(c, reply.data(), reply.size());
        platform::closeSocket(c);
      }
    });
  }
  // The thread blocks in accept, so the flag alone would not end it: the connection made here
  // wakes it, and it must come after the flag or the thread would serve it and block again. fd_
  // closes after the join, when the members are destroyed.
  ~FakeSettingsKeeper() {
    stop_ = true;
    platform::closeSocket(platform::connectTcp("127.0.0.1", ports::kSettingsKeeper));
    thread_.join();
  }

 private:
  platform::UniqueFd fd_;
  std::atomic<bool> stop_;
  std::thread thread_;
};

// Gives each test a fresh root with the directories of the fallback log and of an answered one.
// The probe finds the root through QUORVANE_ROOT, which it inherits across fork and exec.
class ProcessStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempDir("qv-startup-");
    ::setenv("QUORVANE_ROOT", root_.c_str(), 1);
    ::mkdir((root_ + "/Quorvane").c_str(), 0700);
    ::mkdir((root_ + "/Quorvane/var").c_str(), 0700);
    ::mkdir((root_ + "/Quorvane/var/log").c_str(), 0700);
    ::mkdir((root_ + "/logs").c_str(), 0700);
    // The fallback name has no ".log", unlike the file in an answered directory.
    fallback_ = root_ + "/Quorvane/var/log/probe";
  }
  void TearDown() override { test::removeTree(root_); }
  std::string root_, fallback_;
};

// The order mixes both streams, which holds only because they are unbuffered and go to the same
// file.
const char kLines[] = "printf line\ncerr line\nout line\nerr line\n";

TEST_F(ProcessStartupTest, WithoutSettingsKeeperTheFallbackFileIsUsed) {
  ASSERT_EQ(0, runProbe(true));
  // Every line of both streams, whole (the failed query was logged before
  // the file was open).
  EXPECT_EQ(kLines, readFile(fallback_));
}

// The lines that explain a crash must outlive the restart that follows it.
TEST_F(ProcessStartupTest, RestartKeepsTheEarlierLines) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the probe opens it.
  std::ofstream(fallback_) << "line of an earlier run\n";
  ASSERT_EQ(0, runProbe(true));
  ASSERT_EQ(0, runProbe(true));
  EXPECT_EQ(std::string("line of an earlier run\n") + kLines + kLines, readFile(fallback_));
}

// A few hundred held calls need more than the usual soft limit of 1,024.
TEST_F(ProcessStartupTest, SoftDescriptorLimitIsRaisedToTheHardOne) {
  struct rlimit limit;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  // With a hard limit of 1,024 or less, a probe started at 1,024 would have nothing to raise.
  if (limit.rlim_max <= 1024) GTEST_SKIP() << "hard limit " << limit.rlim_max;
  ASSERT_EQ(0, runProbe(true, false, 1024));
  // An unlimited hard limit is expected as -1, not as the large number RLIM_INFINITY stands for.
  const std::string expected = limit.rlim_max == RLIM_INFINITY
                                   ? "limit -1\n"
                                   : "limit " + std::to_string(limit.rlim_max) + "\n";
  EXPECT_NE(std::string::npos, readFile(fallback_).find(expected)) << readFile(fallback_);
}

// Log lines carry message ids, enough to poll another client's answer.
TEST_F(ProcessStartupTest, LogFileIsReadableByItsOwnerOnly) {
  std::ofstream(fallback_) << "an earlier run's file\n";
  ::chmod(fallback_.c_str(), 0644);
  // The child inherits the mask. With 0 it removes no permission bits, so the mode found below is
  // the program's own doing; the file also exists beforehand with 0644, so creating it with the
  // right mode would not be enough.
  const mode_t old_mask = ::umask(0);
  const int status = runProbe(true);
  ::umask(old_mask);
  ASSERT_EQ(0, status);
  struct stat st;
  ASSERT_EQ(0, ::stat(fallback_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(ProcessStartupTest, AnsweredDirectoryHoldsNameDotLog) {
  // Both spellings must lead to the same file. The keeper lives for one round, which frees the
  // port for the next one.
  for (std::string dir : {root_ + "/logs/", root_ + "/logs"}) {
    FakeSettingsKeeper keeper(dir);
    ::unlink((root_ + "/logs/probe.log").c_str());
    ASSERT_EQ(0, runProbe(true)) << dir;
    EXPECT_NE(std::string::npos, readFile(root_ + "/logs/probe.log").find(kLines)) << dir;
    // The name that would result if the missing "/" were not added.
    EXPECT_FALSE(exists(root_ + "/logsprobe.log"));
  }
  EXPECT_FALSE(exists(fallback_));
}

TEST_F(ProcessStartupTest, MissingArgumentWritesTwoLinesAndEndsWithOne) {
  FakeSettingsKeeper keeper(root_ + "/logs/");
  EXPECT_EQ(1, runProbe(false));
  // The whole file is compared: the argument check comes before the redirection and the listener,
  // so none of the probe's own lines may appear. The count of 1 is the program name alone.
  EXPECT_EQ("invalid initial argument. argc=(1)\nexit.\n", readFile(root_ + "/logs/probe.log"));
}

TEST_F(ProcessStartupTest, UnwritableLogDirectoryEndsWithOneWritingNothing) {
  // The keeper does answer, so the fallback is not used; opening the log fails and the process
  // ends before it writes anything.
  FakeSettingsKeeper keeper(root_ + "/no/such/dir/");
  EXPECT_EQ(1, runProbe(true));
  EXPECT_FALSE(exists(root_ + "/no"));
  EXPECT_FALSE(exists(fallback_));
}

TEST_F(ProcessStartupTest, StartUpExceptionIsLoggedAndEndsWithOne) {
  FakeSettingsKeeper keeper(root_ + "/logs/");
  EXPECT_EQ(1, runProbe(true, true));
  std::string log = readFile(root_ + "/logs/probe.log");
  // The lines printed before the exception must be kept along with the line that reports it.
  EXPECT_NE(std::string::npos, log.find(kLines));
  EXPECT_NE(std::string::npos, log.find("*** E ***:probe::main: start-up failed: no listener\n"));
}

}  // namespace
}  // namespace Quorvane
