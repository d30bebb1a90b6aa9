// The raw UDP tunnel: the replay window, a phone's datagrams echoed by a local UDP service
// through the tunnel over a real device link, refusals, and the link port lent by the UDP
// video path.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "main/link/messages.h"
#include "main/link/test_util.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/tunnel_raw_udp.h"
#include "main/link/udp/udp_test_util.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Udp {
namespace {

namespace PL = ::Pylonar::Link::PylonarLink;

TEST(TunnelWindow, FreshRepeatedAndStaleSequences) {
  uint64_t largest = 0, mask = 0;
  struct Step {
    uint64_t seq;
    bool fresh;
  };
  for (const auto& s : {Step{10, true}, Step{9, true}, Step{9, false}, Step{74, true}, Step{10, false}, Step{11, true},
                        Step{74, false}})
    EXPECT_EQ(TunnelRawUdp::Window(largest, mask, s.seq), s.fresh) << s.seq;
}

class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalStunOnly();
    Base::Prefs::SetLinkPort(FreeUdpPort());
    phoneLink.PhoneLinkEnabled = [this] { return linkOn.load(); };
    phoneLink.OpenUdpTarget = [this](const std::string& host, int port) -> std::shared_ptr<UdpSocket> {
      requested = host + ":" + std::to_string(port);
      if (host != "127.0.0.1" || port != echo.Port()) return nullptr;  // the only allowed target here
      auto s = std::make_shared<UdpSocket>();
      s->Connect(Loopback(static_cast<uint16_t>(port)));
      return s;
    };
    tunnel = std::make_shared<TunnelRawUdp>(phoneLink);
    video = phoneLink;
    video.Tunnel = tunnel;
  }

  // Starts Serve on the PC's side of a device link; returns the phone's side and the answer.
  struct Open {
    Link::LinkedPair pair;
    std::future<void> served;
    nlohmann::json answer;
  };
  Open Start(int port) {
    Open o;
    o.pair = Link::Handshake();
    auto server = o.pair.Server;
    o.served = std::async(std::launch::async, [this, server, port] {
      tunnel->Serve(server, {{Msg::Type, Msg::RawUdp}, {TunnelMsg::TargetHost, "127.0.0.1"}, {TunnelMsg::TargetPort, port}});
    });
    o.answer = *PL::ReceiveJson(*o.pair.Client);
    return o;
  }
  static std::array<uint8_t, 32> KeyOf(const nlohmann::json& answer) {
    auto k = FromBase64(answer[TunnelMsg::Key].get<std::string>());
    std::array<uint8_t, 32> key{};
    std::copy(k->begin(), k->end(), key.begin());
    return key;
  }
  static std::vector<uint8_t> Opened(BarePeer& p, const std::vector<uint8_t>& d) {
    std::vector<uint8_t> plain(d.size());
    const int n = RawVideo::Open(*p.cipher, Sealed::HostPrefix, d.data(), d.size(), plain.data());
    EXPECT_GE(n, 0);
    plain.resize(static_cast<size_t>(std::max(n, 0)));
    return plain;
  }

  UdpEcho echo;
  std::string requested;
  std::atomic<bool> linkOn{true};
  UdpNeighbours phoneLink;
  std::shared_ptr<TunnelRawUdp> tunnel;
  // The video path's neighbours: the phone link's, with the tunnel it lends the port to.
  UdpNeighbours video;
};

