#include <atomic>
#include <cstdint>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/cancel.h"
#include "testsupport/fake_clock.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {
namespace {

using Sys::CancelSource;

// Calls a source off as the test's scope ends, before the waits' futures go, so that a check
// that fails leaves no wait that the future would wait for.
struct CallOff {
  const CancelSource& source;
  ~CallOff() { source.Cancel(); }
};

// The wait on the process clock ends at its time and not a millisecond before it.
TEST(CancelSource, WaitEndsWhenTheProcessClockReachesItsTime) {
  ScopedFakeClock clock;
  CancelSource cancel;
  auto waited = std::async(std::launch::async, [&] { return cancel.Wait(500); });
  const CallOff off{cancel};
  ASSERT_TRUE(clock->WaitForTimers([&] { return clock->TimerDueIn(500); })) << "the wait scheduled no timer of 500 ms";
  clock->Advance(499);
  EXPECT_TRUE(clock->TimerDueIn(1)) << "the wait's timer fired early";
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the wait ended early";
  clock->Advance(1);
  ASSERT_EQ(waited.wait_for(ScaledLimit(WaitLimitMs)), std::future_status::ready) << "the wait did not end at its time";
  EXPECT_TRUE(waited.get());
  EXPECT_FALSE(cancel.IsCancelled());
}

// Cancelling any copy ends both waits at once, false, and leaves no timer behind.
TEST(CancelSource, CancellingACopyWakesEveryWait) {
  ScopedFakeClock clock;
  CancelSource cancel;
  const CancelSource copy = cancel;
  auto onClock = std::async(std::launch::async, [&] { return cancel.Wait(60'000); });
  auto onRealTime = std::async(std::launch::async, [&] { return cancel.WaitReal(3'600'000); });
  const CallOff off{cancel};
  ASSERT_TRUE(clock->WaitForTimers([&] { return clock->TimerDueIn(60'000); })) << "the wait scheduled no timer";
  copy.Cancel();
  ASSERT_EQ(onClock.wait_for(ScaledLimit(WaitLimitMs)), std::future_status::ready) << "the clock's wait was not woken";
  ASSERT_EQ(onRealTime.wait_for(ScaledLimit(WaitLimitMs)), std::future_status::ready) << "the real wait was not woken";
  EXPECT_FALSE(onClock.get());
  EXPECT_FALSE(onRealTime.get());
  EXPECT_TRUE(cancel.IsCancelled());
  EXPECT_TRUE(cancel.Token()());
  EXPECT_TRUE(clock->WaitForTimers([&] { return clock->PendingTimers() == 0; })) << "the wait's timer stayed";
  // Once cancelled, a wait does not begin.
  EXPECT_FALSE(cancel.Wait(1));
  EXPECT_FALSE(cancel.WaitReal(3'600'000));
}

// The real-time wait runs on without the test's clock moving.
TEST(CancelSource, RealWaitIgnoresTheProcessClock) {
  ScopedFakeClock clock;
  CancelSource cancel;
  EXPECT_TRUE(cancel.WaitReal(1));
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

// A child follows its parent, in the source and in its token; the parent does not follow it.
TEST(CancelSource, ChildFollowsItsParent) {
  CancelSource parent;
  CancelSource child(parent.Token());
  const auto token = child.Token();
  EXPECT_FALSE(child.IsCancelled());
  EXPECT_FALSE(token());
  parent.Cancel();
  EXPECT_TRUE(child.IsCancelled());
  EXPECT_TRUE(token());
  EXPECT_FALSE(child.Wait(60'000)) << "a wait began under a cancelled parent";

  CancelSource other;
  CancelSource otherChild(other.Token());
  otherChild.Cancel();
  EXPECT_TRUE(otherChild.IsCancelled());
  EXPECT_FALSE(other.IsCancelled());
}

TEST(OperationCancelled, SaysWhatWasCancelled) {
  EXPECT_EQ(std::string(Sys::OperationCancelled().what()), "The operation was cancelled.");
  EXPECT_EQ(std::string(Sys::OperationCancelled("the read was cancelled").what()), "the read was cancelled");
}

}  // namespace
}  // namespace Pylonar::Tests
