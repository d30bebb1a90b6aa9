#include <gtest/gtest.h>

#include <thread>

#include "main/base/prefs.h"
#include "main/link/bridge.h"
#include "main/link/messages.h"
#include "main/link/rtc_services.h"
#include "main/link/server.h"
#include "main/link/udp/tunnel_raw_udp.h"
#include "main/link/udp/udp_socket.h"
#include "main/link/udp/udp_test_util.h"
#include "main/phone/link/phone_service.h"
#include "main/phone/link/phone_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Phone {
namespace {

// Sends back what it reads, one connection at a time, until the test ends.
struct EchoServer {
  Listening listening;
  std::thread thread{[this] {
    while (auto c = listening.Accept()) {
      char buf[4096];
      for (size_t n; (n = c->Read(buf, sizeof buf)) > 0;) c->WriteAll(buf, n);
    }
  }};
  ~EchoServer() {
    listening.Shutdown();
    thread.join();
  }
};

// Writes `text` and reads as many bytes back; what came back.
std::string RoundTrip(TcpClient& c, const std::string& text) {
  c.WriteAll(text.data(), text.size());
  std::string back(text.size(), '\0');
  size_t got = 0;
  while (got < back.size()) {
    const size_t n = c.Read(back.data() + got, back.size() - got);
    if (n == 0) break;
    got += n;
  }
  back.resize(got);
  return back;
}

// Two PCs of the account: the one at home runs its link, this one reaches it at its public
// end point.
struct HomeAndAway {
  std::shared_ptr<FakeAccount> homeAccount = std::make_shared<FakeAccount>("pc-home");
  std::unique_ptr<PhoneService> home, away;
  // What the home PC's features serve.
  std::shared_ptr<PL::RequestTable> requests = std::make_shared<PL::RequestTable>();
  explicit HomeAndAway(bool awayRuns, std::function<void(PL::RequestTable&)> serve = {}) {
    if (serve) serve(*requests);
    {
      std::lock_guard lock(homeAccount->mu);
      homeAccount->registered.push_back("pc-away");
    }
    home = QuietPc(homeAccount, true, {}, requests);
    // Each PC knows the other as a device of the account: the away PC serves a link only
    // when the device that answers is the home PC it asked for.
    auto awayAccount = std::make_shared<FakeAccount>("pc-away");
    {
      std::lock_guard lock(awayAccount->mu);
      awayAccount->registered.push_back("pc-home");
    }
    away = QuietPc(awayAccount, awayRuns);
  }
  Peer Home() {
    Peer pc;
    pc.Id = "pc-home";
    pc.Name = "Home PC";
    pc.Kind = PhoneRoster::PcKind;
    pc.TextA = "127.0.0.1:" + std::to_string(home->Run().Port());
    pc.LinkKey = home->Roster().LinkId();
    return pc;
  }
};

TEST(PhoneTunnel, TheConsoleModeOpensTheFarPcsOwnDesktopAtItsSize) {
  // The far PC's remote desktop host: it records each request and joins the channel to an
  // echo server standing for its desktop.
  EchoServer desktop;
  std::mutex mu;
  std::vector<Json> asked;
  std::atomic<bool> refuse{false};
  auto rdpHost = [&](const PL::ChannelPtr& ch, const Json& request) {
    {
      std::lock_guard lock(mu);
      asked.push_back(request);
    }
    if (refuse) return false;
    PL::SendJson(*ch, PL::Request(Msg::Ok));
    PL::Bridge(ch, TcpClient::Connect("127.0.0.1", static_cast<uint16_t>(desktop.listening.Port()), 5000));
    return true;
  };
  HomeAndAway pcs(true, [&](PL::RequestTable& t) { t.Set(Msg::Desktop, rdpHost); });
  auto& away = *pcs.away;
  const HomeTunnels::ConsoleSize size{1600, 900, 125};
  const int port = away.Tunnels().Open(pcs.Home(), HomeTunnels::ConsoleHost, 0, size);
  EXPECT_EQ(away.Tunnels().Open(pcs.Home(), HomeTunnels::ConsoleHost, 0, size), port);
  EXPECT_NE(away.Tunnels().Open(pcs.Home(), HomeTunnels::ConsoleHost, 0, HomeTunnels::ConsoleSize{1280, 720, 100}), port)
      << "another desktop size, another tunnel";
  EXPECT_FALSE(away.Tunnels().HasUdpTunnel(port)) << "the console carries no UDP";

  // Only the first connection after the viewer asked for it wants a fresh desktop.
  away.Tunnels().FreshStartUntil(Sys::TickMs() + 30'000);
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh);
    auto viewer = TcpClient::Connect("127.0.0.1", static_cast<uint16_t>(port), 5000);
    viewer->SetReceiveTimeoutMs(10000);
    EXPECT_EQ(RoundTrip(*viewer, "desktop bytes"), "desktop bytes");
    std::lock_guard lock(mu);
    ASSERT_FALSE(asked.empty());
    const Json& r = asked.back();
    EXPECT_EQ(r.value(Msg::DesktopArgs[0], 0), 1600);
    EXPECT_EQ(r.value(Msg::DesktopArgs[1], 0), 900);
    EXPECT_EQ(r.value(Msg::DesktopArgs[2], 0), 125);
    EXPECT_EQ(r.value(Msg::Flag, false), fresh);
  }

