// Drives copies of the launcher builds as a service manager would: setup and
// delete on the command line, a run stopped by SIGTERM, with a probe program
// standing in for the managed one beside the copy.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

extern char** environ;

namespace {

using Quorvane::test::readFile;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The bounded poll with these tests' usual limit.
bool waitUntil(const std::function<bool()>& done, int ms = 15000) {
  return Quorvane::test::waitUntil(done, ms, 10);
}

struct Build {
  const char* target;
  const char* service;
  const char* program;
  const char* logName;
  const char* extra;
};

// The seven builds and their texts.
const Build kBuilds[] = {
    {"svcLauncher_settingsKeeper", "QuorvaneSettingsKeeper", "settingsKeeper", "settingsKeeper",
     ""},
    {"svcLauncher_backlogKeeperReq", "QuorvaneBacklogKeeper", "backlogKeeper", "backlogKeeper_req",
     ""},
    {"svcLauncher_callHubAsync", "QuorvaneCallHubAsync", "callHub", "callHub_async", "1"},
    {"svcLauncher_expiryWatch", "QuorvaneExpiryWatch", "expiryWatch", "expiryWatch", ""},
    {"svcLauncher_serialKeeper", "QuorvaneSerialKeeper", "SerialKeeper", "serialKeeper", ""},
    {"svcLauncher_frontHub", "QuorvaneFrontHub", "frontHub", "frontHub", ""},
    {"svcLauncher_backlogKeeperFwd", "QuorvaneBacklogKeeperFwd", "backlogKeeper",
     "backlogKeeper_fwd", "1"},
};

const Build& build(const std::string& target) {
  for (const Build& b : kBuilds) {
    if (target == b.target) return b;
  }
  abort();
}

class SvcLauncherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Orphans come to us: a managed program the launcher left behind would
    // show up as our child.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  void SetUp() override {
    built_ = std::string(LAUNCHER_BIN_DIR) + "/";
    root_ = Quorvane::test::makeTempDir("svclaunch");
    ASSERT_FALSE(root_.empty());
    bin_ = root_ + "/bin/";
    fs::create_directories(bin_);
    fs::create_directories(root_ + "/Quorvane/var/log");
    setenv("QUORVANE_ROOT", root_.c_str(), 1);
    unsetProbeSettings();
  }

  // A launcher that a failed check left running.
  void reapLeftover() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  static void unsetProbeSettings() {
    for (const char* name : {"LAUNCHER_PROBE_IGNORE_TERM", "LAUNCHER_PROBE_EXIT",
                             "LAUNCHER_PROBE_RAISE", "LAUNCHER_PROBE_FORK"}) {
      unsetenv(name);
    }
  }

  void TearDown() override {
    reapLeftover();
    unsetenv("QUORVANE_ROOT");
    unsetProbeSettings();
    fs::remove_all(root_);
  }

  // Copies the launcher build beside the probe, named as its program
  // (managed_name overrides the file name).
  std::string place(const std::string& target, bool with_probe = true,
                    const std::string& managed_name = "") {
    const std::string copy = bin_ + target;
    fs::copy_file(built_ + target, copy, fs::copy_options::overwrite_existing);
    if (with_probe) {
      const std::string name = managed_name.empty() ? build(target).program : managed_name;
      fs::copy_file(built_ + "launcherProbe", bin_ + name, fs::copy_options::overwrite_existing);
    }
    return copy;
  }

  // Starts program with args, its output and error streams into files
  // (the error stream into err_fd instead when one is given), with the
  // signal handling a service manager gives: none blocked, none ignored.
  void start(const std::string& program, const std::vector<std::string>& args, int err_fd = -1) {
    reapLeftover();
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (root_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, (root_ + "/err").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all_signals;
    sigemptyset(&none);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all_signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Exit code, or -1 when it did not end in time (or not normally).
  int finish(int ms = 15000) {
    int status = 0;
    if (!finishRaw(&status, ms)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Reaps the launcher into *status; false when it did not end in time.
  bool finishRaw(int* status, int ms, int poll_ms = 10) {
    bool ended = Quorvane::test::waitUntil([&] { return waitpid(pid_, status, WNOHANG) == pid_; },
                                           ms, poll_ms);
    if (ended) pid_ = -1;
    return ended;
  }

  int command(const std::string& program, const std::string& word) {
    start(program, {word});
    return finish();
  }

  std::string out() { return readFile(root_ + "/out"); }
  std::string err() { return readFile(root_ + "/err"); }

  bool errHas(const std::string& text) {
    return waitUntil([&] { return err().find(text) != std::string::npos; });
  }

  // The probe's report once it runs: its argv lines and its pid.
  bool probeReady(const std::string& file, pid_t* pid) {
    if (!waitUntil([&] { return readFile(file).find("ready\n") != std::string::npos; }))
      return false;
    *pid = reported(file, "pid");
    return *pid > 0;
  }

  // The number the probe reported as "<key>=", 0 when none.
  static pid_t reported(const std::string& file, const std::string& key) {
    const std::string text = readFile(file);
    const size_t at = text.find("\n" + key + "=");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size() + 2);
  }

  static std::vector<std::string> argvOf(const std::string& report) {
    std::vector<std::string> out;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("argv=", 0) == 0) out.push_back(line.substr(5));
    }
    return out;
  }

  // The probe has ended and the launcher reaped it: it is nobody's zombie
  // and never came to us.
  static void expectGone(pid_t probe) {
    errno = 0;
    EXPECT_EQ(waitpid(probe, nullptr, WNOHANG), -1) << "probe was left behind";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(kill(probe, 0), 0);
  }

  std::string recordOf(const std::string& service) {
    return root_ + "/Quorvane/var/services/" + service + ".service";
  }

  std::string built_, root_, bin_;
  pid_t pid_ = -1;
};

