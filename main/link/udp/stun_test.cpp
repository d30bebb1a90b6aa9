// STUN: reading Binding responses, and asking a real STUN server started on loopback.
#include <gtest/gtest.h>

#include "main/link/udp/raw_video.h"
#include "main/link/udp/udp_test_util.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests::Udp {
namespace {

const std::array<uint8_t, 12> Tid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

struct Attr {
  uint16_t type;
  std::vector<uint8_t> value;
};

std::vector<uint8_t> Response(const std::vector<Attr>& attrs, std::array<uint8_t, 12> tid = Tid, int lengthFix = 0) {
  std::vector<uint8_t> body;
  for (const auto& a : attrs) {
    body.push_back(static_cast<uint8_t>(a.type >> 8));
    body.push_back(static_cast<uint8_t>(a.type));
    body.push_back(static_cast<uint8_t>(a.value.size() >> 8));
    body.push_back(static_cast<uint8_t>(a.value.size()));
    body.insert(body.end(), a.value.begin(), a.value.end());
    while (body.size() % 4) body.push_back(0);
  }
  const size_t len = body.size() + static_cast<size_t>(lengthFix);
  std::vector<uint8_t> d{0x01, 0x01, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 0x21, 0x12, 0xA4, 0x42};
  d.insert(d.end(), tid.begin(), tid.end());
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

Attr Mapped(uint8_t family, uint16_t port, std::array<uint8_t, 4> ip) {
  return {0x0001, {0, family, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), ip[0], ip[1], ip[2], ip[3]}};
}

Attr XorMapped(uint16_t port, std::array<uint8_t, 4> ip) {
  const uint16_t p = port ^ 0x2112;
  return {0x0020,
          {0, 1, static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), static_cast<uint8_t>(ip[0] ^ 0x21),
           static_cast<uint8_t>(ip[1] ^ 0x12), static_cast<uint8_t>(ip[2] ^ 0xA4), static_cast<uint8_t>(ip[3] ^ 0x42)}};
}

std::optional<std::string> Parse(const std::vector<uint8_t>& d) {
  auto e = RawVideo::ParseStun(d.data(), d.size(), Tid);
  return e ? std::optional<std::string>(e->ToString()) : std::nullopt;
}

TEST(Stun, BindingRequest) {
  const auto r = RawVideo::StunRequest(Tid);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 8), (std::vector<uint8_t>{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42}));
  EXPECT_EQ(r[8], 1);
  EXPECT_EQ(r[19], 12);
}

TEST(Stun, ReadingResponses) {
  const Attr software{0x8022, {'t', 'e', 's', 't', 'x'}};
  EXPECT_EQ(Parse(Response({Mapped(1, 1000, {10, 0, 0, 1}), XorMapped(4242, {203, 0, 113, 7})})), "203.0.113.7:4242")
      << "XOR-MAPPED-ADDRESS wins over an earlier MAPPED-ADDRESS";
  EXPECT_EQ(Parse(Response({software, Mapped(1, 1000, {10, 0, 0, 1})})), "10.0.0.1:1000");
  EXPECT_EQ(Parse(Response({Mapped(1, 1, {1, 1, 1, 1}), Mapped(1, 2, {2, 2, 2, 2})})), "2.2.2.2:2")
      << "a later MAPPED-ADDRESS replaces an earlier one";
  Attr v6{0x0020, std::vector<uint8_t>(20, 0)};
  v6.value[1] = 2;
  EXPECT_EQ(Parse(Response({v6})), std::nullopt) << "IPv6 yields nothing";
  auto otherTid = Tid;
  otherTid[11] ^= 1;
  EXPECT_EQ(Parse(Response({XorMapped(1, {1, 2, 3, 4})}, otherTid)), std::nullopt);
  auto request = Response({XorMapped(1, {1, 2, 3, 4})});
  request[1] = 0x11;  // an error response
  EXPECT_EQ(Parse(request), std::nullopt);
  // The message length ends the walk: an attribute running past it is cut and too short.
  EXPECT_EQ(Parse(Response({XorMapped(9, {9, 9, 9, 9})}, Tid, -6)), std::nullopt);
  EXPECT_EQ(Parse(Response({Mapped(1, 7, {7, 7, 7, 7}), XorMapped(9, {9, 9, 9, 9})}, Tid, -6)), "7.7.7.7:7");
  std::vector<uint8_t> shortOne(19, 1);
  EXPECT_EQ(RawVideo::ParseStun(shortOne.data(), shortOne.size(), Tid), std::nullopt);
}

