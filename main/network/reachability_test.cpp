// Reachability: checks against loopback listeners, the sweep's width and publishing rules on a
// fake clock, and checks through a linked PC (a recording fake of the phone link).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "main/base/platform_hooks.h"
#include "main/network/reachability.h"
#include "main/network/this_pc.h"
#include "main/hosts/vault.h"
#include "platform/net_socket/net_socket.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"
#include "testsupport/counting_clock.h"

namespace Pylonar::Network {
namespace {

// A loopback listener on a free port.
struct Listener {
  Sys::Socket sock{::socket(AF_INET, SOCK_STREAM, 0)};
  int32_t port = 0;
  Listener() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    ::listen(sock.Fd(), 64);
  }
};

Hosts::Host Make(const std::string& id, Hosts::Protocol p, const std::string& address, int32_t port) {
  Hosts::Host h;
  h.Id = id;
  h.Name = id;
  h.Protocol = p;
  h.Address = address;
  h.Port = port;
  return h;
}

TEST(Reachability, LanAddressesAndProbeTargets) {
  for (const char* yes : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.1", "100.64.0.1", "100.127.0.1"})
    EXPECT_TRUE(Reachability::IsLanAddress(yes)) << yes;
  for (const char* no : {"100.128.0.1", "172.32.0.1", "127.0.0.1", "169.254.0.1", "8.8.8.8", "::1", "fd00::1", "host.lan", ""})
    EXPECT_FALSE(Reachability::IsLanAddress(no)) << no;

  Hosts::Host rdp = Make("a", Hosts::Protocol::RDP, "192.168.1.20", 0);
  EXPECT_EQ(Reachability::ProbeTarget(rdp), "192.168.1.20:3389");
  Hosts::Host pub = Make("b", Hosts::Protocol::SSH, "203.0.113.4", 22);
  pub.AltAddress = "10.0.0.4";
  pub.AltPort = 2222;
  EXPECT_EQ(Reachability::ProbeTarget(pub), "10.0.0.4:2222");
  Hosts::Host gw = rdp;
  gw.Gateway = " gw.example ";
  EXPECT_EQ(Reachability::ProbeTarget(gw), std::nullopt);
  Hosts::Host jump = pub;
  jump.JumpHostId = "j";
  EXPECT_EQ(Reachability::ProbeTarget(jump), std::nullopt);
  EXPECT_EQ(Reachability::ProbeTarget(Make("c", Hosts::Protocol::VNC, "192.168.1.2", 5900)), std::nullopt);
}

TEST(Reachability, ChecksOfLoopbackListeners) {
  Listener open, gateway;
  Tests::ClosedTcpPort refusing;
  const int32_t closed = refusing.Port();
  EXPECT_TRUE(Reachability::Probe("127.0.0.1", open.port));
  EXPECT_TRUE(Reachability::Probe("localhost", open.port));
  EXPECT_FALSE(Reachability::Probe("127.0.0.1", closed));
  EXPECT_FALSE(Reachability::Probe("name.invalid", open.port));

  EXPECT_EQ(Reachability::Check(Make("v", Hosts::Protocol::VNC, "127.0.0.1", open.port), {}), std::nullopt);
  Hosts::Host jump = Make("j", Hosts::Protocol::SSH, "127.0.0.1", open.port);
  jump.JumpHostId = "x";
  EXPECT_EQ(Reachability::Check(jump, {}), std::nullopt);
  EXPECT_EQ(Reachability::Check(Make("e", Hosts::Protocol::SSH, "", open.port), {}), std::nullopt);
  EXPECT_EQ(Reachability::Check(Make("s", Hosts::Protocol::SSH, "127.0.0.1", open.port), {}), true);
  EXPECT_EQ(Reachability::Check(Make("d", Hosts::Protocol::SSH, "127.0.0.1", closed), {}), false);
  // A gateway is tested at its port; the address itself is not probed.
  Hosts::Host gw = Make("g", Hosts::Protocol::RDP, "127.0.0.1", closed);
  gw.Gateway = "127.0.0.1";
  gw.GatewayPort = gateway.port;
  EXPECT_EQ(Reachability::Check(gw, {}), true);
  gw.Address = "127.0.0.1";
  gw.Port = open.port;
  gw.GatewayPort = closed;
  EXPECT_EQ(Reachability::Check(gw, {}), false);
  // An answering alternative address makes the host up.
  Hosts::Host alt = Make("a", Hosts::Protocol::SSH, "127.0.0.1", closed);
  alt.AltAddress = "127.0.0.1";
  alt.AltPort = open.port;
  EXPECT_EQ(Reachability::Check(alt, {}), true);
}

TEST(Reachability, LocalRdpIsTheListenerOfTheConfiguredPortAndIsCachedAMinute) {
  Tests::ScopedFakeClock clock;
  Listener rdp;
  auto dir = Tests::MakeTempDir("xrdp");
  const std::string config = (dir / "xrdp.ini").string();
  EXPECT_EQ(Reachability::LocalRdp(config), (std::pair<int32_t, bool>{3389, false}));  // not installed: off
  Tests::WriteFile(dir / "xrdp.ini", "[Globals]\nport=" + std::to_string(rdp.port) + "\n");
  clock->Advance(59999);
  EXPECT_EQ(Reachability::LocalRdp(config).second, false);  // cached
  clock->Advance(1);
  EXPECT_EQ(Reachability::LocalRdp(config), (std::pair<int32_t, bool>{rdp.port, true}));
  rdp.sock.Close();
  clock->Advance(60000);
  EXPECT_EQ(Reachability::LocalRdp(config), (std::pair<int32_t, bool>{rdp.port, false}));
}

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Base::Platform::SetVault(&vault_);
    conn_ = Reachability::Changed().connect([this](const Reachability::Map& m) {
      std::lock_guard lock(mu_);
      published_.push_back(m);
    });
  }
  void TearDown() override {
    conn_.disconnect();
    Base::Platform::SetVault(nullptr);
  }
  size_t Published() {
    std::lock_guard lock(mu_);
    return published_.size();
  }

