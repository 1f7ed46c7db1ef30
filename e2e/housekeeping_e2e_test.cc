// What a server leaves on disk over time, end to end: the spool after a
// busy spell, the sweep of what a crash left, the logs across a restart,
// and the modes of tables and journals an earlier run left.

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ports.h"
#include "e2e/server_rig.h"
#include "e2e/test_envelopes.h"
#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/wait.h"

namespace Quorvane {
namespace e2e {
namespace {

const int kFrontHubPort = ports::kFrontHub;
const int kForwardQueuePort = ports::kForwardQueue;
const int kRequestQueuePort = ports::kRequestQueue;
const int kReplyStorePort = ports::kReplyStore;
const int kExpiryWatchPort = ports::kExpiryWatch;

// Older than the longest time-to-live (3600 s), which the sweep goes by.
const int kOldSeconds = 2 * 3600;

class HousekeepingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.start(ServerRig::Options())) << rig_.error(); }

  std::vector<std::string> spoolFiles() const {
    std::vector<platform::FolderFile> files;
    platform::listRegularFiles(rig_.spoolDir(), &files);
    std::vector<std::string> names;
    for (const platform::FolderFile& file : files) names.push_back(file.name);
    return names;
  }
  std::string varDir() const { return rig_.root() + "/Quorvane/var/"; }
  std::string tableDir() const { return varDir() + "table/"; }

  // Runs count requests, `parallel` at a time; counts the bodies holding text.
  int postAll(int count, int parallel, const std::function<std::string(int)>& request,
              const std::function<bool(int, const std::string&)>& good) {
    std::atomic<int> next{0}, good_count{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < parallel; ++t) {
      clients.emplace_back([&] {
        for (int i = next++; i < count; i = next++) {
          if (good(i, rig_.post(request(i)).body)) ++good_count;
        }
      });
    }
    for (std::thread& t : clients) t.join();
    return good_count.load();
  }

  static void age(const std::string& path, int seconds) {
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimes(path.c_str(), times);
  }

  ServerRig rig_;
};

// A busy spell must leave the disk as it found it: every exchange removes
// its files once nothing reads them any more.
TEST_F(HousekeepingTest, SpoolIsNearlyEmptyOnceEveryAnswerIsFetched) {
  const int kSync = 1000, kAsync = 200;
  EXPECT_EQ(kSync, postAll(
                       kSync, 16, [](int i) { return echoRequest("sync " + std::to_string(i)); },
                       [](int i, const std::string& body) {
                         return body.find("sync " + std::to_string(i) + "<") != std::string::npos;
                       }));

  std::vector<std::string> receipts(kAsync);
  EXPECT_EQ(kAsync,
            postAll(
                kAsync, 16, [](int i) { return asyncSlowRequest(0, "async " + std::to_string(i)); },
                [&receipts](int i, const std::string& body) {
                  receipts[i] = body;
                  return body.find("message_id") != std::string::npos;
                }));
  // Each receipt is a poll; poll until its answer comes.
  std::atomic<int> answered{0};
  std::vector<std::thread> pollers;
  for (int t = 0; t < 8; ++t) {
    pollers.emplace_back([&, t] {
      for (int i = t; i < kAsync; i += 8) {
        const std::string text = "async " + std::to_string(i) + "<";
        if (test::waitUntil(
                [&] {
                  if (rig_.post(receipts[i]).body.find(text) != std::string::npos) return true;
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                  return false;
                },
                60000)) {
          ++answered;
        }
      }
    });
  }
  for (std::thread& t : pollers) t.join();
  EXPECT_EQ(kAsync, answered.load());

  // The queues release a request once callHub has answered for it.
  std::vector<std::string> left;
  test::waitUntil(
      [&] {
        left = spoolFiles();
        return left.size() <= 2;
      },
      10000, 100);
  EXPECT_LE(left.size(), 2u) << left.size() << " files, first " << left.front();
}