// coturn in STUN-only mode, else stund, on a loopback port.
ChildProcess StartStunServer(uint16_t port) {
  if (auto turn = FindTool("turnserver")) {
    const std::string dir = MakeTempDir("turn").string();
    return ChildProcess({*turn, "-n", "--stun-only", "-L", "127.0.0.1", "-p", std::to_string(port), "--no-tls",
                         "--no-dtls", "--no-cli", "--simple-log", "--log-file=stdout", "--pidfile=" + dir + "/pid",
                         "--userdb=" + dir + "/turndb"});
  }
  return {};
}

TEST(Stun, BothEndpointsLearnTheirPublicEndpointFromALocalServer) {
  PYLONAR_REQUIRE_TOOL("turnserver");
  // The server is up once it answers a request of our own. Another process may take the port
  // between the look and the server's bind: that server ends, and another port is tried.
  uint16_t port = 0;
  ChildProcess server;
  bool answered = false;
  for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
    port = FreeUdpPort();
    server = StartStunServer(port);
    ASSERT_TRUE(server.Started());
    UdpSocket probe;
    probe.Bind(0, 0x7F000001);
    const auto req = RawVideo::StunRequest(Tid);
    std::vector<uint8_t> buf(512);
    // Bounded: 400 probes of 50 ms, or until the server has ended.
    for (int i = 0; i < 400 && !answered && server.Running(); ++i) {
      probe.SendTo(Loopback(port), req.data(), req.size());
      const int n = probe.Receive(buf.data(), buf.size(), nullptr, 50);
      if (n > 0) {
        auto e = RawVideo::ParseStun(buf.data(), static_cast<size_t>(n), Tid);
        ASSERT_TRUE(e) << "the server's answer is readable";
        EXPECT_EQ(e->ToString(), "127.0.0.1:" + std::to_string(probe.LocalPort()));
        answered = true;
      }
    }
  }
  ASSERT_TRUE(answered) << server.Log();
  LocalStunOnly("127.0.0.1:" + std::to_string(port));
  LogLines log;
  RawVideo host(log.Sink(), false, {});
  std::atomic<int> found{0};
  host.StunFound.connect([&](const Endpoint4&) { ++found; });
  ASSERT_TRUE(log.written.WaitUntil([&] { return host.StunEndpoint().has_value(); }, 5000)) << server.Log();
  EXPECT_EQ(host.StunEndpoint()->ToString(), "127.0.0.1:" + std::to_string(host.LocalPort()));
  EXPECT_TRUE(log.Has("public endpoint"));
  RawVideoClient viewer({"127.0.0.1"}, host.LocalPort(), host.Key(), nullptr, log.Sink());
  ASSERT_TRUE(log.written.WaitUntil([&] { return viewer.StunEndpoint().has_value(); }, 5000));
  EXPECT_EQ(viewer.StunEndpoint()->port, viewer.LocalPort());
  // The STUN answers did not disturb the flow.
  EXPECT_TRUE(log.written.WaitUntil([&] { return host.IsAlive() && viewer.IsAlive(); }));
}

TEST(Stun, NoAnswerAfterFiveRoundsIsLoggedOnce) {
  UdpSocket silent;
  silent.Bind(0, 0x7F000001);
  LocalStunOnly("127.0.0.1:" + std::to_string(silent.LocalPort()));
  LogLines log;
  RawVideo host(log.Sink(), false, {});
  std::vector<uint8_t> buf(64);
  int requests = 0;
  const auto end = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::milliseconds(5000));
  while (std::chrono::steady_clock::now() < end && !log.Has("no STUN server answered")) {
    if (silent.Receive(buf.data(), buf.size(), nullptr, 20) == 20) ++requests;
  }
  EXPECT_TRUE(log.Has("no STUN server answered"));
  EXPECT_EQ(requests, 5);
}

}  // namespace
}  // namespace Pylonar::Tests::Udp