  // A refusal closes the viewer's connection and stays as the tunnel's last error.
  refuse = true;
  EXPECT_EQ(away.Tunnels().LastError(), "");
  auto viewer = TcpClient::Connect("127.0.0.1", static_cast<uint16_t>(port), 5000);
  viewer->SetReceiveTimeoutMs(10000);
  char b = 0;
  EXPECT_EQ(viewer->Read(&b, 1), 0u);
  EXPECT_TRUE(Tests::WaitUntil([&] { return away.Tunnels().LastError() == Msg::NotAvailable; })) << away.Tunnels().LastError();
  away.Tunnels().ClearError();
  EXPECT_EQ(away.Tunnels().LastError(), "");
  pcs.away.reset();
}

TEST(PhoneTunnel, DatagramsToTheTunnelPortReachAUdpServiceBehindTheOtherPc) {
  // The UDP service is the far PC's remote desktop host, which the far PC's rule lets through
  // on loopback, as the program has it.
  Udp::UdpEcho rdpHost{"re:"};
  UdpNeighbours rule;
  rule.PhoneLinkEnabled = [] { return true; };
  rule.OpenUdpTarget = [&](const std::string& host, int port) {
    return PhoneReceiver::UdpTarget(host, port, {}, [&]() -> std::optional<int> { return rdpHost.Port(); });
  };
  Base::Prefs::SetLinkPort(Tests::FreeUdpPort());
  auto raw = std::make_shared<TunnelRawUdp>(rule);
  HomeAndAway pcs(false, [raw](PL::RequestTable& t) {
    t.Set(Msg::RawUdp, [raw](const PL::ChannelPtr& ch, const Json& request) {
      raw->Serve(ch, request);
      return true;
    });
  });
  const int port = pcs.away->Tunnels().Open(pcs.Home(), PhoneReceiver::RdpHostName, 3389);
  ASSERT_TRUE(pcs.away->Tunnels().HasUdpTunnel(port));
  UdpSocket program;
  ASSERT_TRUE(program.Bind(0, 0x7f000001));
  const Endpoint4 tunnel{0x7f000001, static_cast<uint16_t>(port)};
  std::string reply;
  // Datagrams sent before the flow is set up are dropped: send until one comes back.
  EXPECT_TRUE(Tests::WaitUntil([&] {
    const std::string text = "ping";
    program.SendTo(tunnel, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    uint8_t buf[256];
    const int n = program.Receive(buf, sizeof buf, nullptr, 200);
    if (n > 0) reply.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    return !reply.empty();
  }, 10000));
  EXPECT_EQ(reply, "re:ping");
  pcs.away.reset();
  pcs.home.reset();
}

TEST(PhoneTunnel, AConnectionToTheLoopbackPortReachesAHostBehindTheOtherPc) {
  EchoServer echo;
  // The PC at home runs its link; this PC reaches it at its public end point.
  auto homeAccount = std::make_shared<FakeAccount>("pc-home");
  {
    std::lock_guard lock(homeAccount->mu);
    homeAccount->registered.push_back("pc-away");
  }
  PhoneService::Neighbours homeN;
  homeN.account = homeAccount;
  homeN.discovery = false;
  homeN.keepRelays = false;
  // The host behind the home PC is a service of its own here.
  homeN.receiver.moreServices = {static_cast<uint16_t>(echo.listening.Port())};
  PhoneService home(homeN);
  home.Run().Start();
  ASSERT_TRUE(homeAccount->asked.WaitUntil([&] { return home.Run().Port() > 0; }));

  std::atomic<bool> sameUser{true};
  PhoneService::Neighbours awayN;
  auto awayAccount = std::make_shared<FakeAccount>("pc-away");
  {
    std::lock_guard lock(awayAccount->mu);
    awayAccount->registered.push_back("pc-home");
  }
  awayN.account = awayAccount;
  awayN.discovery = false;
  awayN.tunnelCaller = [&](uint16_t, uint16_t) { return sameUser.load(); };
  PhoneService away(awayN);
  Peer pc;
  pc.Id = "pc-home";
  pc.Name = "Home PC";
  pc.Kind = PhoneRoster::PcKind;
  pc.TextA = "127.0.0.1:" + std::to_string(home.Run().Port());
  pc.LinkKey = home.Roster().LinkId();

  const int port = away.Tunnels().Open(pc, "127.0.0.1", echo.listening.Port());
  EXPECT_EQ(away.Tunnels().Open(pc, "127.0.0.1", echo.listening.Port()), port) << "the same key, the same port";
  EXPECT_TRUE(away.Tunnels().IsTunnelPort(port));
  EXPECT_NE(away.Tunnels().Open(pc, "127.0.0.1", echo.listening.Port() + 1), port);

  auto viewer = TcpClient::Connect("127.0.0.1", static_cast<uint16_t>(port), 5000);
  viewer->SetReceiveTimeoutMs(10000);
  const std::string hello = "through the tunnel";
  viewer->WriteAll(hello.data(), hello.size());
  std::string back(hello.size(), '\0');
  size_t got = 0;
  while (got < back.size()) {
    const size_t n = viewer->Read(back.data() + got, back.size() - got);
    ASSERT_GT(n, 0u);
    got += n;
  }
  EXPECT_EQ(back, hello);

  // Another user's connection is closed without reaching the other PC.
  sameUser = false;
  auto other = TcpClient::Connect("127.0.0.1", static_cast<uint16_t>(port), 5000);
  other->SetReceiveTimeoutMs(10000);
  char b = 0;
  EXPECT_EQ(other->Read(&b, 1), 0u);
}

}  // namespace
}  // namespace Pylonar::Tests::Phone
