/*
 * Checks ServiceRegistry against a real directory tree, comparing the files it leaves on disk, and
 * the errno of its refusals, with exact expected values. Each test gets a fresh temporary root,
 * which tear-down removes. The registry directory itself is not made beforehand, so a test has to
 * call open() before it can create a record. Listing the directory afterwards shows that neither
 * refused nor completed installs leave a temporary file behind.
 */
#include "platform/svcmanager/service_registry.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace platform {
namespace {

using Quorvane::test::readFile;

class ServiceRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Quorvane::test::makeTempDir("svcreg");
    ASSERT_FALSE(root_.empty());
    // Neither a nor b exists yet, so open() must create the whole chain, and a test can tell from
    // root_ + "/a" whether anything was created.
    dir_ = root_ + "/a/b/services/";
  }
  void TearDown() override {
    Quorvane::test::removeTree(root_);
    ASSERT_FALSE(Quorvane::test::fileExists(root_));
  }
  // A missing directory gives the same empty list as an empty one. Names come in readdir order,
  // which is unspecified, so compare the whole list only when at most one entry is expected.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    return out;
  }
  std::string root_, dir_;
};

TEST_F(ServiceRegistryTest, InstallThenRemove) {
  ServiceRegistry reg(dir_);
  ASSERT_TRUE(reg.open());
  ServiceConfig cfg{"QuorvaneFrontHub", "QuorvaneFrontHub", "/opt/q/bin/svcLauncher_frontHub", {}};
  EXPECT_FALSE(reg.openService(cfg.name));
  ASSERT_TRUE(reg.createService(cfg));
  EXPECT_EQ(reg.recordPath(cfg.name), dir_ + "QuorvaneFrontHub.service");
  EXPECT_EQ(readFile(reg.recordPath(cfg.name)),
            "[Unit]\nDescription=QuorvaneFrontHub\n\n[Service]\nType=simple\n"
            "ExecStart=\"/opt/q/bin/svcLauncher_frontHub\"\nKillMode=mixed\n"
            "LimitNOFILE=65536\nRestart=no\n");
  // A second install of the same name fails and leaves the first intact.
  ServiceConfig other = cfg;
  other.binaryPath = "/elsewhere";
  EXPECT_FALSE(reg.createService(other));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_NE(readFile(reg.recordPath(cfg.name)).find("svcLauncher_frontHub"), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"QuorvaneFrontHub.service"});  // no temp left

  EXPECT_TRUE(reg.openService(cfg.name));
  EXPECT_TRUE(reg.deleteService(cfg.name));
  EXPECT_FALSE(reg.openService(cfg.name));
  EXPECT_FALSE(reg.deleteService(cfg.name));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(entries().empty());
}

TEST_F(ServiceRegistryTest, OpenFailsWhenDirectoryIsAFile) {
  ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/a/b").c_str(), 0755), 0);
  std::ofstream(root_ + "/a/b/services") << "x";
  ServiceRegistry reg(dir_);
  EXPECT_FALSE(reg.open());
  // Accepting a missing directory forgives ENOENT alone; here stat() succeeds on a regular file,
  // so the directory check still refuses it.
  EXPECT_FALSE(reg.openForRemoval());
}

