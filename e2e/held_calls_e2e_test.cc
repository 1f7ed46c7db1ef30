// Held calls past the usual descriptor limit: every server process starts
// with a soft limit of 1,024 (the common default), as a shell would give
// it, and 300 calls held at once by a slow service all get their answers.

#include <sys/resource.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_rig.h"
#include "e2e/shared_rig_test.h"
#include "e2e/test_envelopes.h"
#include "gtest/gtest.h"

namespace Quorvane {
namespace e2e {
namespace {

const rlim_t kSoftLimit = 1024;
const int kHeldCalls = 300;
const int kHoldSeconds = 3;

class HeldCallsTest : public SharedRigTest {
 protected:
  static void SetUpTestSuite() {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    const struct rlimit saved = limit;
    if (limit.rlim_cur > kSoftLimit) limit.rlim_cur = kSoftLimit;
    setrlimit(RLIMIT_NOFILE, &limit);  // inherited by every server process
    startRig(ServerRig::Options());
    setrlimit(RLIMIT_NOFILE, &saved);
    hard_limit_ = saved.rlim_max;
  }

  static rlim_t hard_limit_;
};

rlim_t HeldCallsTest::hard_limit_ = 0;

TEST_F(HeldCallsTest, ThreeHundredHeldCallsAllAnswer) {
  if (hard_limit_ != RLIM_INFINITY && hard_limit_ < 4 * kSoftLimit) {
    GTEST_SKIP() << "hard descriptor limit " << hard_limit_;
  }
  std::vector<std::string> bodies(kHeldCalls);
  std::vector<std::thread> clients;
  for (int i = 0; i < kHeldCalls; ++i) {
    clients.emplace_back([&bodies, i] {
      bodies[i] = rig_->post(heldRequest(kHoldSeconds, "held " + std::to_string(i))).body;
    });
  }
  for (std::thread& t : clients) t.join();
  int answered = 0, shown = 0;
  for (int i = 0; i < kHeldCalls; ++i) {
    if (bodies[i].find("held " + std::to_string(i) + "<") != std::string::npos) {
      ++answered;
    } else if (shown++ < 3) {
      ADD_FAILURE() << "call " << i << ": " << bodies[i].substr(0, 600);
    }
  }
  EXPECT_EQ(kHeldCalls, answered);
}

}  // namespace
}  // namespace e2e
}  // namespace Quorvane
