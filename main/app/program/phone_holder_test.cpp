// The program's holder of its phone link: it hands out the link made last, and what the phone
// files windows were given keeps that link for their workers after boot dropped it; the
// companion host's start and stop renew the held link's announcement to the account.
#include <gtest/gtest.h>

#include "main/app/program/phone_wiring.h"
#include "main/app/program/serve_wiring.h"
#include "main/base/prefs.h"
#include "main/cloud/cloud_sync.h"
#include "main/phone/link/phone_link_prefs.h"
#include "main/phone/link/phone_test_support.h"
#include "main/serve/listener/host_neighbours.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

Link::PhoneService::Neighbours Quiet(const std::string& id) {
  Link::PhoneService::Neighbours n;
  n.account = std::make_shared<Tests::Phone::FakeAccount>(id);
  n.discovery = false;
  n.keepRelays = false;
  return n;
}

TEST(ProgramPhone, HandsOutTheLinkMadeLastAndTheFilesCallsKeepTheirLink) {
  auto holder = std::make_shared<ProgramPhone>();
  EXPECT_EQ(holder->Current(), nullptr);
  ASSERT_TRUE(holder->RawTunnel());
  auto first = MakeProgramPhoneLinkOver(*holder, Quiet("pc-a"), nullptr);
  EXPECT_EQ(holder->Current(), first);
  auto second = MakeProgramPhoneLinkOver(*holder, Quiet("pc-b"), nullptr);
  EXPECT_EQ(holder->Current(), second);

  // The files windows' calls are made over the link held then.
  const auto services = holder->FilesServices();
  ASSERT_TRUE(services.calls && services.displayName);
  std::weak_ptr<Link::PhoneService> made = second;
  first.reset();
  second.reset();
  // Boot dropped its link: the windows' calls still reach it.
  EXPECT_FALSE(made.expired());
  Link::Peer phone;
  phone.Id = "phone-1";
  phone.Name = "Pocket";
  EXPECT_EQ(services.displayName(phone), "Pocket");
  // A window's services (and its workers' copies of the calls) keep it after the holder went too.
  holder.reset();
  EXPECT_FALSE(made.expired());
}

TEST(ProgramPhone, TheLinkGoesWithTheHolderAndTheWindowsServicesOnceBootDroppedIt) {
  std::weak_ptr<Link::PhoneService> made;
  {
    auto holder = std::make_shared<ProgramPhone>();
    auto link = MakeProgramPhoneLinkOver(*holder, Quiet("pc-a"), nullptr);
    made = link;
    ASSERT_TRUE(holder->FilesServices().calls);
    auto relay = ProgramPhoneRelay(holder);
    EXPECT_FALSE(relay.isRelayPort(1));
  }
  EXPECT_TRUE(made.expired()) << "nothing keeps the link past its holder";
}

// A LAN responder that announces nothing (the tests stay off the network).
struct SilentResponder final : Companion::CompanionHost::Announcement {
  void Advertise(uint16_t, const std::vector<std::pair<std::string, std::string>>&) override {}
};

// An account that is signed in and has nothing more to say.
struct SignedInCloud final : Cloud::CloudSync {
  bool IsSignedIn() override { return true; }
  void SignIn() override {}
  void SignOff() override {}
  void SetActive(bool) override {}
  void OnResume() override {}
  void OnSuspend() override {}
  void WakeSync() override {}
  void DropHub(const std::string&) override {}
  void SetOtpStore(Codes::OtpStore*) override {}
  int64_t ClockOffset() override { return 0; }
  std::string DeviceId() override { return "pc-a"; }
  std::vector<Device> Devices() override { return {}; }
  bool HasOpenRequest(const std::string&) override { return false; }
  std::string Explain(const std::string&, bool) override { return {}; }
  void PutNote(const std::string&, const nlohmann::json&) override {}
  std::optional<nlohmann::json> GetNote(const std::string&, const std::string&, int64_t) override { return std::nullopt; }
  void DeleteNote(const std::string&) override {}
};

// The companion host tells the account of its start and of its stop through the running phone
// link, each time at once (the link's own next announcement is ten minutes away).
TEST(ProgramPhone, TheCompanionHostsStartAndStopAnnounceThisPcThroughTheLink) {
  Base::Prefs::SetBool(Link::PhoneLinkPrefs::OutsideAccessKey, false);
  auto account = std::make_shared<Tests::Phone::FakeAccount>("pc-a");
  auto n = Quiet("pc-a");
  n.account = account;
  n.localAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
  auto holder = std::make_shared<ProgramPhone>();
  auto link = MakeProgramPhoneLinkOver(*holder, n, nullptr);
  const auto announced = [&] {
    std::lock_guard lock(account->mu);
    return account->announced.size();
  };
  link->Run().Start();
  ASSERT_TRUE(account->asked.WaitUntil([&] { return announced() == 1 && link->Run().Port() > 0; }));

  SignedInCloud cloud;
  ProgramHost host(nullptr, [] { return std::make_unique<SilentResponder>(); });
  host.AnnounceThrough(holder);
  host.SetCloud(&cloud);
  const auto turn = [&](bool on) {
    Base::Prefs::SetBool(Companion::CompanionHost::HostSwitchKey, on);
    host.Host()->Refresh();
    return host.Host()->IsRunning() == on;
  };
  ASSERT_TRUE(turn(true));
  ASSERT_TRUE(account->asked.WaitUntil([&] { return announced() == 2; })) << "the start is announced";
  ASSERT_TRUE(turn(false));
  ASSERT_TRUE(account->asked.WaitUntil([&] { return announced() == 3; })) << "the stop is announced";
  {
    std::lock_guard lock(account->mu);
    EXPECT_EQ(account->announced.back().value("port", 0), link->Run().Port());
  }

  // The host does not keep the holder: once it is gone, an announcement asked of the host's
  // neighbours (as the host's own thread asks) goes nowhere.
  std::weak_ptr<ProgramPhone> gone = holder;
  holder.reset();
  // The host's thread holds the holder only while it announces through it.
  ASSERT_TRUE(Tests::WaitUntil([&] { return gone.expired(); }, 10000)) << "the host keeps the phone holder";
  host.Host()->Neighbours()->AnnounceLink("companion-host");
  EXPECT_EQ(announced(), 3u);
  link->Run().Stop();
}

}  // namespace
}  // namespace Pylonar
