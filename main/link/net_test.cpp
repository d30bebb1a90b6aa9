#include "main/link/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/link/peer.h"
#include "main/link/rdp_peers.h"
#include "main/link/reach.h"
#include "main/link/test_util.h"
#include "main/network/this_pc.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace {

using namespace Pylonar::Tests::Link;
namespace PL = Pylonar::Link::PylonarLink;
using Pylonar::Link::AwayPc;
using Pylonar::Link::Peer;
using Pylonar::Link::RemoteDesktopPeers;
using Pylonar::Link::TcpReach;
using Pylonar::Sys::NetInterface;
using Pylonar::Sys::NetKind;

IpAddress Ip(const std::string& t) { return *PL::ParseAddress(t); }

TEST(Addresses, PrivateAndLocal) {
  struct Case {
    const char* ip;
    bool priv, local;
  };
  const Case cases[] = {
      {"172.15.0.1", false, false},  {"172.32.0.1", false, false},   {"172.16.0.1", true, true},
      {"172.31.255.255", true, true}, {"10.1.2.3", true, true},       {"192.168.0.9", true, true},
      {"100.64.0.1", false, true},   {"100.127.255.255", false, true}, {"100.128.0.1", false, false},
      {"169.254.3.4", false, true},  {"127.0.0.1", false, true},      {"8.8.8.8", false, false},
      {"::1", false, true},          {"fe80::1", false, true},        {"fd00::5", false, true},
      {"fec0::1", false, true},      {"2001:db8::1", false, false},   {"::ffff:192.168.1.1", false, true},
      {"::ffff:8.8.8.8", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PL::IsPrivateV4(Ip(c.ip)), c.priv) << c.ip;
    EXPECT_EQ(PL::IsLocalAddress(Ip(c.ip)), c.local) << c.ip;
  }
}

NetInterface Adapter(std::string name, NetKind kind, std::vector<std::string> ips, bool up = true) {
  NetInterface n{std::move(name), "", up, kind, {}};
  for (auto& ip : ips) n.addresses.push_back({false, ip, "255.255.255.0"});
  return n;
}

TEST(Addresses, LanAddressListsSkipAndOrderMarkedAdapters) {
  // Wi-Fi and a VPN: only the Wi-Fi address is offered.
  const std::vector<NetInterface> home = {Adapter("wlp2s0", NetKind::Wireless, {"192.168.1.20"}),
                                          Adapter("myvpn0", NetKind::Virtual, {"10.8.0.2"})};
  EXPECT_EQ(PL::LocalAddresses(home), std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(PL::OwnAddressTexts(home), (std::vector<std::string>{"192.168.1.20", "10.8.0.2"}));

  // A physical adapter named with one of the last two words is absent from LocalAddresses; one of
  // the first six keeps its place in OwnAddressTexts, after the others.
  const std::vector<NetInterface> mixed = {
      Adapter("tun0", NetKind::Virtual, {"10.9.0.1"}),
      Adapter("docker-eth", NetKind::Ethernet, {"172.17.0.1"}),
      Adapter("eth0", NetKind::Ethernet, {"192.168.5.5", "8.8.4.4", "192.168.5.5"}),
      Adapter("eth1", NetKind::Ethernet, {"192.168.6.6"}, false),
      Adapter("lo", NetKind::Loopback, {"127.0.0.1"}),
  };
  EXPECT_EQ(PL::LocalAddresses(mixed), std::vector<std::string>{"192.168.5.5"});
  EXPECT_EQ(PL::OwnAddressTexts(mixed), (std::vector<std::string>{"172.17.0.1", "192.168.5.5", "10.9.0.1"}));
  // No physical adapter: the list of every adapter is used instead.
  EXPECT_EQ(PL::LocalAddresses({Adapter("br0", NetKind::Virtual, {"192.168.9.1"})}),
            std::vector<std::string>{"192.168.9.1"});
}

TEST(Dialing, DialTextRefusesBadTextAndDialsBrackets) {
  for (const char* bad : {"nocolon", ":80", "localhost:0", "localhost:-5", "localhost:http", "localhost:"})
    EXPECT_EQ(PL::DialText(bad, 500), nullptr) << bad;
  Listener v4;
  auto ok = PL::DialText("127.0.0.1: " + std::to_string(v4.Port()) + " ", 2000);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->Remote()->port, v4.Port());
  // [::1]:port dials ::1 when this machine has IPv6 on loopback.
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  auto v6 = PL::DialText("[::1]:" + std::to_string(ntohs(a.sin6_port)), 2000);
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->Remote()->address, Ip("::1"));
  ::close(fd);
}

