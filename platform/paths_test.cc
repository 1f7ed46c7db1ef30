#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace Quorvane {
namespace platform {
namespace {

TEST(PathsTest, FixedRootsWhenUnset) {
  unsetenv("QUORVANE_ROOT");
  EXPECT_EQ("/quorvane/etc/", configRoot());
  EXPECT_EQ("/Quorvane/var/", varRoot());
  // A variable that is set but empty counts as unset.
  setenv("QUORVANE_ROOT", "", 1);
  EXPECT_EQ("/Quorvane/var/", varRoot());
}

TEST(PathsTest, RelocatedBelowQuorvaneRoot) {
  setenv("QUORVANE_ROOT", "/tmp/qv", 1);
  EXPECT_EQ("/tmp/qv/quorvane/etc/", configRoot());
  EXPECT_EQ("/tmp/qv/Quorvane/var/", varRoot());
  setenv("QUORVANE_ROOT", "/tmp/qv/", 1);  // a trailing slash adds no "//"
  EXPECT_EQ("/tmp/qv/Quorvane/var/", varRoot());
  unsetenv("QUORVANE_ROOT");
}

TEST(PathsTest, RelocationRootIsAbsolute) {
  unsetenv("QUORVANE_ROOT");
  EXPECT_EQ("", relocationRoot());
  setenv("QUORVANE_ROOT", "/", 1);  // relocates nothing
  EXPECT_EQ("", relocationRoot());
  setenv("QUORVANE_ROOT", "/tmp/qv//", 1);
  EXPECT_EQ("/tmp/qv", relocationRoot());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  setenv("QUORVANE_ROOT", "run/", 1);
  // The trailing slash goes and the current directory is put in front: from /work, "run/" gives
  // /work/run.
  EXPECT_EQ(std::string(cwd) + "/run", relocationRoot());
  unsetenv("QUORVANE_ROOT");
}

TEST(PathsTest, LogFileOfArgumentEndsInLog) {
  const struct {
    const char* argument;
    const char* file;
  } kCases[] = {
      {"/Quorvane/var/log/serialKeeper", "/Quorvane/var/log/serialKeeper.log"},
      {"/Quorvane/var/log/backlogKeeper_fwd", "/Quorvane/var/log/backlogKeeper_fwd.log"},
      {"/tmp/q/serialKeeper.log", "/tmp/q/serialKeeper.log"},  // already the file
      {"a.logs", "a.logs.log"},
      {"log", "log.log"},
      {".log", ".log"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.file, logFileOfArgument(c.argument)) << c.argument;
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
