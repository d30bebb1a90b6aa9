// The gate and the event count wake their waiters when raised from another thread.
#include "testsupport/events.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Pylonar::Tests {
namespace {

TEST(EventsTest, GateAndCountWakeTheirWaitersAndTimeOutWhenNothingCame) {
  Gate gate;
  EventCount count;
  EXPECT_FALSE(gate.WaitFor(20));
  EXPECT_FALSE(count.WaitFor(1, 20));
  std::thread t([&] {
    count.Add();
    count.Add(2);
    gate.Open();
  });
  EXPECT_TRUE(gate.WaitFor(20000));
  EXPECT_TRUE(count.WaitFor(3, 20000));
  t.join();
  EXPECT_EQ(count.Value(), 3);
  EXPECT_FALSE(count.WaitFor(4, 20));
}

// The condition reads state guarded by the raiser's own lock, which the raiser holds while it
// raises: the wait must check it with the count's lock released (or the two deadlock), and a
// raise that comes between a check and the wait must still wake it.
TEST(EventsTest, WaitUntilRechecksAtEachRaiseWithoutTheCountsLock) {
  std::mutex mu;
  std::vector<int> got;
  EventCount raised;
  std::thread t([&] {
    for (int i = 0; i < 200; ++i) {
      std::lock_guard lock(mu);
      got.push_back(i);
      raised.Add();
    }
  });
  std::atomic<int> checks{0};
  EXPECT_TRUE(raised.WaitUntil([&] {
    ++checks;
    std::lock_guard lock(mu);
    return got.size() == 200 && got.back() == 199;
  }));
  t.join();
  EXPECT_GE(checks.load(), 1);
  // Held at once: no wait; never held: false at the bound, checked once more at its end.
  EXPECT_TRUE(raised.WaitUntil([] { return true; }, 0));
  checks = 0;
  EXPECT_FALSE(raised.WaitUntil([&] { ++checks; return false; }, 30));
  EXPECT_EQ(checks.load(), 2);
}

}  // namespace
}  // namespace Pylonar::Tests
