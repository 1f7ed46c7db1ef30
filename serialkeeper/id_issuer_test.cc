/*
 * Checks on real files that counter numbers don't repeat and that an issuer refuses busy or
 * damaged state. The fixture gives each test a scratch root with dir_ below it; a restart is
 * played by destroying one IdIssuer, which frees its lock, and opening another on the same
 * directory. Some tests read or overwrite the counter file directly, so they depend on its name
 * and text form.
 */
#include "serialkeeper/id_issuer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "serialkeeper/testing/id_form.h"
#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace platform {
namespace {

using test::hasIdForm;

class IdIssuerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::makeTempDir("id_issuer_test.");
    ASSERT_FALSE(root_.empty());
    // Two missing levels, so open has to create parent directories too.
    dir_ = root_ + "/state/deeper/";
  }
  void TearDown() override {
    test::removeTree(root_);
    ASSERT_FALSE(test::fileExists(root_));
  }
  std::string counterText() { return test::readFile(dir_ + "counter"); }
  std::string root_;
  std::string dir_;
};

TEST_F(IdIssuerTest, IdsAreUniqueAcrossBlocksAndReopens) {
  std::set<std::string> ids;
  std::set<std::string> counters;
  for (int round = 0; round < 3; ++round) {
    IdIssuer issuer(dir_);
    std::string error;
    ASSERT_TRUE(issuer.open(&error)) << error;
    // Ten ids past a block force a second reservation: round 0 uses 0 to 1033 and leaves 2048 in
    // the file, where round 1 starts.
    for (uint64_t i = 0; i < IdIssuer::kBlock + 10; ++i) {
      std::string id;
      ASSERT_TRUE(issuer.next(&id, &error)) << error;
      ASSERT_TRUE(hasIdForm(id)) << id;
      EXPECT_TRUE(ids.insert(id).second) << id;
      // Checked apart from the whole id, whose random half would hide a repeated counter.
      EXPECT_TRUE(counters.insert(id.substr(0, 16)).second) << id;
    }
  }
  // Each open reserved a fresh block: no counter was handed out twice.
  EXPECT_EQ(3 * (IdIssuer::kBlock + 10), counters.size());
}

TEST_F(IdIssuerTest, SecondIssuerOnOneStateIsRefused) {
  IdIssuer first(dir_);
  std::string error;
  ASSERT_TRUE(first.open(&error));
  // Both issuers are in one process, so the lock has to conflict between two descriptors, not only
  // between processes.
  IdIssuer second(dir_);
  EXPECT_FALSE(second.open(&error));
  EXPECT_NE(std::string::npos, error.find("in use"));
}

TEST_F(IdIssuerTest, DamagedCounterIsNotReset) {
  {
    IdIssuer issuer(dir_);
    std::string error;
    ASSERT_TRUE(issuer.open(&error));
  }
  EXPECT_EQ(std::to_string(IdIssuer::kBlock) + "\n", counterText());
  // strtoull reads 12 and stops at the x; the leading digits alone must not pass.
  std::ofstream(dir_ + "counter") << "12x\n";
  IdIssuer issuer(dir_);
  std::string error;
  EXPECT_FALSE(issuer.open(&error));
  EXPECT_NE(std::string::npos, error.find("damaged"));
}

// An issuer whose open failed must not issue: a second one on held state
// would hand out the first one's counters again, one over a damaged counter
// would restart from 0.
TEST_F(IdIssuerTest, AnIssuerThatFailedToOpenIssuesNothing) {
  struct Case {
    const char* name;
    bool held;            // another issuer holds the state
    const char* counter;  // what the counter file holds ("" for the first open's)
  };
  const Case cases[] = {
      {"held by another", true, ""},
      {"damaged counter", false, "12x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      IdIssuer issuer(dir_);
      std::string error;
      ASSERT_TRUE(issuer.open(&error)) << error;
    }
    if (*c.counter != '\0') std::ofstream(dir_ + "counter") << c.counter;
    IdIssuer holder(dir_);
    std::string error;
    if (c.held) {
      ASSERT_TRUE(holder.open(&error)) << error;
    }
    // Read after holder's open, which in the first case moves the file from 1024 to 2048; the
    // refused issuer must leave it so.
    const std::string held = counterText();

    IdIssuer issuer(dir_);
    EXPECT_FALSE(issuer.open(&error));
    std::string id;
    EXPECT_FALSE(issuer.next(&id, &error));
    EXPECT_EQ("not open", error);
    EXPECT_EQ(held, counterText());
    test::removeTree(root_ + "/state");
  }
}

TEST_F(IdIssuerTest, UnwritableStateFailsToOpen) {
  // /proc takes no new directories, even from root, so open fails at its first step.
  IdIssuer issuer("/proc/no-such-place/");
  std::string error;
  EXPECT_FALSE(issuer.open(&error));
  EXPECT_FALSE(error.empty());
  std::string id;
  EXPECT_FALSE(issuer.next(&id, &error));
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
