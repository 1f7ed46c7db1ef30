#ifndef QUORVANE_E2E_SHARED_RIG_TEST_H_
#define QUORVANE_E2E_SHARED_RIG_TEST_H_

#include <gtest/gtest.h>

#include <string>

#include "e2e/server_rig.h"

namespace Quorvane {
namespace e2e {

// A base for a test suite whose tests share one started server: the suite's
// SetUpTestSuite calls startRig with its options, the rig stops after the
// suite's last test, and every test fails at once, with the rig's error,
// when it did not start. A suite that adds to SetUp calls SharedRigTest::SetUp
// first and returns on a fatal failure. One suite at a time uses the rig (a
// test binary runs its suites one after another); not thread-safe.
class SharedRigTest : public ::testing::Test {
 protected:
  static void startRig(const ServerRig::Options& options) {
    rig_ = new ServerRig();
    started_ = rig_->start(options);
    start_error_ = started_ ? std::string() : rig_->error();
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started_) << start_error_; }

  inline static ServerRig* rig_ = nullptr;

 private:
  inline static bool started_ = false;
  inline static std::string start_error_;
};

}  // namespace e2e
}  // namespace Quorvane

#endif  // QUORVANE_E2E_SHARED_RIG_TEST_H_