TEST_F(SvcLauncherTest, SetupAndDeleteInAnyCase) {
  const std::string launcher = place("svcLauncher_frontHub", false);
  const std::string record = recordOf("QuorvaneFrontHub");
  const std::vector<std::pair<std::string, std::string>> words = {
      {"setup", "delete"}, {"SETUP", "DELETE"}, {"SeTuP", "dElEtE"}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.first);
    EXPECT_EQ(command(launcher, w.first), 0);
    EXPECT_EQ(out(), "\"" + launcher + "\" entry success.\n");
    EXPECT_EQ(err(), "");
    EXPECT_NE(readFile(record).find("ExecStart=\"" + launcher + "\"\n"), std::string::npos);

    EXPECT_EQ(command(launcher, w.first), 2);
    EXPECT_EQ(err(), "service entry failed.\n");
    EXPECT_EQ(out(), "");

    EXPECT_EQ(command(launcher, w.second), 0);
    EXPECT_EQ(out(), "service deleted.\n");
    EXPECT_FALSE(fs::exists(record));

    EXPECT_EQ(command(launcher, w.second), 2);
    EXPECT_EQ(err(), "can't open service\n");
  }
}

TEST_F(SvcLauncherTest, AnyOtherWordGetsTheUsageAndRunsNothing) {
  const std::string launcher = place("svcLauncher_frontHub");
  const std::string log = root_ + "/Quorvane/var/log/frontHub";
  for (const char* word : {"--help", "-h", "help", "stup", "start", "frontHub.log", ""}) {
    SCOPED_TRACE(std::string("[") + word + "]");
    EXPECT_EQ(command(launcher, word), 2);
    EXPECT_EQ(err().rfind("usage: " + launcher + " [setup | delete | LOG-PATH]\n", 0), 0u) << err();
    EXPECT_NE(err().find("QuorvaneFrontHub"), std::string::npos) << err();
    EXPECT_EQ(err().find("ServiceStatus"), std::string::npos) << err();
    EXPECT_EQ(out(), "");
    EXPECT_FALSE(fs::exists(log)) << "the program was run";
    EXPECT_FALSE(fs::exists(recordOf("QuorvaneFrontHub")));
  }
}

TEST_F(SvcLauncherTest, EveryBuildRecordsItsOwnService) {
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.target);
    const std::string launcher = place(b.target, false);
    EXPECT_EQ(command(launcher, "setup"), 0);
    EXPECT_TRUE(fs::exists(recordOf(b.service)));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/Quorvane/var/services"),
                          fs::directory_iterator()),
            7);
}

