// The service error log: tagged lines, bounded size, a relay from a pipe.
#include "platform/process/service_error_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child_process.h"
#include "testing/files.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace platform {
namespace {

class ServiceErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeTempDir("service_errors_");
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/callHub_sync_services.log";
  }
  void TearDown() override { test::removeTree(dir_); }
  std::string dir_, path_;
};

TEST_F(ServiceErrorLogTest, LinesAreTaggedEscapedAndCut) {
  ServiceErrorLog log(path_);
  log.append("greetStdio[12]", "Traceback (most recent call last):");
  log.append("greetStdio[12]", "a\ttab\rand a bell\a");
  log.append("other[13]", std::string(ServiceErrorLog::kMaxLine + 10, 'x'));
  EXPECT_EQ(
      "greetStdio[12]: Traceback (most recent call last):\n"
      "greetStdio[12]: a\\ttab\\rand a bell\\x07\n"
      "other[13]: " +
          std::string(ServiceErrorLog::kMaxLine, 'x') + " [cut]\n",
      test::readFile(path_));
  struct stat st;
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(ServiceErrorLogTest, AChattyServiceNeverHoldsMoreThanTwiceTheBound) {
  const size_t bound = 64 * 1024;
  {
    ServiceErrorLog log(path_, bound);
    for (int i = 0; i < 10000; ++i) log.append("chatty[1]", "line " + std::to_string(i));
  }
  const std::string current = test::readFile(path_);
  const std::string older = test::readFile(path_ + ".1");
  EXPECT_LE(current.size(), bound);
  EXPECT_LE(older.size(), bound);
  EXPECT_GT(older.size(), bound / 2);
  // The newest lines are the ones kept.
  EXPECT_NE(std::string::npos, current.find("chatty[1]: line 9999\n"));
  // A new log on the same file goes on where it stood, within the bound.
  ServiceErrorLog again(path_, bound);
  again.append("chatty[2]", "after a restart");
  EXPECT_NE(std::string::npos, test::readFile(path_).find("chatty[2]: after a restart\n"));
}

TEST_F(ServiceErrorLogTest, RelayKeepsWhatAProgramWritesToStandardError) {
  // As in callHub, the log outlives the relay's thread: never freed, and
  // held where leak detection sees it.
  static auto* const kept = new std::vector<ServiceErrorLog*>;
  kept->push_back(new ServiceErrorLog(path_));
  ServiceErrorLog& log = *kept->back();
  ChildProcess child;
  int error_fd = -1;
  ASSERT_EQ(ChildProcess::kStarted,
            child.start("/bin/sh -c \"echo out; echo first >&2; printf 'no end' >&2\"", &error_fd));
  ASSERT_GE(error_fd, 0);
  const std::string tag = "sh[" + std::to_string(child.pid()) + "]";
  log.relay(error_fd, tag);
  char buffer[64];
  std::string out;
  for (ssize_t n; (n = child.readOutput(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  EXPECT_EQ("out\n", out);
  EXPECT_TRUE(test::waitUntil(
      [&] { return test::readFile(path_) == tag + ": first\n" + tag + ": no end\n"; }, 5000))
      << test::readFile(path_);
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
