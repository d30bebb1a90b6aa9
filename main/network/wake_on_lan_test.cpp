// Wake-on-LAN: MAC texts, targets, the packet, and sending it to a loopback receiver and to
// receivers inside network namespaces made by the test.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "main/network/lan_finder_netns.h"
#include "main/network/wake_on_lan.h"
#include "platform/net_socket/net_socket.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Network {
namespace {

using Mac = std::array<uint8_t, 6>;

TEST(WakeOnLan, MacTexts) {
  const Mac mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  for (const char* text : {"00:1A:2B:3C:4D:5E", "00-1a-2b-3c-4d-5e", "001A.2B3C.4D5E", "001a2b3c4d5e", " 00 1a 2b 3c 4d 5e "})
    EXPECT_EQ(WakeOnLan::ParseMac(text), mac) << text;
  for (const char* text : {"00:1A:2B:3C:4D:5", "00:1A:2B:3C:4D:5E:6", "00:1A:2B:3C:4D:5G", "", "00_1A_2B_3C_4D_5E"})
    EXPECT_EQ(WakeOnLan::ParseMac(text), std::nullopt) << text;
  EXPECT_EQ(WakeOnLan::FormatMac("001a.2b3c.4d5e"), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(WakeOnLan::FormatMac("  not a mac "), "not a mac");
}

TEST(WakeOnLan, Targets) {
  Hosts::Host h;
  h.Address = "192.168.1.20";
  EXPECT_EQ(WakeOnLan::Targets(h), (std::vector<std::string>{"255.255.255.255", "192.168.1.255"}));
  h.AltAddress = " 192.168.1.20 ";
  EXPECT_EQ(WakeOnLan::Targets(h).size(), 2u);
  h.AltAddress = "10.2.3.4";
  EXPECT_EQ(WakeOnLan::Targets(h), (std::vector<std::string>{"255.255.255.255", "192.168.1.255", "10.2.3.255"}));
  for (const char* other : {"172.32.0.5", "8.8.8.8", "pc.example", "fe80::1", "192.168.1", "192.168.1.256", "172.16.0.x"}) {
    Hosts::Host o;
    o.Address = other;
    EXPECT_EQ(WakeOnLan::Targets(o), (std::vector<std::string>{"255.255.255.255"})) << other;
  }
  Hosts::Host s;
  s.Address = "172.31.9.9";
  EXPECT_EQ(WakeOnLan::Targets(s), (std::vector<std::string>{"255.255.255.255", "172.31.9.255"}));
  h.WakeTarget = "  pc.example  ";
  EXPECT_EQ(WakeOnLan::Targets(h), (std::vector<std::string>{"pc.example"}));
}

TEST(WakeOnLan, Packet) {
  auto p = WakeOnLan::Packet({1, 2, 3, 4, 5, 6});
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
  for (size_t i = 6; i < p.size(); ++i) EXPECT_EQ(p[i], (i - 6) % 6 + 1) << i;
}

// A UDP receiver on `port` (0: one the system picks, then in `port`) that records every datagram.
struct Receiver {
  Sys::Socket sock{::socket(AF_INET, SOCK_DGRAM, 0)};
  std::vector<std::string> got;
  uint16_t port = 0;
  bool Bind(uint16_t wanted) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wanted);
    socklen_t len = sizeof sa;
    if (::bind(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return false;
    port = ntohs(sa.sin_port);
    return true;
  }
  void Drain(size_t want) {
    char buf[2048];
    while (got.size() < want) {
      long n = sock.ReadSome(buf, sizeof buf, 3000);
      if (n < 0) return;
      got.emplace_back(buf, static_cast<size_t>(n));
    }
  }
};

TEST(WakeOnLan, SendsThreePacketsToItsTargetAndChecksTheMac) {
  Receiver r;
  ASSERT_TRUE(r.Bind(0));
  const uint16_t port = r.port;
  Hosts::Host h;
  h.Name = "pc";
  h.WakeMac = "00:1a:2b:3c:4d:5e";
  h.WakeTarget = "127.0.0.1";
  h.WakePort = port;
  EXPECT_EQ(WakeOnLan::Send(h), 1);
  r.Drain(3);
  auto packet = WakeOnLan::Packet(*WakeOnLan::ParseMac(h.WakeMac));
  ASSERT_EQ(r.got.size(), 3u);
  for (const auto& g : r.got) EXPECT_EQ(g, std::string(packet.begin(), packet.end()));

  h.WakeMac = "00:1a";
  EXPECT_THROW(WakeOnLan::Send(h), std::invalid_argument);
}

TEST(WakeOnLan, BroadcastsAreReceivedOnTheLanOfANamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  PYLONAR_REQUIRE_TOOL("ip");
  Tests::TestNetns ns;
  std::string why;
  if (!ns.Setup(31, true, why)) GTEST_SKIP() << why;
  for (int32_t wakePort : {0, 70000}) {
    SCOPED_TRACE(wakePort);
    std::vector<std::string> got;
    Tests::Gate ready;
    std::thread lan = Tests::TestNetns::StartIn(ns.lan, [&] {
      Receiver r;
      int one = 1;
      ::setsockopt(r.sock.Fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
      if (!r.Bind(9)) return;
      ready.Open();
      r.Drain(6);
      got = r.got;
    });
    ASSERT_TRUE(ready.WaitFor(20000));
    Hosts::Host h;
    h.WakeMac = "0A0B0C0D0E0F";
    h.Address = ns.net + "20";
    h.WakePort = wakePort;  // out of range: port 9
    int sent = -1;
    ASSERT_TRUE(Tests::TestNetns::RunIn(ns.pc, [&] { sent = WakeOnLan::Send(h); }));
    lan.join();
    EXPECT_EQ(sent, 2);  // the fixed broadcast address and the /24's
    ASSERT_EQ(got.size(), 6u);
    for (const auto& g : got) EXPECT_EQ(g.size(), 102u);
  }
}

}  // namespace
}  // namespace Pylonar::Network