// What a crash leaves behind goes at the next start of expiryWatch; what
// a table or a queue still names stays however old it is.
TEST_F(HousekeepingTest, SweepAtStartRemovesOldFilesThatNothingNames) {
  ASSERT_TRUE(rig_.killProgram(kExpiryWatchPort));
  ASSERT_TRUE(rig_.killProgram(kReplyStorePort));
  ASSERT_TRUE(rig_.killProgram(kRequestQueuePort));
  const std::string spool = rig_.spoolDir();
  const long long now = time(nullptr);
  const std::string ttl_line = std::to_string(now + 3000) + "\tm.a4\t00000000000000a4-request\t" +
                               std::to_string(now) + "\t3000\t\n";
  struct Case {
    const char* name;
    bool old;
    const char* named_in;  // the names file and the line naming it, or nullptr
    const char* line;
    bool stays;
  };
  const Case cases[] = {
      {"00000000000000a1-orphan", true, nullptr, nullptr, false},
      {".update.Ab3dE9", true, nullptr, nullptr, false},
      {"00000000000000a2-young", false, nullptr, nullptr, true},
      {"00000000000000a3-answer", true, "table/res_spool_table", "m.a3\t00000000000000a3-answer\n",
       true},
      {"00000000000000a4-request", true, "table/ttl_table", ttl_line.c_str(), true},
      {"00000000000000a5-queued", true, "backlog/req.journal", "A 7 00000000000000a5-queued\n",
       true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(rig_.putSpool(c.name, "<x/>\n")) << c.name;
    if (c.named_in != nullptr) {
      const std::string path = varDir() + c.named_in;
      ASSERT_TRUE(test::writeFile(path, test::readFile(path) + c.line)) << c.name;
    }
    if (c.old) age(spool + c.name, kOldSeconds);
  }
  ASSERT_TRUE(rig_.restartProgram(kExpiryWatchPort)) << rig_.error();
  ASSERT_TRUE(test::waitUntil(
      [&] { return rig_.log("expiryWatch").find("SpoolSweep::sweep: ") != std::string::npos; },
      10000));
  for (const Case& c : cases) {
    EXPECT_EQ(c.stays, test::fileExists(spool + c.name)) << c.name;
  }
  EXPECT_NE(std::string::npos, rig_.log("expiryWatch").find("SpoolSweep::sweep: 2 spool files "))
      << rig_.log("expiryWatch");
}

// The lines that explain a crash are still there after the restart.
TEST_F(HousekeepingTest, RestartKeepsTheEarlierLogLines) {
  ASSERT_NE(std::string::npos, rig_.post(echoRequest("before the crash")).body.find("crash"));
  const std::string before = rig_.log("frontHub");
  ASSERT_NE(std::string::npos, before.find("FrontHub::doProc"));
  ASSERT_TRUE(rig_.killProgram(kFrontHubPort));
  ASSERT_TRUE(rig_.restartProgram(kFrontHubPort)) << rig_.error();
  ASSERT_NE(std::string::npos, rig_.post(echoRequest("after the restart")).body.find("restart"));
  const std::string after = rig_.log("frontHub");
  EXPECT_EQ(0u, after.compare(0, before.size(), before));
  EXPECT_GT(after.size(), before.size());
}

// The README's logrotate stanza works with the processes as they run: the
// old lines go to the rotated copy, the new ones to the start of the log.
TEST_F(HousekeepingTest, LogrotateWithCopytruncateKeepsTheProcessesLogging) {
  const std::string log = varDir() + "log/frontHub.log";
  ASSERT_NE(std::string::npos, rig_.post(echoRequest("before rotation")).body.find("rotation"));
  const std::string config = rig_.root() + "/logrotate.conf";
  ASSERT_TRUE(test::writeFile(config, varDir() + "log/*.log {\n    rotate 2\n    missingok\n"
                                                 "    notifempty\n    copytruncate\n}\n"));
  std::string output;
  ASSERT_EQ(0, test::runCommand(
                   {"logrotate", "--force", "--state", rig_.root() + "/logrotate.state", config},
                   &output))
      << output;
  const std::string rotated = test::readFile(log + ".1");
  EXPECT_NE(std::string::npos, rotated.find("FrontHub::doProc")) << rotated.substr(0, 300);
  ASSERT_NE(std::string::npos, rig_.post(echoRequest("after rotation")).body.find("rotation"));
  const std::string fresh = rig_.log("frontHub");
  // Written at the new end, not at the old offset behind a hole of NULs.
  ASSERT_FALSE(fresh.empty());
  EXPECT_NE('\0', fresh[0]);
  EXPECT_LE(fresh.size(), rotated.size());
  EXPECT_NE(std::string::npos, fresh.find("FrontHub::doProc"));
}

// Message ids in them are enough to poll another client's answer.
TEST_F(HousekeepingTest, TablesAndJournalsLeftWiderAreNarrowedAtStart) {
  const struct {
    int port;
    std::vector<std::string> files;
  } owners[] = {
      {kReplyStorePort, {"table/res_spool_table", "table/res_spool_table.journal"}},
      {kExpiryWatchPort, {"table/ttl_table", "table/ttl_table.journal"}},
      {kRequestQueuePort, {"backlog/req.journal"}},
      {kForwardQueuePort, {"backlog/fwd.journal"}},
  };
  for (const auto& owner : owners) {
    ASSERT_TRUE(rig_.killProgram(owner.port)) << owner.port;
    for (const std::string& file : owner.files) {
      const std::string path = varDir() + file;
      if (!test::fileExists(path)) {
        ASSERT_TRUE(test::writeFile(path, "")) << path;
      }
      ASSERT_EQ(0, chmod(path.c_str(), 0644)) << path;
    }
    ASSERT_TRUE(rig_.restartProgram(owner.port)) << rig_.error();
    for (const std::string& file : owner.files) {
      // A table's journal is folded into it at start and may be gone.
      struct stat st;
      if (stat((varDir() + file).c_str(), &st) == 0) {
        EXPECT_EQ(0600u, st.st_mode & 0777u) << file;
      } else {
        EXPECT_NE(std::string::npos, file.find("table.journal")) << file;
      }
    }
  }
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
