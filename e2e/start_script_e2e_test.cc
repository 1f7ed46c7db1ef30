// tools/start-server.sh, the README's start command, on the tests' build:
// it serves the echo request it prints, applies the settings it is given
// on every start (also to a kept server.conf), and a closed terminal
// (SIGHUP) ends everything it started as Ctrl-C does. Runs in a network
// namespace of its own.

#include <signal.h>

#include <string>
#include <vector>

#include "e2e/server_rig.h"
#include "gtest/gtest.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace e2e {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class StartScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_dir_ = test::makeTempDir("qv_start_");
    ASSERT_FALSE(run_dir_.empty());
  }
  void TearDown() override {
    if (script_.running()) script_.stop(SIGINT, 20000);
    test::removeTree(run_dir_);
  }

  // Starts the script with extra environment entries; true once it says
  // that the server is running.
  bool start(const std::vector<std::string>& env) {
    test::ServerProcess::Options options;
    options.env = env;
    options.env.push_back("QUORVANE_RUN_DIR=" + run_dir_);
    options.env.push_back(std::string("QUORVANE_BUILD_DIR=") + getenv("QUORVANE_TEST_BIN_DIR"));
    options.output = run_dir_ + "/script.out";
    if (!script_.start("/bin/bash", {ServerRig::sourceDir() + "/tools/start-server.sh"}, options)) {
      return false;
    }
    // The script ends after any "error:" line it writes.
    test::waitUntil(
        [this] {
          std::string out = output();
          return contains(out, "Quorvane is running") || contains(out, "error:");
        },
        120000, 100);
    return contains(output(), "Quorvane is running");
  }
  std::string output() const { return test::readFile(run_dir_ + "/script.out"); }
  std::string post() const {
    std::string out;
    test::runCommand(
        {"curl", "-s", "--max-time", "60", "-H", "Content-Type: text/xml; charset=UTF-8",
         "--data-binary", "@" + ServerRig::sourceDir() + "/examples/config/echo-request.xml",
         "http://127.0.0.1:8080/cgi-bin/entryGate"},
        &out);
    return out;
  }
  // The pids the script recorded, while it runs.
  std::vector<int> recordedPids() const {
    std::vector<int> pids;
    std::string text = test::readFile(run_dir_ + "/pids");
    for (size_t at = 0; at < text.size();) {
      pids.push_back(std::atoi(text.c_str() + at));
      at = text.find('\n', at);
      if (at == std::string::npos) break;
      ++at;
    }
    return pids;
  }

  std::string run_dir_;
  test::ServerProcess script_;
};

TEST_F(StartScriptTest, SettingsApplyOnEveryStartAndHangUpEndsEverything) {
  ASSERT_TRUE(start({})) << output();
  EXPECT_TRUE(contains(post(), "Hello, Quorvane!"));
  std::vector<int> pids = recordedPids();
  ASSERT_GE(pids.size(), 5u);

  // A closed terminal: the script and everything it started end.
  script_.signal(SIGHUP);
  EXPECT_EQ(script_.wait(30000), 0) << output();
  for (int pid : pids) EXPECT_NE(kill(pid, 0), 0) << "pid " << pid << " still runs";

  // The next start is not refused, and takes the signing it is asked for
  // although run/ keeps its server.conf.
  ASSERT_TRUE(start({"QUORVANE_ADD_SIGNATURE=true"})) << output();
  EXPECT_FALSE(contains(output(), "already running")) << output();
  std::string conf = test::readFile(run_dir_ + "/quorvane/etc/server.conf");
  EXPECT_TRUE(contains(conf, "<add_signature>true</add_signature>")) << conf;
  std::string answer = post();
  EXPECT_TRUE(contains(answer, "Hello, Quorvane!")) << answer;
  EXPECT_TRUE(contains(answer, "SignatureValue")) << answer;
  script_.signal(SIGINT);
  EXPECT_EQ(script_.wait(30000), 0) << output();
}

TEST_F(StartScriptTest, AValueOtherThanTrueOrFalseIsRefusedWithHowToSayIt) {
  EXPECT_FALSE(start({"QUORVANE_ADD_SIGNATURE=yes"}));
  EXPECT_NE(script_.wait(30000), 0);
  EXPECT_TRUE(contains(output(), "QUORVANE_ADD_SIGNATURE must be true or false")) << output();
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
