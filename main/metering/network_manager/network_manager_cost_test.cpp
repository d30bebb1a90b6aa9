// The network manager's `Metered` answer through a stand-in of the manager on a private
// system bus.
#include "main/metering/network_manager/network_manager_cost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testsupport/events.h"
#include "testsupport/network_manager_mock.h"

namespace Pylonar::Metering {
namespace {
using M = NetworkManagerCost;

struct WithManager : ::testing::Test {
  void SetUp() override {
    if (auto why = nm.StartBus(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = nm.StartManager(M::MeteredNo); !why.empty()) GTEST_SKIP() << why;
  }
  Tests::NetworkManagerMock nm;
  NetworkManagerCost source;
};

TEST_F(WithManager, EachValueOfMeteredGivesItsCost) {
  const struct {
    uint32_t metered, cost;
  } table[] = {
      {M::MeteredUnknown, Cost::Unknown},       {M::MeteredYes, Cost::Variable},
      {M::MeteredNo, Cost::Unrestricted},       {M::MeteredGuessYes, Cost::Variable},
      {M::MeteredGuessNo, Cost::Unrestricted},  {5, Cost::Unknown},
  };
  for (const auto& row : table) {
    ASSERT_TRUE(nm.SetMetered(row.metered));
    uint32_t cost = 0xFFFF;
    ASSERT_TRUE(source.Query(cost)) << row.metered;
    EXPECT_EQ(cost, row.cost) << row.metered;
  }
}

// A change of `Metered` reaches every subscriber, on the source's thread.
TEST_F(WithManager, AChangeOfMeteredRaisesTheSubscriptionOnTheSourcesThread) {
  Tests::EventCount first, second;
  std::atomic<bool> elsewhere{false};
  const auto test = std::this_thread::get_id();
  source.Subscribe([&] {
    elsewhere = std::this_thread::get_id() != test;
    first.Add();
  });
  source.Subscribe([&] { second.Add(); });
  ASSERT_TRUE(nm.SetMetered(M::MeteredYes));
  ASSERT_TRUE(first.WaitFor(1));
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_TRUE(elsewhere);
  uint32_t cost = 0;
  ASSERT_TRUE(source.Query(cost));
  EXPECT_EQ(cost, Cost::Variable);
  ASSERT_TRUE(nm.SetMetered(M::MeteredGuessNo));
  ASSERT_TRUE(first.WaitFor(2));
  ASSERT_TRUE(source.Query(cost));
  EXPECT_EQ(cost, Cost::Unrestricted);
}

// The manager leaving the bus is a change: it cannot be asked then, until it is back.
TEST_F(WithManager, TheManagerLeavingAndComingBackRaisesTheSubscription) {
  Tests::EventCount changes;
  source.Subscribe([&] { changes.Add(); });
  nm.StopManager();
  ASSERT_TRUE(changes.WaitFor(1));
  uint32_t cost = 0;
  EXPECT_FALSE(source.Query(cost));
  ASSERT_EQ(nm.StartManager(M::MeteredYes), "");
  ASSERT_TRUE(changes.WaitFor(2)) << "the manager taking its name again";
  ASSERT_TRUE(source.Query(cost));
  EXPECT_EQ(cost, Cost::Variable);
}

TEST(NetworkManagerCost, WithoutTheManagerOrWithoutABusItCannotBeAsked) {
  uint32_t cost = 0;
  {
    Tests::NetworkManagerMock nm;
    if (auto why = nm.StartBus(); !why.empty()) GTEST_SKIP() << why;
    NetworkManagerCost source;
    EXPECT_FALSE(source.Query(cost));
    source.Subscribe([] {});  // watches for the manager to come; ends with the source
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  NetworkManagerCost source;
  EXPECT_FALSE(source.Query(cost));
  source.Subscribe([] {});
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace Pylonar::Metering
