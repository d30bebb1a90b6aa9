// The network manager's `Metered` answer through a stand-in of the manager on a private
// system bus.
#include "main/metering/network_manager/network_manager_cost.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "testsupport/events.h"
#include "testsupport/helpers.h"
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

// Another program on the bus sends the signals the watch listens for straight to every
// connection, where no match of the bus filters them: neither a change of the manager's
// properties nor the manager's name changing hands counts from it. The manager's own change
// that follows (the near miss) reaches the subscriber, once.
TEST_F(WithManager, SignalsForgedByAnotherProgramRaiseNothing) {
  std::mutex m;
  std::vector<uint32_t> seen;  // the cost each call of the subscriber found
  Tests::EventCount calls;
  source.Subscribe([&] {
    uint32_t cost = 0xFFFF;
    source.Query(cost);
    {
      std::lock_guard l(m);
      seen.push_back(cost);
    }
    calls.Add();
  });
  sd_bus* forger = nullptr;
  ASSERT_GE(::sd_bus_open_system(&forger), 0);
  const char* self = nullptr;
  ASSERT_GE(::sd_bus_get_unique_name(forger, &self), 0);
  std::vector<std::string> targets;
  {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};
    ASSERT_GE(::sd_bus_call_method(forger, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", &error,
                                   &reply, ""),
              0);
    char** names = nullptr;
    ASSERT_GE(::sd_bus_message_read_strv(reply, &names), 0);
    for (char** n = names; n && *n; ++n) {
      if (**n == ':' && std::string(*n) != self) targets.push_back(*n);
      free(*n);
    }
    free(names);
    ::sd_bus_message_unref(reply);
    ::sd_bus_error_free(&error);
  }
  ASSERT_FALSE(targets.empty());
  for (const auto& to : targets) {
    for (int i = 0; i < 20; ++i) {
      sd_bus_message* changed = nullptr;
      ASSERT_GE(::sd_bus_message_new_signal(forger, &changed, Tests::NetworkManagerMock::Path, "org.freedesktop.DBus.Properties",
                                            "PropertiesChanged"),
                0);
      ASSERT_GE(::sd_bus_message_set_destination(changed, to.c_str()), 0);
      ASSERT_GE(::sd_bus_message_append(changed, "sa{sv}as", Tests::NetworkManagerMock::Name, 1, "Metered", "u", M::MeteredYes, 0), 0);
      ASSERT_GE(::sd_bus_send(forger, changed, nullptr), 0);
      ::sd_bus_message_unref(changed);
      sd_bus_message* owner = nullptr;
      ASSERT_GE(::sd_bus_message_new_signal(forger, &owner, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"), 0);
      ASSERT_GE(::sd_bus_message_set_destination(owner, to.c_str()), 0);
      ASSERT_GE(::sd_bus_message_append(owner, "sss", Tests::NetworkManagerMock::Name, ":1.999", ""), 0);
      ASSERT_GE(::sd_bus_send(forger, owner, nullptr), 0);
      ::sd_bus_message_unref(owner);
    }
  }
  ASSERT_GE(::sd_bus_flush(forger), 0);
  ::sd_bus_flush_close_unref(forger);
  ASSERT_TRUE(nm.SetMetered(M::MeteredYes));
  ASSERT_TRUE(calls.WaitFor(1));
  ASSERT_TRUE(Tests::WaitUntil([&] {
    std::lock_guard l(m);
    return !seen.empty() && seen.back() == Cost::Variable;
  }));
  std::lock_guard l(m);
  EXPECT_EQ(seen, std::vector<uint32_t>{Cost::Variable}) << "the forged signals raised the subscriber";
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