TEST(Dialing, DialTriesAddressesInOrder) {
  Listener l;  // on 127.0.0.1 only: 127.0.0.2 refuses at once
  Peer peer;
  peer.Name = "Desk";
  peer.Addresses = {"127.0.0.2", "127.0.0.1"};
  peer.Port = l.Port();
  auto client = PL::Dial(peer, 2000);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Remote()->address, Ip("127.0.0.1"));
  peer.Addresses = {};
  EXPECT_THROW(PL::Dial(peer, 2000), Pylonar::Link::IoError);
  peer.Addresses = {"127.0.0.2"};
  EXPECT_THROW(PL::Dial(peer, 2000), Pylonar::Link::IoError);
}

TEST(Peers, RecentAndValueEquality) {
  const int64_t now = 10'000'000'000;
  Peer p;
  p.LastSeen = now - (25 * 60 * 1000 - 1000);
  EXPECT_TRUE(p.IsRecent(now));
  p.LastSeen = now - 25 * 60 * 1000;
  EXPECT_FALSE(p.IsRecent(now));
  p.Online = true;
  EXPECT_TRUE(p.IsRecent(now));
  Peer q = p;
  EXPECT_EQ(p, q);
  q.LastSeen += 1;
  EXPECT_NE(p, q);
  q = p;
  q.Addresses = {"10.0.0.1"};
  Peer r = p;
  r.Addresses = {"10.0.0.1"};
  EXPECT_EQ(q, r);  // lists compare by value
  r.LinkKey = "secret";
  EXPECT_EQ(r.ToString().find("secret"), std::string::npos);
}

Peer Pc(std::string id, bool online) {
  Peer p;
  p.Id = id;
  p.Name = "PC " + id;
  p.Online = online;
  return p;
}

TEST(Peers, AwayPcChoice) {
  const Peer fb = Pc("fb", true);
  auto fallback = [&] { return std::optional<Peer>(fb); };
  auto none = [] { return std::optional<Peer>(); };
  struct Case {
    const char* what;
    AwayPc::Options options;
    std::vector<Peer> pcs;
    bool noFallback;
    std::optional<std::string> peer;
    bool automatic;
  };
  const Case cases[] = {
      {"no preference, no fallback", {"", false, ""}, {}, true, std::nullopt, false},
      {"no preference", {"", false, ""}, {Pc("a", true)}, false, "fb", true},
      {"empty list", {"a", false, ""}, {}, false, "fb", false},
      {"not found", {"x", false, ""}, {Pc("a", true)}, false, "fb", true},
      {"kept to preferred", {"a", true, "b"}, {Pc("a", false), Pc("b", true)}, false, "a", false},
      {"alternate online", {"a", false, "b"}, {Pc("a", true), Pc("b", true)}, false, "b", false},
      {"alternate offline", {"a", false, "b"}, {Pc("a", true), Pc("b", false)}, false, "a", true},
      {"alternate is preferred", {"a", false, "a"}, {Pc("a", false)}, true, "a", true},
      {"preferred offline, fallback online", {"a", false, ""}, {Pc("a", false)}, false, "fb", true},
      {"preferred offline, no fallback", {"a", false, ""}, {Pc("a", false)}, true, "a", true},
  };
  for (const auto& c : cases) {
    auto pick = c.noFallback ? AwayPc::Choose(c.options, c.pcs, none) : AwayPc::Choose(c.options, c.pcs, fallback);
    EXPECT_EQ(pick.Peer ? std::optional<std::string>(pick.Peer->Id) : std::nullopt, c.peer) << c.what;
    EXPECT_EQ(pick.Automatic, c.automatic) << c.what;
  }
}

