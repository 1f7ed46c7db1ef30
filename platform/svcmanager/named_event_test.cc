#include "platform/svcmanager/named_event.h"

#include <thread>

#include "gtest/gtest.h"

namespace Quorvane {
namespace platform {
namespace {

TEST(NamedEventTest, SignalBeforeWaitIsKeptAcrossHandles) {
  {
    NamedEvent setter("EventKept");
    setter.set();
  }  // the last handle is gone; the signal is not
  NamedEvent waiter("EventKept");
  EXPECT_TRUE(waiter.waitFor(1000));
  EXPECT_FALSE(waiter.waitFor(20));  // auto-reset: one wait took it
}

TEST(NamedEventTest, WakesAWaiterOfTheSameNameOnly) {
  NamedEvent other("EventOther");
  std::thread t([] { NamedEvent("EventWake").set(); });
  NamedEvent("EventWake").wait();
  t.join();
  EXPECT_FALSE(other.waitFor(20));
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