TEST_F(SvcLauncherTest, RecordStoreOrRecordUnusable) {
  const std::string launcher = place("svcLauncher_frontHub", false);
  std::ofstream(root_ + "/Quorvane/var/services") << "not a directory";
  EXPECT_EQ(command(launcher, "setup"), 1);
  EXPECT_EQ(err(), "can't open SCM\n");
  EXPECT_EQ(command(launcher, "delete"), 1);
  EXPECT_EQ(err(), "can't open SCM\n");

  fs::remove(root_ + "/Quorvane/var/services");
  fs::create_directories(recordOf("QuorvaneFrontHub") + "/x");  // there, but cannot be unlinked
  EXPECT_EQ(command(launcher, "delete"), 3);
  EXPECT_EQ(err(), "can't delete service\n");
}

TEST_F(SvcLauncherTest, EveryBuildRunsItsProgramAndStopsIt) {
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.target);
    // The file names of this file system are case-sensitive; the program
    // of a build is found under its name in another case too.
    const std::string launcher =
        place(b.target, true, std::string(b.program) == "SerialKeeper" ? "serialKeeper" : "");
    const std::string log = root_ + "/Quorvane/var/log/" + b.logName;
    start(launcher, {});
    pid_t probe = 0;
    ASSERT_TRUE(probeReady(log, &probe));
    std::vector<std::string> expected = {b.program, log};
    if (*b.extra != '\0') expected.push_back(b.extra);
    EXPECT_EQ(argvOf(readFile(log)), expected);
    EXPECT_TRUE(errHas("ServiceStatus: " + std::string(b.service) +
                       " state=running(4) type=0x30 controls=3"));

    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(readFile(log).find("term\n"), std::string::npos);
    EXPECT_NE(err().find("state=stopped(1)"), std::string::npos);
    expectGone(probe);
    fs::remove(bin_ + b.program);
    fs::remove(bin_ + "serialKeeper");
  }
}

TEST_F(SvcLauncherTest, StartParameterReplacesTheLogPathAndStaysOneArgument) {
  const std::string launcher = place("svcLauncher_callHubAsync");
  const std::string log = root_ + "/my log file";
  start(launcher, {log});
  pid_t probe = 0;
  ASSERT_TRUE(probeReady(log, &probe));
  EXPECT_EQ(argvOf(readFile(log)), (std::vector<std::string>{"callHub", log, "1"}));
  ASSERT_EQ(kill(pid_, SIGINT), 0);  // the interrupt stops it as well
  EXPECT_EQ(finish(), 0);
  expectGone(probe);
}

TEST_F(SvcLauncherTest, PauseAndContinueOnlyChangeTheState) {
  const std::string launcher = place("svcLauncher_frontHub");
  const std::string log = root_ + "/Quorvane/var/log/frontHub";
  start(launcher, {});
  pid_t probe = 0;
  ASSERT_TRUE(probeReady(log, &probe));
  ASSERT_TRUE(errHas("state=running(4)"));
  kill(pid_, SIGUSR1);
  EXPECT_TRUE(errHas("state=paused(7)"));
  kill(pid_, SIGUSR2);
  EXPECT_TRUE(
      errHas("state=paused(7) type=0x30 controls=3 exit=0 specific=0 checkpoint=0 "
             "wait=0\nServiceStatus: QuorvaneFrontHub state=running(4)"));
  kill(pid_, SIGHUP);  // interrogate: the current state once more
  EXPECT_TRUE(waitUntil([&] {
    const std::string e = err();
    int running = 0;
    for (size_t at = e.find("state=running(4)"); at != std::string::npos;
         at = e.find("state=running(4)", at + 1)) {
      ++running;
    }
    return running == 3;
  }));
  EXPECT_EQ(kill(probe, 0), 0);  // the program kept running throughout
  EXPECT_EQ(readFile(log).find("term"), std::string::npos);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0);
  kill(pid_, SIGTERM);
  EXPECT_EQ(finish(), 0);
  expectGone(probe);
}

