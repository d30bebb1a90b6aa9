// The gate and the event count wake their waiters when raised from another thread, and the
// fake clock wakes those waiting for its timers.
#include "testsupport/events.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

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

// Another thread changes the timers one step at a time and takes the next step only once the
// wait has seen the last one, so every step must wake the wait by itself: a step that raised
// nothing leaves the wait asleep to its bound, where it fails.
TEST(EventsTest, FakeClockWakesTimerWaitsAtEachScheduleFireCancelAndMove) {
  FakeClock clock;
  std::unique_ptr<Sys::Timer> a, b, c;
  const std::vector<std::function<void()>> steps = {
      [&] { a = clock.Schedule(10, 0, [] {}); },
      [&] { a.reset(); },
      [&] { b = clock.Schedule(10, 0, [] {}); },
      [&] { clock.Advance(10); },
      [&] { c = clock.Schedule(5, 0, [] {}); },
      [&] { clock.Advance(2); },
  };
  const std::vector<std::function<bool()>> seen = {
      [&] { return clock.PendingTimers() == 1; },
      [&] { return clock.PendingTimers() == 0; },
      [&] { return clock.PendingTimers() == 1; },
      [&] { return clock.PendingTimers() == 0; },
      [&] { return clock.TimerDueIn(5); },
      [&] { return clock.TimerDueIn(3); },
  };
  std::vector<Gate> next(steps.size());
  std::thread worker([&] {
    for (size_t i = 0; i < steps.size(); ++i) {
      steps[i]();
      if (!next[i].WaitFor(30000)) return;
    }
  });
  size_t done = 0;
  EXPECT_TRUE(clock.WaitForTimers([&] {
    if (done < seen.size() && seen[done]()) next[done++].Open();
    return done == seen.size();
  }));
  for (auto& g : next) g.Open();
  worker.join();
  EXPECT_EQ(done, seen.size());
  EXPECT_TRUE(clock.WaitForTimers([&] { return clock.PendingTimers() == 1; }, 0));
  EXPECT_FALSE(clock.WaitForTimers([&] { return clock.PendingTimers() == 2; }, 20));
}

// The suite's scale only ever lengthens a limit: a setting below 1, or one that is not wholly a
// number, leaves the figures as written.
TEST(EventsTest, TheSuitesTimeScaleIsANumberOfAtLeastOne) {
  const struct {
    const char* text;
    double scale;
  } cases[] = {{nullptr, 1}, {"", 1},    {"1", 1},  {"3", 3},  {"2.5", 2.5},   {"1.01", 1.01},
               {"0.99", 1},  {"0", 1},   {"-4", 1}, {"3x", 1}, {"fast", 1},    {"nan", 1},
               {"1e9", 1},   {"1e1", 1}, {" 3", 1}, {"2.", 2}, {"1000", 1000}, {"1000.5", 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseTimeScale(c.text), c.scale) << (c.text ? c.text : "unset");
  EXPECT_EQ(Scaled(0), 0);
  EXPECT_GE(Scaled(1000), 1000);
}

// A wait that names no limit ends, in words, well before ctest ends its test: half the test
// program's own limit, and never longer than the longest default; the stacks of a test that
// still runs are printed before ctest's kill, on the scaled limit.
TEST(EventsTest, TheDefaultWaitEndsWellInsideTheTestsOwnLimit) {
  const struct {
    int64_t ownMs, waitMs;
  } waits[] = {{0, LongestWaitMs},       {120'000, 60'000},        {121'000, 60'500},
               {240'000, LongestWaitMs}, {420'000, LongestWaitMs}, {30'000, 15'000}};
  for (const auto& w : waits) EXPECT_EQ(DefaultWaitMs(w.ownMs), w.waitMs) << w.ownMs;
  const struct {
    int seconds;
    double scale;
    int64_t reportAfter;
  } limits[] = {{0, 1, 0}, {20, 1, 0}, {21, 1, 16}, {60, 1, 45}, {120, 1, 105}, {120, 2.5, 285}, {300, 1, 285}};
  for (const auto& l : limits) {
    const OwnLimit got = ReadOwnLimit(l.seconds, l.scale);
    EXPECT_EQ(got.seconds, l.seconds);
    EXPECT_EQ(got.reportAfter, l.reportAfter) << l.seconds << " s at " << l.scale;
  }
  // This program runs under ctest's limit (the test main was told it) or by hand (none).
  EXPECT_EQ(static_cast<int64_t>(WaitLimitMs), DefaultWaitMs(OwnLimitMs()));
}

}  // namespace
}  // namespace Pylonar::Tests