TEST(Peers, BoostedBitrate) {
  EXPECT_EQ(Pylonar::Link::BoostedBitrate(20'000, true, false, false, false), 30'000);
  EXPECT_EQ(Pylonar::Link::BoostedBitrate(60'000, true, false, false, false), 80'000);
  EXPECT_EQ(Pylonar::Link::BoostedBitrate(90'000, true, false, false, false), 90'000);
  EXPECT_EQ(Pylonar::Link::BoostedBitrate(20'000, true, true, false, false), 20'000);
  EXPECT_EQ(Pylonar::Link::BoostedBitrate(20'000, false, false, false, false), 20'000);
}

// A configuration of this PC's RDP listener with `port=<value>`.
std::string RdpConfig(const std::string& value) {
  const auto ini = Pylonar::Tests::MakeTempDir("xrdp") / "xrdp.ini";
  std::ofstream(ini) << "[Globals]\nport=" << value << "\n";
  return ini.string();
}

TEST(RemoteDesktop, ThePortIsTheConfiguredOneIn1To65535AndIsReadOnce) {
  EXPECT_EQ(RemoteDesktopPeers::RdpPort(RdpConfig("70000")), 3389);
  EXPECT_EQ(RemoteDesktopPeers::RdpPort(RdpConfig("0")), 3389);
  const std::string top = RdpConfig("65535");
  EXPECT_EQ(RemoteDesktopPeers::RdpPort(top), 65535);
  std::ofstream(top) << "[Globals]\nport=3390\n";
  EXPECT_EQ(RemoteDesktopPeers::RdpPort(top), 65535) << "read once";
  EXPECT_EQ(RemoteDesktopPeers::RdpPort(RdpConfig("3390")), 3390);
}

TEST(RemoteDesktop, APeerStaysRegisteredUntilItsLastRegistrationIsReleased) {
  const std::string key = "tablet-" + std::to_string(::getpid());
  auto first = RemoteDesktopPeers::Enter(key);
  auto second = RemoteDesktopPeers::Enter(key);
  first->Dispose();
  EXPECT_TRUE(RemoteDesktopPeers::IsActive(key, std::nullopt));
  second->Dispose();
  EXPECT_FALSE(RemoteDesktopPeers::IsActive(key, std::nullopt));
  // A handle releases once: disposing it again leaves a newer registration alone.
  auto third = RemoteDesktopPeers::Enter(key);
  first->Dispose();
  EXPECT_TRUE(RemoteDesktopPeers::IsActive(key, std::nullopt));
  EXPECT_FALSE(RemoteDesktopPeers::IsActive("another " + key, std::nullopt));
  third.reset();
  EXPECT_FALSE(RemoteDesktopPeers::IsActive(key, std::nullopt));
}

// A namespace of the test's own with a private address on a dummy interface, so the test does
// not depend on the addresses of the machine it runs on.
#define PYLONAR_PRIVATE_NAMESPACE(ns, name, address)                                       \
  Namespaces ns;                                                                           \
  const std::string name = "pyl-" + std::to_string(::getpid()) + "-own";                  \
  if (auto why = ns.Add(name); !why.empty()) GTEST_SKIP() << "ip netns is not permitted here: " << why; \
  ASSERT_EQ(ns.Dummy(name, address "/24"), "")

TEST(RemoteDesktop, AConnectionToTheListenerIsAnRdpLoop) {
  PYLONAR_PRIVATE_NAMESPACE(ns, name, "10.66.0.1");
  const uint16_t port = Pylonar::Tests::FreeTcpPort();
  Namespaces::In(name, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "10.66.0.1", &a.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    auto client = TcpClient::Connect(Ip("10.66.0.1"), port, 2000);
    const int served = ::accept(fd, nullptr, nullptr);
    // To this PC's own address on its RDP port.
    EXPECT_TRUE(client && RemoteDesktopPeers::IsRdpLoop(*client, port));
    EXPECT_FALSE(client && RemoteDesktopPeers::IsRdpLoop(*client, port + 1));
    ::close(served);
    ::close(fd);
    return 0;
  }).get();
}

// The kernel's connection tables: a connection to the listener's port from an address makes
// that address active, whether the listener took it as IPv4 or as an IPv4-mapped IPv6 one;
// loopback, another address or none never does.
TEST(RemoteDesktop, AnAddressConnectedToTheListenerIsActive) {
  PYLONAR_PRIVATE_NAMESPACE(ns, name, "10.66.0.1");
  const uint16_t port = Pylonar::Tests::FreeTcpPort();
  Namespaces::In(name, [&] {
    for (const int family : {AF_INET, AF_INET6}) {
      SCOPED_TRACE(family == AF_INET ? "an IPv4 listener" : "a dual-stack listener");
      const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1, zero = 0;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      sockaddr_in a4{};
      a4.sin_family = AF_INET;
      a4.sin_port = htons(port);
      sockaddr_in6 a6{};
      a6.sin6_family = AF_INET6;
      a6.sin6_port = htons(port);
      const bool bound = family == AF_INET ? ::bind(fd, reinterpret_cast<sockaddr*>(&a4), sizeof a4) == 0
                                           : ::bind(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0;
      EXPECT_TRUE(bound);
      EXPECT_EQ(::listen(fd, 4), 0);
      auto fromLoopback = TcpClient::Connect(Ip("127.0.0.1"), port, 2000);
      const int servedLoopback = ::accept(fd, nullptr, nullptr);
      EXPECT_FALSE(RemoteDesktopPeers::IsActive("nobody", Ip("10.66.0.1"), port));
      auto fromAddress = TcpClient::Connect(Ip("10.66.0.1"), port, 2000);
      const int served = ::accept(fd, nullptr, nullptr);
      EXPECT_TRUE(fromLoopback && fromAddress);
      EXPECT_TRUE(RemoteDesktopPeers::IsActive("nobody", Ip("10.66.0.1"), port));
      EXPECT_TRUE(RemoteDesktopPeers::IsActive("nobody", Ip("::ffff:10.66.0.1"), port));
      EXPECT_FALSE(RemoteDesktopPeers::IsActive("nobody", Ip("10.66.0.1"), 1)) << "another listener's port";
      EXPECT_FALSE(RemoteDesktopPeers::IsActive("nobody", Ip("10.66.0.2"), port));
      EXPECT_FALSE(RemoteDesktopPeers::IsActive("nobody", Ip("127.0.0.1"), port));
      EXPECT_FALSE(RemoteDesktopPeers::IsActive("nobody", std::nullopt, port));
      fromAddress.reset();
      fromLoopback.reset();
      ::close(served);
      ::close(servedLoopback);
      ::close(fd);
    }
    return 0;
  }).get();
}

TEST(Reach, LoopbackFallbackOnlyForLocalServices) {
  PYLONAR_PRIVATE_NAMESPACE(ns, name, "10.66.0.1");
  std::vector<std::string> lines;
  std::mutex m;
  Pylonar::Base::Platform::SetLog([&](std::string_view l) {
    std::lock_guard lock(m);
    lines.emplace_back(l);
  });
  Namespaces::In(name, [&] {
    Listener service;  // bound to 127.0.0.1 only: the own LAN address refuses
    const IpAddress own = Ip("10.66.0.1");
    EXPECT_TRUE(TcpReach::IsOwnAddress(own));
    EXPECT_FALSE(TcpReach::IsOwnAddress(Ip("127.0.0.1")));
    EXPECT_FALSE(TcpReach::IsOwnAddress(Ip("10.66.0.2")));
    PL::LocalServices services{RemoteDesktopPeers::DefaultPort, {}};
    EXPECT_EQ(TcpReach::Connect(own, service.Port(), 1000, services), nullptr);
    EXPECT_TRUE(lines.empty());
    // The Remote Desktop port is a local service.
    EXPECT_NE(TcpReach::Connect(own, service.Port(), 1000, {service.Port(), {}}), nullptr);
    EXPECT_EQ(lines.size(), 1u);
    // A further port the receiver names is one too.
    services.more.insert(service.Port());
    auto client = TcpReach::Connect(own, service.Port(), 1000, services);
    EXPECT_NE(client, nullptr);
    if (client) {
      EXPECT_TRUE(client->Remote()->address.is_loopback());
    }
    EXPECT_EQ(lines.size(), 2u);
    // A loopback address is tried once, as it is.
    EXPECT_NE(TcpReach::Connect(Ip("127.0.0.1"), service.Port(), 1000, services), nullptr);
    EXPECT_EQ(lines.size(), 2u);
    // The bridge and probe rules follow the same line.
    EXPECT_TRUE(PL::MayBridgeTo(own, service.Port(), services));
    EXPECT_FALSE(PL::MayBridgeTo(own, static_cast<uint16_t>(service.Port() + 1), services));
    EXPECT_TRUE(PL::MayBridgeTo(own, static_cast<uint16_t>(service.Port() + 1), {service.Port() + 1, {}}));
    EXPECT_FALSE(PL::MayBridgeTo(Ip("10.66.0.7"), 22, services));
    PL::AllowBridgeTarget(Ip("10.66.0.7"), 22);
    EXPECT_TRUE(PL::MayBridgeTo(Ip("10.66.0.7"), 22, services));
    EXPECT_TRUE(PL::MayProbe(Ip("10.66.0.7"), 3389, services));
    EXPECT_FALSE(PL::MayProbe(Ip("127.0.0.1"), static_cast<uint16_t>(service.Port() + 1), services));
    EXPECT_FALSE(PL::MayProbe(Ip("192.0.2.1"), 80, services));
    return 0;
  }).get();
  Pylonar::Base::Platform::SetLog(nullptr);
}

TEST(Reach, UpnpWithoutGatewayGivesNone) {
  Pylonar::Base::Prefs::SetString(Pylonar::Link::Upnp::ProbeHostSetting, "127.0.0.1");
  EXPECT_EQ(Pylonar::Link::Upnp::LocalAddress(), std::optional<std::string>("127.0.0.1"));
  Pylonar::Link::Upnp upnp("http://127.0.0.1:" + std::to_string(Pylonar::Tests::FreeTcpPort()) + "/rootDesc.xml");
  EXPECT_EQ(upnp.Map(47177, Pylonar::Link::Upnp::Tcp), std::nullopt);
  upnp.Unmap();  // nothing mapped: nothing happens
}

}  // namespace
