// tools/start-server.sh, the README's start command, on the tests' build:
// it serves the echo request it prints, applies the settings it is given
// on every start (also to a kept server.conf), and a closed terminal
// (SIGHUP) ends everything it started as Ctrl-C does. Runs in a network
// namespace of its own.

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_rig.h"
#include "e2e/test_envelopes.h"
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
    // Started as root, the web server runs as www-data, which must enter
    // the run folder.
    ASSERT_EQ(chmod(run_dir_.c_str(), 0755), 0);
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
    return postText(test::readFile(ServerRig::sourceDir() + "/examples/config/echo-request.xml"));
  }
  static std::string postText(const std::string& body) {
    std::string out;
    test::runCommand(
        {"curl", "-s", "--max-time", "60", "-H", "Content-Type: text/xml; charset=UTF-8",
         "--data-binary", "@-", "http://127.0.0.1:8080/cgi-bin/entryGate"},
        &out, body);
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
  // The filled file reads right: no template name left, none filled into
  // its comment.
  std::string filled = test::readFile(run_dir_ + "/quorvane/etc/server.conf");
  EXPECT_FALSE(contains(filled, "@")) << filled;
  EXPECT_FALSE(contains(filled, "false \"true\"")) << filled;
  // Every process's log has the one suffix.
  for (const char* name : {"serialKeeper", "backlogKeeper_req", "backlogKeeper_fwd", "frontHub"}) {
    const std::string log = run_dir_ + "/Quorvane/var/log/" + name;
    EXPECT_TRUE(test::fileExists(log + ".log")) << log;
    EXPECT_FALSE(test::fileExists(log)) << log;
  }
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

// A number of a running process's /proc status ("Uid:", "PPid:"); -1
// when it is gone.
int statusField(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size(), field) == 0) return std::atoi(line.c_str() + field.size());
  }
  return -1;
}

// The children of parent whose command name is name (other tests run
// beside this one, in other network namespaces but not other pid ones).
std::vector<int> childrenNamed(int parent, const std::string& name) {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0 || statusField(pid, "PPid:") != parent) continue;
    std::string comm = test::readFile("/proc/" + std::to_string(pid) + "/comm");
    if (comm == name + "\n") pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

// Untrusted bodies are never handled by a root process: lighttpd, and so
// entryGate, run as the web server's user, and the spool is shared with it.
TEST_F(StartScriptTest, WebServerAndEntryGateRunAsTheWebServersUser) {
  if (geteuid() != 0) GTEST_SKIP() << "the script changes users only when started as root";
  const passwd* web = getpwnam("www-data");
  ASSERT_NE(web, nullptr) << "no user www-data";
  const uid_t web_uid = web->pw_uid;
  const gid_t web_gid = web->pw_gid;
  ASSERT_TRUE(start({})) << output();

  // lighttpd is the last program the script records.
  std::vector<int> pids = recordedPids();
  ASSERT_FALSE(pids.empty());
  const int lighttpd = pids.back();
  EXPECT_EQ(test::readFile("/proc/" + std::to_string(lighttpd) + "/comm"), "lighttpd\n");
  EXPECT_EQ(statusField(lighttpd, "Uid:"), static_cast<int>(web_uid));

  struct stat spool;
  ASSERT_EQ(stat((run_dir_ + "/Quorvane/var/spool").c_str(), &spool), 0);
  EXPECT_EQ(spool.st_gid, web_gid);
  EXPECT_EQ(spool.st_mode & 07777, 02770u);

  // A slow request keeps its entryGate running long enough to be seen.
  std::string answer;
  std::thread client([&answer] { answer = postText(slowRequest(3)); });
  std::vector<int> gates;
  test::waitUntil(
      [&gates, lighttpd] {
        gates = childrenNamed(lighttpd, "entryGate");
        return !gates.empty();
      },
      20000, 20);
  EXPECT_FALSE(gates.empty()) << "no entryGate seen";
  for (int pid : gates) {
    int uid = statusField(pid, "Uid:");
    if (uid != -1) {
      EXPECT_EQ(uid, static_cast<int>(web_uid)) << "entryGate " << pid;
    }
  }
  client.join();
  EXPECT_TRUE(contains(answer, "Server.Timeout")) << answer;
  EXPECT_TRUE(contains(post(), "Hello, Quorvane!"));
}

// A run folder the web server's user cannot enter is named, with the fix.
TEST_F(StartScriptTest, ARunFolderClosedToTheWebServersUserIsRefusedWithTheFix) {
  if (geteuid() != 0) GTEST_SKIP() << "the script changes users only when started as root";
  ASSERT_EQ(chmod(run_dir_.c_str(), 0700), 0);
  EXPECT_FALSE(start({}));
  EXPECT_NE(script_.wait(30000), 0);
  EXPECT_TRUE(contains(output(), "error: the web server's user (www-data) cannot read " + run_dir_ +
                                     "/quorvane/etc/server.conf"))
      << output();
  EXPECT_TRUE(contains(output(), "chmod o+x")) << output();
  for (int pid : recordedPids()) EXPECT_NE(kill(pid, 0), 0) << "pid " << pid << " still runs";
}