TEST_F(Tunnel, DatagramsReachTheTargetAndComeBack) {
  auto o = Start(echo.Port());
  ASSERT_EQ(o.answer[Msg::Type], TunnelMsg::Accepted);
  const uint16_t port = static_cast<uint16_t>(o.answer[TunnelMsg::LinkPort].get<int>());
  EXPECT_EQ(port, Base::Prefs::LinkPort());
  EXPECT_TRUE(tunnel->HasOwnSocket());
  BarePeer phone(KeyOf(o.answer));
  phone.SendTo(Loopback(port), phone.Sealed(Sealed::ViewerPrefix, Sealed::Hello, 1));
  ASSERT_TRUE(phone.NextOfKind(Sealed::Answer));
  phone.SendTo(Loopback(port), phone.Sealed(Sealed::ViewerPrefix, Sealed::TunnelData, 2, {'p', 'i', 'n', 'g'}));
  auto back = phone.NextOfKind(Sealed::TunnelData);
  ASSERT_TRUE(back);
  EXPECT_EQ(Opened(phone, back->bytes), (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
  // A replay is dropped; a short or foreign datagram is ignored.
  phone.SendTo(Loopback(port), phone.Sealed(Sealed::ViewerPrefix, Sealed::TunnelData, 2, {'x'}));
  phone.SendTo(Loopback(port), std::vector<uint8_t>(25, 0xD6));
  EXPECT_FALSE(phone.NextOfKind(Sealed::TunnelData, 300));

  // The phone moves to another address: a kind 3 from there is answered there.
  BarePeer moved(KeyOf(o.answer));
  moved.SendTo(Loopback(port), moved.Sealed(Sealed::ViewerPrefix, Sealed::Ping, 3));
  ASSERT_TRUE(moved.NextOfKind(Sealed::Answer));

  PL::SendJson(*o.pair.Client, {{Msg::Type, TunnelMsg::KeepAlive}});
  EXPECT_EQ((*PL::ReceiveJson(*o.pair.Client))[Msg::Type], TunnelMsg::KeepAliveAnswer);
  // Any other message ends the tunnel, and the phone hears a bye at its last address.
  PL::SendJson(*o.pair.Client, {{Msg::Type, "something else"}});
  ASSERT_EQ(o.served.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  EXPECT_TRUE(moved.NextOfKind(Sealed::Bye));
  EXPECT_EQ(tunnel->OpenCount(), 0u);
  EXPECT_FALSE(tunnel->HasOwnSocket()) << "the port is given up with the last tunnel";
}

TEST_F(Tunnel, RefusedWhenTheTargetIsNotAllowedOrThePhoneLinkIsOff) {
  auto o = Start(echo.Port() == 9 ? 10 : 9);
  EXPECT_EQ(o.answer[Msg::Type], TunnelMsg::Refused);
  EXPECT_EQ(o.served.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  linkOn = false;
  requested.clear();
  auto off = Start(echo.Port());
  EXPECT_EQ(off.answer[Msg::Type], TunnelMsg::Refused);
  EXPECT_TRUE(requested.empty()) << "no target is opened while the phone link is off";
}

TEST_F(Tunnel, TheVideoPathLendsItsSocketAndGivesThePortBack) {
  LogLines log;
  auto host = std::make_unique<RawVideo>(log.Sink(), true, video);
  ASSERT_TRUE(host->SharesLinkPort());
  auto o = Start(echo.Port());
  ASSERT_EQ(o.answer[Msg::Type], TunnelMsg::Accepted);
  EXPECT_FALSE(tunnel->HasOwnSocket()) << "the tunnel uses the video path's socket";
  BarePeer phone(KeyOf(o.answer));
  const uint16_t port = host->LocalPort();
  phone.SendTo(Loopback(port), phone.Sealed(Sealed::ViewerPrefix, Sealed::TunnelData, 1, {'a'}));
  auto back = phone.NextOfKind(Sealed::TunnelData);
  ASSERT_TRUE(back) << "datagrams the video path cannot open reach the tunnel";
  EXPECT_EQ(Opened(phone, back->bytes), (std::vector<uint8_t>{'a'}));

  // The video path ends while the tunnel is open: the tunnel listens on the port again.
  host.reset();
  EXPECT_TRUE(tunnel->HasOwnSocket());
  phone.SendTo(Loopback(port), phone.Sealed(Sealed::ViewerPrefix, Sealed::TunnelData, 2, {'b'}));
  back = phone.NextOfKind(Sealed::TunnelData);
  ASSERT_TRUE(back);
  EXPECT_EQ(Opened(phone, back->bytes), (std::vector<uint8_t>{'b'}));

  // A new video path takes the port over again; when the tunnel then ends, the socket stays.
  host = std::make_unique<RawVideo>(log.Sink(), true, video);
  EXPECT_TRUE(host->SharesLinkPort());
  PL::SendJson(*o.pair.Client, {{Msg::Type, "done"}});
  ASSERT_EQ(o.served.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  EXPECT_EQ(tunnel->BorrowedSocket(), host->Socket());
  EXPECT_FALSE(host->Socket()->Closed());
}

}  // namespace
}  // namespace Pylonar::Tests::Udp