TEST_F(SvcLauncherTest, MissingProgramLeavesTheServiceRunningUntilStop) {
  const std::string launcher = place("svcLauncher_frontHub", false);
  start(launcher, {});
  ASSERT_TRUE(errHas("state=running(4)"));
  EXPECT_TRUE(errHas("*** E ***:SvcLauncher::run: cannot start " + bin_ + "frontHub"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0);  // still serving
  auto t = Clock::now();
  kill(pid_, SIGTERM);
  EXPECT_EQ(finish(), 0);
  EXPECT_LT(Clock::now() - t, std::chrono::seconds(2));
  EXPECT_NE(err().find("state=stopped(1)"), std::string::npos);
}

TEST_F(SvcLauncherTest, ProgramIgnoringTermIsKilled) {
  setenv("LAUNCHER_PROBE_IGNORE_TERM", "1", 1);
  const std::string launcher = place("svcLauncher_expiryWatch");
  const std::string log = root_ + "/Quorvane/var/log/expiryWatch";
  start(launcher, {});
  pid_t probe = 0;
  ASSERT_TRUE(probeReady(log, &probe));
  kill(pid_, SIGTERM);
  EXPECT_EQ(finish(), 0);
  expectGone(probe);
}

TEST_F(SvcLauncherTest, DeleteOnAFreshRootCreatesNothing) {
  const std::string launcher = place("svcLauncher_frontHub", false);
  EXPECT_EQ(command(launcher, "delete"), 2);
  EXPECT_EQ(err(), "can't open service\n");
  EXPECT_FALSE(fs::exists(root_ + "/Quorvane/var/services"));
}

TEST_F(SvcLauncherTest, RecordCarriesTheRoot) {
  const std::string launcher = place("svcLauncher_frontHub", false);
  // Relocated below a folder whose name needs quoting in the record.
  const std::string root = root_ + "/r \"q\" \\ 50%";
  fs::create_directories(root);
  setenv("QUORVANE_ROOT", root.c_str(), 1);
  EXPECT_EQ(command(launcher, "setup"), 0);
  const std::string record = root + "/Quorvane/var/services/QuorvaneFrontHub.service";
  EXPECT_NE(readFile(record).find("\nEnvironment=\"QUORVANE_ROOT=" + root_ +
                                  "/r \\\"q\\\" \\\\ 50%%\"\n"),
            std::string::npos)
      << readFile(record);
}

// systemd-analyze, where it is installed, takes the record as systemd would.
TEST_F(SvcLauncherTest, SystemdAcceptsTheRecord) {
  std::string output;
  if (Quorvane::test::runCommand({"systemd-analyze", "--version"}, &output) != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  const std::string dir = root_ + "/b in %s/";
  fs::create_directories(dir);
  const std::string launcher = dir + "svcLauncher_frontHub";
  fs::copy_file(built_ + "svcLauncher_frontHub", launcher);
  const std::string root = root_ + "/r \"q\" \\ 50%";
  fs::create_directories(root);
  setenv("QUORVANE_ROOT", root.c_str(), 1);
  ASSERT_EQ(command(launcher, "setup"), 0);
  const std::string record = root + "/Quorvane/var/services/QuorvaneFrontHub.service";
  EXPECT_EQ(Quorvane::test::runCommand({"systemd-analyze", "verify", record}, &output), 0)
      << output << readFile(record);
}

TEST_F(SvcLauncherTest, PathSystemdCannotTakeIsRefused) {
  for (const char* dir : {"q\"uote", "back\\slash", "apo'strophe"}) {
    SCOPED_TRACE(dir);
    fs::create_directories(root_ + "/" + dir);
    const std::string launcher = root_ + "/" + dir + "/svcLauncher_frontHub";
    fs::copy_file(built_ + "svcLauncher_frontHub", launcher);
    EXPECT_EQ(command(launcher, "setup"), 2);
    EXPECT_EQ(err(), "service entry failed.\n");
    EXPECT_EQ(out(), "");
    EXPECT_FALSE(fs::exists(recordOf("QuorvaneFrontHub")));
  }
}

TEST_F(SvcLauncherTest, StopRightAfterStartIsNeverLost) {
  const std::string launcher = place("svcLauncher_frontHub");
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> jitterUs(-20, 20);
  // The delay follows the launcher's start-up, so that most signals land
  // where its dispatcher takes over: a step later after a launch that died
  // of the signal before that, a step earlier after one that took it as a
  // stop.
  int delay_us = 1000;
  for (int i = 0; i < 400; ++i) {
    start(launcher, {});
    // Spun, not slept: a sleep this short is off by more than a step.
    const auto at =
        Clock::now() + std::chrono::microseconds(std::max(0, delay_us + jitterUs(random)));
    while (Clock::now() < at) {
    }
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(finishRaw(&status, 10000, 1))
        << "launch " << i << " after " << delay_us << " us hung:\n"
        << err();
    if (WIFSIGNALED(status)) {
      // Before its dispatcher runs the launcher has no child to leave.
      ASSERT_EQ(WTERMSIG(status), SIGTERM) << "launch " << i;
      delay_us += 10;
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0) << "launch " << i << "\n" << err();
      ASSERT_NE(err().find("state=stopped(1)"), std::string::npos) << "launch " << i;
      delay_us = std::max(0, delay_us - 10);
    }
  }
  // No program was left behind to come to us.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SvcLauncherTest, ErrorStreamWithoutReaderOrphansNothing) {
  const std::string launcher = place("svcLauncher_frontHub");
  const std::string log = root_ + "/Quorvane/var/log/frontHub";
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the launcher must not hold the reader
  start(launcher, {}, fds[1]);
  close(fds[1]);
  pid_t probe = 0;
  ASSERT_TRUE(probeReady(log, &probe));
  EXPECT_NE(readFile(log).find("\nsigpipe=default\n"), std::string::npos);  // the child's own
  char line[256];
  ASSERT_GT(read(fds[0], line, sizeof line), 0);  // the running state came
  close(fds[0]);
  kill(pid_, SIGHUP);  // its status line goes nowhere now
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0);  // still serving
  EXPECT_EQ(kill(probe, 0), 0);
  kill(pid_, SIGTERM);
  EXPECT_EQ(finish(), 0);
  EXPECT_NE(readFile(log).find("term\n"), std::string::npos);
  expectGone(probe);
}

