#include <gtest/gtest.h>

#include <thread>

#include "main/link/reach.h"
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

TEST(PhoneTunnel, AConnectionToTheLoopbackPortReachesAHostBehindTheOtherPc) {
  EchoServer echo;
  PL::AllowLocalService(static_cast<uint16_t>(echo.listening.Port()));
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
  PhoneService home(homeN);
  home.Start();
  ASSERT_TRUE(Tests::WaitUntil([&] { return home.Port() > 0; }));

  std::atomic<bool> sameUser{true};
  PhoneService::Neighbours awayN;
  awayN.account = std::make_shared<FakeAccount>("pc-away");
  awayN.discovery = false;
  awayN.tunnelCaller = [&](uint16_t, uint16_t) { return sameUser.load(); };
  PhoneService away(awayN);
  Peer pc;
  pc.Id = "pc-home";
  pc.Name = "Home PC";
  pc.Kind = PhoneService::PcKind;
  pc.TextA = "127.0.0.1:" + std::to_string(home.Port());
  pc.LinkKey = home.LinkId();

  const int port = away.HomeTunnel(pc, "127.0.0.1", echo.listening.Port());
  EXPECT_EQ(away.HomeTunnel(pc, "127.0.0.1", echo.listening.Port()), port) << "the same key, the same port";
  EXPECT_TRUE(away.IsTunnelPort(port));
  EXPECT_NE(away.HomeTunnel(pc, "127.0.0.1", echo.listening.Port() + 1), port);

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
  PL::RemoveLocalService(static_cast<uint16_t>(echo.listening.Port()));
}

}  // namespace
}  // namespace Pylonar::Tests::Phone