TEST_F(ServiceRegistryTest, RemovalLeavesAMissingDirectoryMissing) {
  ServiceRegistry reg(dir_);
  ASSERT_TRUE(reg.openForRemoval());
  EXPECT_FALSE(reg.openService("QuorvaneFrontHub"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(Quorvane::test::fileExists(root_ + "/a"));
}

TEST_F(ServiceRegistryTest, RefusesWhatTheRecordCannotHold) {
  ServiceRegistry reg(dir_);
  ASSERT_TRUE(reg.open());
  // Each row breaks one field and keeps the others valid, so a refusal points at that field's
  // check. In the UTF-8 rows, 0xff fits no lead byte pattern, 0xc3 needs one more byte and has
  // none, and 0xe2 needs two but only 0x82 follows.
  const std::vector<ServiceConfig> bad = {
      {"", "x", "/bin/x", {}},
      {"../escape", "x", "/bin/x", {}},
      {"a/b", "x", "/bin/x", {}},
      {".hidden", "x", "/bin/x", {}},
      {"ok", "x", "relative/path", {}},
      {"ok", "x", "/bin/x\nExecStartPre=/bin/evil", {}},
      {"ok", "line\nbreak", "/bin/x", {}},
      // systemd takes no quote, apostrophe or backslash in a program path,
      // however quoted, and only UTF-8.
      {"ok", "x", "/o/a\"b", {}},
      {"ok", "x", "/o/a\\b", {}},
      {"ok", "x", "/o/a'b", {}},
      {"ok", "x", "/o/\xff", {}},
      {"ok", "x", "/o/\xc3", {}},
      {"ok", "x", "/bin/x", {"NOVALUE"}},
      {"ok", "x", "/bin/x", {"=v"}},
      {"ok", "x", "/bin/x", {"1X=v"}},
      {"ok", "x", "/bin/x", {"A-B=v"}},
      {"ok", "x", "/bin/x", {"A=v\nExecStartPre=/bin/evil"}},
      {"ok", "x", "/bin/x", {"A=\xe2\x82"}},
  };
  for (const ServiceConfig& cfg : bad) {
    SCOPED_TRACE(cfg.name + " " + cfg.displayName + " " + cfg.binaryPath);
    EXPECT_FALSE(reg.createService(cfg));
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_FALSE(reg.openService("../a"));
  EXPECT_FALSE(reg.deleteService("../a"));
  // Validation comes before the temporary file is created, so a refused record touches nothing on
  // disk.
  EXPECT_TRUE(entries().empty());
}

TEST_F(ServiceRegistryTest, QuotesPathAndEnvironmentForTheUnitFile) {
  // Quotes and backslashes gain a backslash and each percent sign is doubled, so 50% becomes 50%%,
  // while $ passes unchanged. The bytes 0xc3 0xa9 decode to (3 << 6) | 0x29 = 0xe9, above the
  // two-byte minimum of 0x80, so the path is valid.
  ServiceConfig cfg{"S", "S", "/o d/a%d/\xc3\xa9", {"QUORVANE_ROOT=/r \"q\" \\ 50%", "B=$x"}};
  EXPECT_EQ(ServiceRegistry::unitText(cfg),
            "[Unit]\nDescription=S\n\n[Service]\nType=simple\n"
            "Environment=\"QUORVANE_ROOT=/r \\\"q\\\" \\\\ 50%%\"\n"
            "Environment=\"B=$x\"\n"
            "ExecStart=\"/o d/a%%d/\xc3\xa9\"\nKillMode=mixed\nLimitNOFILE=65536\nRestart=no\n");
  ServiceRegistry reg(dir_);
  ASSERT_TRUE(reg.open());
  EXPECT_TRUE(reg.createService(cfg));
}

TEST_F(ServiceRegistryTest, TemporaryFileIsNeverSomebodyElses) {
  ServiceRegistry reg(dir_);
  ASSERT_TRUE(reg.open());
  // A file where a name made from our pid would have put the temporary.
  const std::string planted = dir_ + ".S.service." + std::to_string(getpid());
  std::ofstream(planted) << "mine";
  ASSERT_TRUE(reg.createService({"S", "S", "/bin/x", {}}));
  EXPECT_EQ(readFile(planted), "mine");
  EXPECT_NE(readFile(reg.recordPath("S")).find("ExecStart=\"/bin/x\""), std::string::npos);
  EXPECT_EQ(entries().size(), 2u);  // the record and the planted file, no temporary
}

TEST_F(ServiceRegistryTest, DefaultDirectoryIsUnderTheVarRoot) {
  // The environment is shared by the whole process, so the variable is unset again below;
  // EXPECT_EQ lets the test reach that line even when the comparison fails.
  setenv("QUORVANE_ROOT", root_.c_str(), 1);
  EXPECT_EQ(ServiceRegistry::defaultDirectory(), root_ + "/Quorvane/var/services/");
  unsetenv("QUORVANE_ROOT");
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
