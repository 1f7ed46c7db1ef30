#include "platform/paths.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace Quorvane {
namespace platform {
namespace {

TEST(PathsTest, FixedRootsWhenUnset) {
  unsetenv("QUORVANE_ROOT");
  EXPECT_EQ("/quorvane/etc/", configRoot());
  EXPECT_EQ("/Quorvane/var/", varRoot());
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

}  // namespace
}  // namespace platform
}  // namespace Quorvane
