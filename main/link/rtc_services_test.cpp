#include "main/link/rtc_services.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "main/link/rtc/rtc_fixture.h"
#include "main/link/udp/udp_socket.h"
#include "main/link/udp/udp_test_util.h"
#include "platform/clock.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Link {
namespace {

using Tests::Udp::UdpEcho;

class RtcServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RtcTest::UseLoopbackOnly();
    RtcTest::Connect(pair);
    pair.B->TunnelOpened.connect([this](RtcPeer::PipePtr pipe) {
      served.push_back(pipe);
      PylonarLink::ServeUdp(pipe, receiver);
    });
  }
  void TearDown() override {
    PylonarLink::UdpRelayIdleMs = 120'000;
    PylonarLink::UdpRelayCheckMs = 30'000;
  }
  RtcPeer::PipePtr Open(const std::string& rest) {
    return pair.A->OpenDatagram(std::string(RtcPeer::TunnelPrefix) + rest, 5000);
  }
  RtcTest::PeerPair pair;
  RtcTest::NullReceiver receiver;
  std::vector<RtcPeer::PipePtr> served;  // touched on the library's thread only
};

TEST_F(RtcServicesTest, ADatagramChannelIsRelayedToTheAllowedUdpTarget) {
  UdpEcho echo;
  std::vector<std::pair<std::string, int>> asked;
  receiver.UdpTargets = [&](const std::string& host, int port) -> std::shared_ptr<UdpSocket> {
    asked.emplace_back(host, port);
    auto s = std::make_shared<UdpSocket>();
    auto to = Endpoint4::Parse(host, port);
    if (!to || !s->Connect(*to)) return nullptr;
    return s;
  };
  auto pipe = Open("|127.0.0.1| " + std::to_string(echo.Port()));
  std::mutex m;
  std::vector<std::vector<uint8_t>> got;
  Tests::EventCount came;  // raised after each echo received
  pipe->SetHandler([&](std::vector<uint8_t> msg) {
    {
      std::lock_guard lock(m);
      got.push_back(std::move(msg));
    }
    came.Add();
  });
  for (uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(pipe->Send(std::vector<uint8_t>(100 * i, i)));
  ASSERT_TRUE(came.WaitUntil([&] {
    std::lock_guard lock(m);
    return got.size() == 3;
  }));
  std::sort(got.begin(), got.end());
  for (uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(got[i - 1], std::vector<uint8_t>(100 * i, i));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("127.0.0.1"), static_cast<int>(echo.Port())));
}

TEST_F(RtcServicesTest, ChannelsWithBadLabelsUnknownNamesOrRefusedTargetsAreClosed) {
  receiver.UdpTargets = [](const std::string&, int) -> std::shared_ptr<UdpSocket> { return nullptr; };
  for (const std::string& rest : std::vector<std::string>{"|only-two", "|127.0.0.1|notaport", "|127.0.0.1|7x", "|a|b|c",
                                 std::string("|") + PylonarLink::NamedChannelMarker + "|nobody", "|127.0.0.1|9"}) {
    auto pipe = Open(rest);
    EXPECT_TRUE(Tests::WaitUntil([&] { return pipe->IsClosed(); }, 5000)) << rest;
  }
}

TEST_F(RtcServicesTest, ANamedChannelGoesToTheFeatureThatRegisteredItInTheReceiversTable) {
  std::promise<RtcPeer::PipePtr> handed;
  receiver.channels->Set("viewer-7", [&](RtcPeer::PipePtr p) { handed.set_value(p); });
  // A key of another program's table is not served here.
  PylonarLink::NamedChannels other;
  std::atomic<bool> otherHanded{false};
  other.Set("viewer-8", [&](RtcPeer::PipePtr) { otherHanded = true; });
  auto pipe = Open(std::string("|") + PylonarLink::NamedChannelMarker + "|viewer-7");
  auto fut = handed.get_future();
  ASSERT_EQ(fut.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  auto theirs = fut.get();
  EXPECT_EQ(theirs->Label(), std::string(RtcPeer::TunnelPrefix) + "|" + PylonarLink::NamedChannelMarker + "|viewer-7");
  EXPECT_FALSE(pipe->IsClosed());
  auto elsewhere = Open(std::string("|") + PylonarLink::NamedChannelMarker + "|viewer-8");
  EXPECT_TRUE(Tests::WaitUntil([&] { return elsewhere->IsClosed(); }, 5000));
  EXPECT_FALSE(otherHanded);
  receiver.channels->Remove("viewer-7");
  EXPECT_FALSE(receiver.channels->Find("viewer-7"));
  EXPECT_TRUE(other.Find("viewer-8"));
}

TEST_F(RtcServicesTest, AnIdleRelayIsClosedAndTrafficKeepsItOpen) {
  PylonarLink::UdpRelayIdleMs = 600;
  PylonarLink::UdpRelayCheckMs = 100;
  UdpEcho echo;
  receiver.UdpTargets = [&](const std::string& host, int port) -> std::shared_ptr<UdpSocket> {
    auto s = std::make_shared<UdpSocket>();
    s->Connect(*Endpoint4::Parse(host, port));
    return s;
  };
  auto busy = Open("|127.0.0.1|" + std::to_string(echo.Port()));
  auto idle = Open("|127.0.0.1|" + std::to_string(echo.Port()));
  Tests::EventCount echoes;
  busy->SetHandler([&](std::vector<uint8_t>) { echoes.Add(); });
  // The relays' time is the test's from here on (going on from the time they started with):
  // each step moves it on and sends one datagram through the busy relay, which counts once its
  // echo is back.
  Tests::ScopedFakeClock clock(Sys::TickMs());
  int sent = 0;
  auto step = [&](int64_t ms) {
    clock->Advance(ms);
    ASSERT_TRUE(busy->Send(std::vector<uint8_t>{1}));
    ASSERT_TRUE(echoes.WaitFor(++sent, 5000));
  };
  for (int i = 0; i < 15; ++i) step(100);
  EXPECT_TRUE(Tests::WaitUntil([&] { return idle->IsClosed(); }, 3000));
  step(100);
  EXPECT_FALSE(busy->IsClosed());
}

}  // namespace
}  // namespace Pylonar::Link
