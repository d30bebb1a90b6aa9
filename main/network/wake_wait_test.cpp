// Wake wait on the fake clock: the recent-wake window and the polling wait.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "main/base/platform_hooks.h"
#include "main/network/reachability.h"
#include "main/network/wake_wait.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Network {
namespace {

TEST(WakeWait, RecentWindow) {
  Tests::ScopedFakeClock clock;
  EXPECT_FALSE(WakeWait::Recent("a"));
  WakeWait::Mark("a");
  clock->Advance(29999);
  EXPECT_TRUE(WakeWait::Recent("a"));
  clock->Advance(1);
  EXPECT_FALSE(WakeWait::Recent("a"));
  WakeWait::Mark("a");
  clock->Advance(20000);
  EXPECT_TRUE(WakeWait::Recent("a"));
  EXPECT_FALSE(WakeWait::Recent("b"));
}

class AwaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Base::Platform::SetLog([this](std::string_view l) {
      std::lock_guard lock(mu_);
      log_.emplace_back(l);
    });
    host_.Id = "h";
    host_.Name = "Office PC";
    host_.Protocol = Hosts::Protocol::SSH;
    host_.Address = "198.51.100.10";
    host_.Port = 22;
  }
  void TearDown() override {
    Base::Platform::SetLog(nullptr);
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  Tests::ScopedFakeClock clock_;
  Hosts::Host host_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(AwaitTest, StopAlreadyTrueEndsAtOnceWithoutACheck) {
  std::atomic<int> checks{0};
  Reachability::Neighbours n;
  n.probe = [&](const std::string&, int32_t) { return ++checks, true; };
  WakeWait::AwaitUp(host_, [] { return true; }, n).get();
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(Log().empty());
}

TEST_F(AwaitTest, HostThatNeverWakesIsPolledEvery3SecondsFor120) {
  std::vector<int64_t> at;
  int64_t start = clock_->TickMs();
  Reachability::Neighbours n;
  n.probe = [&](const std::string&, int32_t) {
    at.push_back(clock_->TickMs() - start);
    return false;
  };
  WakeWait::AwaitUp(host_, [] { return false; }, n).get();
  ASSERT_EQ(at.size(), 40u);
  EXPECT_EQ(at.front(), 0);
  EXPECT_EQ(at.back(), 117000);
  EXPECT_EQ(clock_->TickMs() - start, 120000);
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Office PC"), std::string::npos);
  EXPECT_NE(log[0].find("120"), std::string::npos);
}

TEST_F(AwaitTest, HostThatWakesEndsTheWaitWithTheSecondsWaited) {
  int calls = 0;
  Reachability::Neighbours n;
  n.probe = [&](const std::string&, int32_t) { return ++calls == 4; };
  WakeWait::AwaitUp(host_, [] { return false; }, n).get();
  EXPECT_EQ(calls, 4);
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("after 9 s"), std::string::npos) << log[0];
}

}  // namespace
}  // namespace Pylonar::Network