TEST_F(SvcLauncherTest, ProgramThatEndsIsReapedLoggedAndReported) {
  struct Case {
    const char* variable;
    const char* value;
    const char* how;
    int code;
  };
  const Case cases[] = {{"LAUNCHER_PROBE_EXIT", "7", "with exit code 7", 7},
                        {"LAUNCHER_PROBE_EXIT", "0", "with exit code 0", 0},
                        {"LAUNCHER_PROBE_RAISE", "9", "by signal 9", 137}};
  const std::string launcher = place("svcLauncher_frontHub");
  const std::string log = root_ + "/Quorvane/var/log/frontHub";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    unsetProbeSettings();
    setenv(c.variable, c.value, 1);
    fs::remove(log);
    start(launcher, {});
    pid_t probe = 0;
    ASSERT_TRUE(probeReady(log, &probe));
    // The service stops by itself and the launcher passes the code on.
    EXPECT_EQ(finish(), c.code);
    EXPECT_NE(err().find("*** E ***:SvcLauncher::run: " + bin_ + "frontHub ended " + c.how + "\n"),
              std::string::npos)
        << err();
    const std::string code = std::to_string(c.code);
    EXPECT_NE(
        err().find("state=stopped(1) type=0x30 controls=3 exit=" + code + " specific=" + code),
        std::string::npos)
        << err();
    expectGone(probe);
  }
}

TEST_F(SvcLauncherTest, StopEndsTheProgramsOwnChildren) {
  const std::string launcher = place("svcLauncher_frontHub");
  const std::string log = root_ + "/Quorvane/var/log/frontHub";
  for (const char* mode : {"default", "ignore"}) {
    SCOPED_TRACE(mode);
    setenv("LAUNCHER_PROBE_FORK", mode, 1);
    fs::remove(log);
    start(launcher, {});
    pid_t probe = 0;
    ASSERT_TRUE(probeReady(log, &probe));
    const pid_t grandchild = reported(log, "grandchild");
    ASSERT_GT(grandchild, 0);
    kill(pid_, SIGTERM);
    EXPECT_EQ(finish(), 0);
    expectGone(probe);
    EXPECT_TRUE(Quorvane::test::waitProcessGone(grandchild, 5000));
  }
}

}  // namespace