// The README's shell block that holds `part`; "" when there is none.
std::string readmeBlock(const std::string& part) {
  const std::string readme = test::readFile(ServerRig::sourceDir() + "/README.md");
  const std::string open = "```sh\n";
  for (size_t at = readme.find(open); at != std::string::npos; at = readme.find(open, at)) {
    at += open.size();
    size_t end = readme.find("```", at);
    if (end == std::string::npos) break;
    std::string block = readme.substr(at, end - at);
    if (contains(block, part)) return block;
    at = end + 3;
  }
  return "";
}

// The README's Apache section as shown, beside the start script's
// lighttpd: the spool shared with www-data, Apache started in a session of
// its own from the checkout's folder, a request through it, and Apache
// stopped through its pid file.
TEST_F(StartScriptTest, ReadmeApacheRecipeBesideTheScript) {
  if (geteuid() != 0) GTEST_SKIP() << "Apache runs its CGI programs as www-data only as root";
  const std::string share = readmeBlock("chgrp www-data");
  const std::string start_apache = readmeBlock("setsid apache2");
  const std::string stop_apache = readmeBlock("apache2.pid");
  ASSERT_FALSE(share.empty() || start_apache.empty() || stop_apache.empty());
  ASSERT_TRUE(start({})) << output();

  // A checkout's folder: examples/, run/ and build/run/entrygate/entryGate
  // (a copy, which www-data may run wherever the build is).
  const std::string checkout = test::makeTempDir("qv_checkout_");
  ASSERT_FALSE(checkout.empty());
  struct Cleanup {
    std::string dir;
    int apache = -1;
    ~Cleanup() {
      if (apache > 0) kill(apache, SIGTERM);
      test::removeTree(dir);
    }
  } cleanup{checkout};
  ASSERT_EQ(chmod(checkout.c_str(), 0755), 0);
  ASSERT_EQ(symlink(run_dir_.c_str(), (checkout + "/run").c_str()), 0);
  ASSERT_EQ(
      symlink((ServerRig::sourceDir() + "/examples").c_str(), (checkout + "/examples").c_str()), 0);
  const std::string gate_dir = checkout + "/build/run/entrygate";
  ASSERT_EQ(test::runCommand({"install", "-D", "-m", "0755", ServerRig::findProgram("entryGate"),
                              gate_dir + "/entryGate"},
                             nullptr),
            0);
  const std::string in_checkout = "export PATH=/usr/sbin:/sbin:$PATH; cd " + checkout + " && ";

  std::string out;
  EXPECT_EQ(test::runCommand({"/bin/bash", "-c", in_checkout + share}, &out), 0) << out;
  test::ServerProcess apache;
  test::ServerProcess::Options options;
  options.output = run_dir_ + "/apache.out";
  ASSERT_TRUE(apache.start("/bin/bash", {"-c", in_checkout + start_apache}, options));
  const std::string pid_file = run_dir_ + "/http/apache2.pid";
  ASSERT_TRUE(
      test::waitUntil([&] { return std::atoi(test::readFile(pid_file).c_str()) > 0; }, 20000, 50))
      << test::readFile(run_dir_ + "/apache.out");
  cleanup.apache = std::atoi(test::readFile(pid_file).c_str());
  std::string answer;
  test::waitUntil(
      [&] {
        test::runCommand(
            {"curl", "-s", "--max-time", "20", "-H", "Content-Type: text/xml; charset=UTF-8",
             "--data-binary", "@" + ServerRig::sourceDir() + "/examples/config/echo-request.xml",
             "http://127.0.0.1:8081/cgi-bin/entryGate"},
            &answer);
        return contains(answer, "Hello, Quorvane!");
      },
      20000, 100);
  EXPECT_TRUE(contains(answer, "Hello, Quorvane!")) << answer;

  EXPECT_EQ(test::runCommand({"/bin/bash", "-c", in_checkout + stop_apache}, &out), 0) << out;
  EXPECT_TRUE(test::waitProcessGone(cleanup.apache, 10000)) << "Apache still runs";
  cleanup.apache = -1;
  // lighttpd beside it goes on serving.
  EXPECT_TRUE(contains(post(), "Hello, Quorvane!"));
}

TEST_F(StartScriptTest, AValueOtherThanTrueOrFalseIsRefusedWithHowToSayIt) {
  EXPECT_FALSE(start({"QUORVANE_ADD_SIGNATURE=yes"}));
  EXPECT_NE(script_.wait(30000), 0);
  EXPECT_TRUE(contains(output(), "QUORVANE_ADD_SIGNATURE must be true or false")) << output();
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
