// The network manager's `Metered` answer through a stand-in of the manager on a private
// system bus.
#include "main/metering/network_manager/network_manager_cost.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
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

// A change of `Metered` reaches every subscriber, on the source's thread. What the subscribers
// touch lives as long as the source: a call may still come after the body has ended.
TEST_F(WithManager, AChangeOfMeteredRaisesTheSubscriptionOnTheSourcesThread) {
  auto firstCalls = std::make_shared<Tests::EventCount>(), secondCalls = std::make_shared<Tests::EventCount>();
  auto& first = *firstCalls;
  auto& second = *secondCalls;
  auto elsewhere = std::make_shared<std::atomic<bool>>(false);
  const auto test = std::this_thread::get_id();
  source.Subscribe([firstCalls, elsewhere, test] {
    *elsewhere = std::this_thread::get_id() != test;
    firstCalls->Add();
  });
  source.Subscribe([secondCalls] { secondCalls->Add(); });
  ASSERT_TRUE(nm.SetMetered(M::MeteredYes));
  ASSERT_TRUE(first.WaitFor(1));
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_TRUE(*elsewhere);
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
  auto calls = std::make_shared<Tests::EventCount>();
  auto& changes = *calls;
  source.Subscribe([calls] { calls->Add(); });
  nm.StopManager();
  ASSERT_TRUE(changes.WaitFor(1));
  uint32_t cost = 0;
  EXPECT_FALSE(source.Query(cost));
  ASSERT_EQ(nm.StartManager(M::MeteredYes), "");
  ASSERT_TRUE(changes.WaitFor(2)) << "the manager taking its name again";
  ASSERT_TRUE(source.Query(cost));
  EXPECT_EQ(cost, Cost::Variable);
}

// A subscriber that records the cost it finds at each call and holds the watch's thread in its
// first call until the test lets it go, so that what comes meanwhile waits on the watch's
// connection and is handled together, whatever the load of the machine. What it records lives
// as long as the watch may call it, and a test that ends early lets the thread go.
struct HeldSubscriber {
  struct State {
    std::mutex m;
    std::vector<uint32_t> seen;  // the cost each call found
    Tests::EventCount calls;
    std::promise<void> go;
    std::shared_future<void> let = go.get_future().share();
    bool released = false;
  };
  explicit HeldSubscriber(NetworkManagerCost& source) : state(std::make_shared<State>()), calls(state->calls) {
    source.Subscribe([s = state, &source] {
      uint32_t cost = 0xFFFF;
      source.Query(cost);
      bool first = false;
      {
        std::lock_guard l(s->m);
        s->seen.push_back(cost);
        first = s->seen.size() == 1;
      }
      s->calls.Add();
      if (first) s->let.wait();
    });
  }
  ~HeldSubscriber() { Go(); }
  void Go() {
    std::lock_guard l(state->m);
    if (state->released) return;
    state->released = true;
    state->go.set_value();
  }
  std::vector<uint32_t> Seen() {
    std::lock_guard l(state->m);
    return state->seen;
  }
  std::shared_ptr<State> state;
  Tests::EventCount& calls;
};

// A connection of the test's own on the stand-in's bus.
struct BusOfOwn {
  BusOfOwn() { EXPECT_GE(::sd_bus_open_system(&bus), 0); }
  ~BusOfOwn() { ::sd_bus_flush_close_unref(bus); }
  // The unique names of the bus's other connections.
  std::vector<std::string> Others() {
    const char* self = nullptr;
    ::sd_bus_get_unique_name(bus, &self);
    std::vector<std::string> out;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};
    if (::sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", &error, &reply, "") >= 0) {
      char** names = nullptr;
      if (::sd_bus_message_read_strv(reply, &names) >= 0)
        for (char** n = names; n && *n; ++n) {
          if (**n == ':' && std::string(*n) != self) out.push_back(*n);
          free(*n);
        }
      free(names);
    }
    ::sd_bus_message_unref(reply);
    ::sd_bus_error_free(&error);
    return out;
  }
  // Asks the connection `to` for a ping's answer: every connection answers it once it has
  // handled what this connection sent it before.
  bool Ping(const std::string& to) {
    sd_bus_error error{};
    const int r = ::sd_bus_call_method(bus, to.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "");
    ::sd_bus_error_free(&error);
    return r >= 0;
  }
  sd_bus* bus = nullptr;
};