  Tests::ScopedFakeClock clock_;
  Hosts::Vault vault_;
  std::mutex mu_;
  std::vector<Reachability::Map> published_;
  boost::signals2::scoped_connection conn_;
};

TEST_F(SweepTest, AtMostSixChecksAtOnceAndEveryHostAnswered) {
  Listener open;
  Tests::ClosedTcpPort refusing;
  const int32_t closed = refusing.Port();
  std::vector<Hosts::Host> hosts;
  for (int i = 0; i < 20; ++i) hosts.push_back(Make("h" + std::to_string(i), Hosts::Protocol::SSH, "127.0.0.1", i % 2 ? open.port : closed));
  hosts.push_back(Make("vnc", Hosts::Protocol::VNC, "127.0.0.1", open.port));
  Hosts::Host copy = Make("copy", Hosts::Protocol::SSH, "127.0.0.1", open.port);
  copy.SourceHostId = "h1";
  hosts.push_back(copy);
  vault_.AddMany(hosts);

  std::atomic<int> running{0}, peak{0}, probes{0};
  Tests::EventCount started;  // raised after each check has counted itself in
  Reachability::Neighbours n;
  n.probe = [&](const std::string& a, int32_t p) {
    int now = ++running;
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    ++probes;
    started.Add();
    // Each check is held until the sweep has as many running as it may: a sweep that kept to
    // fewer would stop here until the wait ends, one that ran more would show a higher peak.
    started.WaitUntil([&] { return peak.load() >= Reachability::SweepWidth; }, 3000);
    bool up = Reachability::Probe(a, p);
    --running;
    return up;
  };
  Reachability::SweepOnce(n);
  EXPECT_EQ(peak, Reachability::SweepWidth);
  EXPECT_EQ(probes, 20);  // neither the VNC host nor the copy of another host is probed
  auto map = Reachability::Current();
  EXPECT_EQ(map.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(map["h" + std::to_string(i)], i % 2 == 1) << i;
  EXPECT_EQ(Reachability::Cached(hosts[1]), true);
  EXPECT_EQ(Reachability::Cached(hosts[0]), false);
  EXPECT_EQ(Reachability::Cached(hosts[20]), std::nullopt);
  EXPECT_EQ(Reachability::Cached(copy), std::nullopt);
}

TEST_F(SweepTest, UnchangedStatesArePublishedOnlyAfterAStaleGap) {
  Listener open;
  Hosts::Host h = Make("a", Hosts::Protocol::SSH, "127.0.0.1", open.port);
  vault_.AddMany({h});
  Reachability::SweepOnce({});  // the first sweep of the process publishes
  EXPECT_EQ(Published(), 1u);
  clock_->Advance(30000);
  Reachability::SweepOnce({});
  EXPECT_EQ(Published(), 1u);
  clock_->Advance(300000);
  EXPECT_EQ(Reachability::Cached(h), true);  // 300000 ms old: not yet stale
  clock_->Advance(1);
  EXPECT_EQ(Reachability::Cached(h), std::nullopt);  // stale
  Reachability::SweepOnce({});
  EXPECT_EQ(Published(), 2u);
  EXPECT_EQ(Reachability::Cached(h), true);
  open.sock.Close();
  clock_->Advance(1000);
  Reachability::SweepOnce({});  // a change is published at once
  EXPECT_EQ(Published(), 3u);
  EXPECT_EQ(Reachability::Cached(h), false);
}

TEST_F(SweepTest, LoopWaitsLongUnlessNudgedOrAskedForAStaleMap) {
  Tests::CountingClock counting(*clock_);
  Listener open;
  Hosts::Host h = Make("a", Hosts::Protocol::SSH, "127.0.0.1", open.port);
  vault_.AddMany({h});
  // The loop and its probe outlive the test body.
  static std::atomic<int> probes{0};
  static std::atomic<bool> go{true};
  Reachability::Neighbours counted;
  counted.probe = [](const std::string&, int32_t) {
    ++probes;
    return true;
  };
  clock_->Advance(Hosts::Vault::UndoWindowMs + 1);  // the vault's own timers are done
  const size_t others = clock_->PendingTimers();
  Reachability::Start([] { return go.load(); }, counted);
  // Each sweep probes before the loop schedules its next wait.
  auto settled = [&](int n) {
    return clock_->WaitForTimers([&] { return probes == n && clock_->PendingTimers() >= others + 1; });
  };
  ASSERT_TRUE(settled(1));
  const uint64_t fired = counting.Runs();
  clock_->Advance(3000);
  EXPECT_EQ(counting.Runs(), fired) << "the loop's slow wait does not end after 3 s";
  EXPECT_EQ(probes, 1);
  clock_->Advance(27000);  // the slow wait ends
  ASSERT_TRUE(settled(2));
  Reachability::Nudge();  // wakes the loop, and the next waits are short
  ASSERT_TRUE(settled(3)) << probes << " " << clock_->PendingTimers() << " " << others;
  clock_->Advance(3000);
  ASSERT_TRUE(settled(4));
  // A stale map read many times wakes the loop once. The loop is held (its predicate false)
  // while the clock passes the stale mark, so that its own timers sweep nothing.
  go = false;
  clock_->Advance(Reachability::StaleMs + 1);
  ASSERT_TRUE(clock_->WaitForTimers([&] { return clock_->PendingTimers() >= others + 1; }));
  go = true;
  int before = probes;
  // The first read finds the map stale; the sweep it wakes runs on its own thread, so later
  // reads may already see its fresh answer. However many reads come, one sweep runs.
  EXPECT_EQ(Reachability::Cached(h), std::nullopt);
  for (int i = 1; i < 50; ++i) (void)Reachability::Cached(h);
  ASSERT_TRUE(settled(before + 1));
  EXPECT_EQ(Reachability::Cached(h), true);
  // One nudge more gives one sweep more: the many reads left no wake behind.
  Reachability::Nudge();
  ASSERT_TRUE(settled(before + 2));
  EXPECT_EQ(probes, before + 2);
}

// The phone link's part as a recording fake.
class FakeLink final : public ReachabilityLink {
 public:
  std::optional<Peer> PeerOnNetwork(const std::string& address) override {
    if (address.rfind("192.168.7.", 0) == 0) return Peer{"pc-1", "Home PC"};
    return std::nullopt;
  }
  std::optional<std::map<std::string, bool>> ProbeThrough(const Peer& peer, const std::vector<std::string>& targets) override {
    std::lock_guard lock(mu);
    asked.push_back(targets);
    EXPECT_EQ(peer.Key, "pc-1");
    if (fail) return std::nullopt;
    std::map<std::string, bool> out;
    for (const auto& t : targets) out[t] = t != "192.168.7.3:22";
    return out;
  }
  std::mutex mu;
  std::vector<std::vector<std::string>> asked;
  bool fail = false;
};

TEST_F(SweepTest, HostsBehindALinkedPcAreAskedAboutTogetherAndTheAnswerIsReused) {
  auto link = std::make_shared<FakeLink>();
  const Reachability::Neighbours n{link, [](const std::string&, int32_t) { return false; }};
  Hosts::Host a = Make("a", Hosts::Protocol::RDP, "192.168.7.2", 3389);
  Hosts::Host b = Make("b", Hosts::Protocol::SSH, "192.168.7.3", 22);
  Hosts::Host c = Make("c", Hosts::Protocol::SSH, "203.0.113.8", 22);
  c.AltAddress = "192.168.7.4";
  c.AltPort = 2200;
  Hosts::Host other = Make("d", Hosts::Protocol::SSH, "10.9.9.9", 22);
  vault_.AddMany({a, b, c, other});
  Reachability::SweepOnce(n);
  ASSERT_EQ(link->asked.size(), 1u);
  EXPECT_EQ(link->asked[0], (std::vector<std::string>{"192.168.7.2:3389", "192.168.7.3:22", "192.168.7.4:2200"}));
  auto map = Reachability::Current();
  EXPECT_EQ(map, (Reachability::Map{{"a", true}, {"b", false}, {"c", true}, {"d", false}}));

  clock_->Advance(59999);
  Reachability::SweepOnce(n);
  EXPECT_EQ(link->asked.size(), 1u);
  clock_->Advance(1);
  Reachability::SweepOnce(n);
  EXPECT_EQ(link->asked.size(), 2u);

  // CheckAwake always asks; a failed request gives no answer.
  EXPECT_EQ(Reachability::CheckAwake(a, n), true);
  EXPECT_EQ(link->asked.size(), 3u);
  EXPECT_EQ(Reachability::CheckAwake(b, n), false);
  link->fail = true;
  EXPECT_EQ(Reachability::CheckAwake(a, n), std::nullopt);
  EXPECT_EQ(Reachability::CheckAwake(other, n), false);  // no linked PC on that network
}

}  // namespace
}  // namespace Pylonar::Network
