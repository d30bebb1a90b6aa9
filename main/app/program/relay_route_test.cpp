// The program's route for SSH and VNC through a PC of the account, in network namespaces: this
// PC ("away") reaches the PC at home over one network; the server stands in a third namespace
// that only the PC at home reaches. Both PCs run their phone links; this one is made as the
// program makes it, so the program's relays go through it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "main/app/program/phone_wiring.h"
#include "main/app/program/session_views.h"
#include "main/link/test_util.h"
#include "main/phone/link/phone_test_support.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

namespace T = ::Pylonar::Tests;
using T::Link::Namespaces;
using T::Phone::FakeAccount;
using T::Phone::Listening;

constexpr const char* Server = "10.79.0.2";

class RelayRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tag = std::to_string(::getpid());
    away_ = "pyl-" + tag + "-aw";
    home_ = "pyl-" + tag + "-ho";
    lan_ = "pyl-" + tag + "-ln";
    if (auto why = ns_.Add(away_); !why.empty()) GTEST_SKIP() << "ip netns is not permitted here: " << why;
    ASSERT_EQ(ns_.Add(home_), "");
    ASSERT_EQ(ns_.Add(lan_), "");
    ASSERT_EQ(ns_.Join(away_, "10.80.0.1/24", home_, "10.80.0.2/24"), "");
    ASSERT_EQ(ns_.Join(home_, "10.79.0.1/24", lan_, std::string(Server) + "/24"), "");
    // The servers behind the PC at home: each sends back what it reads.
    for (auto& server : servers_) {
      server = Namespaces::In(lan_, [] { return std::make_unique<Listening>(true); }).get();
      ASSERT_TRUE(server->Ok());
      echoes_.emplace_back([s = server.get()] {
        while (auto c = s->Accept()) {
          char buf[4096];
          for (size_t n; (n = c->Read(buf, sizeof buf)) > 0;) c->WriteAll(buf, n);
        }
      });
    }

    auto homeAccount = std::make_shared<FakeAccount>("pc-home");
    {
      std::lock_guard lock(homeAccount->mu);
      homeAccount->registered.push_back("pc-away");
    }
    home = Namespaces::In(home_, [homeAccount] { return T::Phone::QuietPc(homeAccount, true); }).get();
    ASSERT_GT(home->Run().Port(), 0);

    auto awayAccount = std::make_shared<FakeAccount>("pc-away");
    {
      std::lock_guard lock(awayAccount->mu);
      awayAccount->registered.push_back("pc-home");
      Link::Peer pc;
      pc.Id = "pc-home";
      pc.Name = "Home PC";
      pc.Kind = Link::PhoneRoster::PcKind;
      pc.Addresses = {"10.80.0.2"};
      pc.Port = home->Run().Port();
      pc.TextA = "10.80.0.2:" + std::to_string(home->Run().Port());
      pc.LiveFlagA = true;  // its link entry says it is reachable
      pc.Online = true;
      awayAccount->devices.push_back(pc);
    }
    Link::PhoneService::Neighbours an;
    an.account = awayAccount;
    an.discovery = false;
    an.keepRelays = false;
    away = MakeProgramPhoneLinkOver(*phone_, an, nullptr);
    awayWatch_ = away->Roster().Changed.connect([this] { awayChanged_.Add(); });
    Namespaces::In(away_, [this] {
      away->Run().Start();
      return 0;
    }).get();
    ASSERT_TRUE(awayChanged_.WaitUntil([&] {
      auto pcs = away->Roster().ReachablePeers();
      return pcs && !pcs->empty();
    }, 10000));
  }
  void TearDown() override {
    away.reset();
    home.reset();
    for (auto& s : servers_)
      if (s) s->Shutdown();
    for (auto& t : echoes_) t.join();
    phone_->AllowSavedHostsThrough({});
  }
  Hosts::Host Saved(Hosts::Protocol protocol, int port) {
    Hosts::Host h;
    h.Protocol = protocol;
    h.Address = Server;
    h.Port = port;
    h.SetViaPc("pc-home");
    h.SetViaPcPinned(true);
    return h;
  }
  // The route the program gives this PC's view, and what comes back through it.
  std::pair<Sftp::FileHost::Route, std::string> Through(const Hosts::Host& h, const std::string& text) {
    return Namespaces::In(away_, [this, h, text] {
             auto route = ProgramRoute(ProgramPhoneRelay(phone_), nullptr, h);
             std::string back;
             try {
               auto c = Link::TcpClient::Connect(route.Address, static_cast<uint16_t>(route.Port), 5000);
               c->SetReceiveTimeoutMs(10000);
               c->WriteAll(text.data(), text.size());
               char buf[256];
               while (back.size() < text.size()) {
                 const size_t n = c->Read(buf, sizeof buf);
                 if (n == 0) break;
                 back.append(buf, n);
               }
             } catch (const std::exception&) {
             }
             return std::pair{route, back};
           })
        .get();
  }

  Namespaces ns_;
  std::string away_, home_, lan_;
  std::unique_ptr<Listening> servers_[2];
  std::vector<std::thread> echoes_;
  std::unique_ptr<Link::PhoneService> home;
  // This PC's link as the program holds it.
  std::shared_ptr<ProgramPhone> phone_ = std::make_shared<ProgramPhone>();
  T::EventCount awayChanged_;
  std::shared_ptr<Link::PhoneService> away;
  boost::signals2::scoped_connection awayWatch_;
};

TEST_F(RelayRoute, SavedSshAndVncHostsAreReachedThroughThePcAtHomeOthersAreNot) {
  const int saved = servers_[0]->Port(), unsaved = servers_[1]->Port();
  // The account's saved hosts are what the PC at home may be asked to reach.
  phone_->AllowSavedHostsThrough({Saved(Hosts::Protocol::SSH, saved), Saved(Hosts::Protocol::VNC, saved)});
  for (auto protocol : {Hosts::Protocol::SSH, Hosts::Protocol::VNC}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    auto [route, back] = Through(Saved(protocol, saved), "over the relay");
    EXPECT_TRUE(route.ViaPeer);
    EXPECT_EQ(route.Address, "127.0.0.1");
    EXPECT_TRUE(away->Tunnels().IsTunnelPort(route.Port));
    // The host key is checked under the server's own address, not the loopback port.
    EXPECT_EQ(route.Label, std::string(Server) + ":" + std::to_string(saved));
    EXPECT_EQ(back, "over the relay");
  }
  // A host of the home network that is not saved: the PC at home is no open relay.
  auto [route, back] = Through(Saved(Hosts::Protocol::SSH, unsaved), "nobody");
  EXPECT_TRUE(route.ViaPeer);
  EXPECT_EQ(back, "");
}

}  // namespace
}  // namespace Pylonar