// The manager's changes that come together raise the subscriber once: twenty changes made while
// the subscriber holds the watch's thread are one call, and a change after them (the near miss)
// is one more.
TEST_F(WithManager, ChangesThatComeTogetherRaiseTheSubscriberOnce) {
  HeldSubscriber held(source);
  ASSERT_TRUE(nm.SetMetered(M::MeteredYes));
  ASSERT_TRUE(held.calls.WaitFor(1));
  // The stand-in announces each change before it answers the call that made it, so all of them
  // wait on the watch's connection by the time the last call returns.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(nm.SetMetered(i % 2 ? M::MeteredYes : M::MeteredGuessYes));
  held.Go();
  ASSERT_TRUE(held.calls.WaitFor(2));
  ASSERT_TRUE(nm.SetMetered(M::MeteredNo));
  ASSERT_TRUE(Tests::WaitUntil([&] {
    const auto seen = held.Seen();
    return !seen.empty() && seen.back() == Cost::Unrestricted;
  }));
  EXPECT_EQ(held.Seen(), (std::vector<uint32_t>{Cost::Variable, Cost::Variable, Cost::Unrestricted}));
}

// Another program on the bus sends the signals the watch listens for straight to every
// connection, where no match of the bus filters them: neither a change of the manager's
// properties nor the manager's name changing hands (to nobody) counts from it. They are sent
// while the subscriber holds the watch's thread and handled on their own before the manager's
// own changes that follow (the near misses), which reach the subscriber once each.
TEST_F(WithManager, SignalsForgedByAnotherProgramRaiseNothing) {
  BusOfOwn forger;
  const std::vector<std::string> before = forger.Others();
  HeldSubscriber held(source);
  // The watch's connection: the one the subscription opened, listed once the bus has taken its
  // hello (a busy bus may not have when the subscription returns).
  std::vector<std::string> watch;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    watch.clear();
    for (const auto& name : forger.Others())
      if (std::find(before.begin(), before.end(), name) == before.end()) watch.push_back(name);
    return !watch.empty();
  }));
  ASSERT_EQ(watch.size(), 1u);
  ASSERT_TRUE(nm.SetMetered(M::MeteredYes));
  ASSERT_TRUE(held.calls.WaitFor(1));
  const std::vector<std::string> targets = forger.Others();
  ASSERT_FALSE(targets.empty());
  for (const auto& to : targets) {
    for (int i = 0; i < 20; ++i) {
      sd_bus_message* changed = nullptr;
      ASSERT_GE(::sd_bus_message_new_signal(forger.bus, &changed, Tests::NetworkManagerMock::Path, "org.freedesktop.DBus.Properties",
                                            "PropertiesChanged"),
                0);
      ASSERT_GE(::sd_bus_message_set_destination(changed, to.c_str()), 0);
      ASSERT_GE(::sd_bus_message_append(changed, "sa{sv}as", Tests::NetworkManagerMock::Name, 1, "Metered", "u", M::MeteredNo, 0), 0);
      ASSERT_GE(::sd_bus_send(forger.bus, changed, nullptr), 0);
      ::sd_bus_message_unref(changed);
      sd_bus_message* owner = nullptr;
      ASSERT_GE(::sd_bus_message_new_signal(forger.bus, &owner, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"), 0);
      ASSERT_GE(::sd_bus_message_set_destination(owner, to.c_str()), 0);
      ASSERT_GE(::sd_bus_message_append(owner, "sss", Tests::NetworkManagerMock::Name, ":1.999", ""), 0);
      ASSERT_GE(::sd_bus_send(forger.bus, owner, nullptr), 0);
      ::sd_bus_message_unref(owner);
    }
  }
  ASSERT_GE(::sd_bus_flush(forger.bus), 0);
  // The watch answers the ping once it has handled the forged signals before it.
  held.Go();
  ASSERT_TRUE(forger.Ping(watch.front()));
  ASSERT_TRUE(nm.SetMetered(M::MeteredGuessNo));
  ASSERT_TRUE(held.calls.WaitFor(2));
  ASSERT_TRUE(nm.SetMetered(M::MeteredYes));
  ASSERT_TRUE(held.calls.WaitFor(3)) << "the manager's change after the forged ones";
  ASSERT_TRUE(Tests::WaitUntil([&] {
    const auto seen = held.Seen();
    return !seen.empty() && seen.back() == Cost::Variable && seen.size() >= 3;
  }));
  EXPECT_EQ(held.Seen(), (std::vector<uint32_t>{Cost::Variable, Cost::Unrestricted, Cost::Variable}))
      << "the forged signals raised the subscriber";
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
