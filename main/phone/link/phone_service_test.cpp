#include "main/phone/link/phone_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/phone/link/phone_test_support.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Phone {
namespace {

// A service over a hand-made account on the fake clock; LAN discovery answers what the test
// puts in `found`.
struct Rig {
  Tests::ScopedFakeClock clock;
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  PhoneService::Neighbours n;
  std::mutex mu;
  std::vector<LanDiscovery::Found> found;  // under mu
  std::vector<std::string> clipboard;      // under mu
  std::atomic<int> changed{0}, finds{0};
  std::atomic<std::thread::id> finder;  // the thread of the service's cycles
  Tests::EventCount events;  // raised after each roster change and each discovery
  std::unique_ptr<PhoneService> service;

  Rig() {
    // Settings live on in the process when its tests run in one: start from outside access off.
    Base::Prefs::SetBool(PhoneLinkPrefs::OutsideAccessKey, false);
    n.account = account;
    n.mapPort = [](uint16_t, const std::string&) { return std::optional<std::string>(); };
    n.echo = [] { return std::optional<std::string>(); };
    n.unmap = [] {};
    n.uniform = [] { return 0.0; };
    n.answer = [](const std::vector<uint8_t>&, const std::function<LanDiscovery::Found()>&,
                  const std::function<bool()>&) {};
    n.find = [this](const std::vector<uint8_t>&, const std::string&, int64_t, const std::optional<std::string>&) {
      finder = std::this_thread::get_id();
      ++finds;
      events.Add();
      std::lock_guard lock(mu);
      return found;
    };
    n.localAddresses = [] { return std::vector<std::string>{"192.168.1.7"}; };
    Base::Platform::SetWriteClipboardText([this](const std::string& t) {
      std::lock_guard lock(mu);
      clipboard.push_back(t);
    });
  }
  ~Rig() {
    service.reset();
    Base::Platform::SetWriteClipboardText(nullptr);
  }
  PhoneService& Make() {
    service = std::make_unique<PhoneService>(n);
    service->Roster().Changed.connect([this] {
      ++changed;
      events.Add();
    });
    return *service;
  }
  // Starts and waits until the listener is open.
  PhoneService& Serving() {
    auto& s = service ? *service : Make();
    s.Run().Start();
    EXPECT_TRUE(account->asked.WaitUntil([&] { return s.Run().Port() > 0; }, 10000));
    return s;
  }
  void Register(const std::string& id) {
    std::lock_guard lock(account->mu);
    account->registered.push_back(id);
  }
  std::vector<std::string> Clipboard() {
    std::lock_guard lock(mu);
    return clipboard;
  }
};

TEST(PhoneService, StartAndStopFollowTheAccountAndItsSecret) {
  Rig rig;
  rig.account->canLink = false;
  auto& s = rig.Make();
  s.Run().Start();
  EXPECT_FALSE(s.Run().Running()) << "signed out, waiting for approval or over the device limit: no run";
  EXPECT_EQ(rig.account->secretAsks.load(), 0);

  rig.account->canLink = true;
  rig.account->StateChanged();
  ASSERT_TRUE(rig.account->asked.WaitUntil([&] { return s.Run().Port() > 0; }));
  EXPECT_EQ(s.Roster().LinkId(), rig.account->LinkIdText());
  EXPECT_FALSE(s.Run().FixedPort()) << "outside access is off: any free port";
  ASSERT_TRUE(rig.events.WaitUntil([&] { return rig.changed.load() >= 1; })) << "the first cycle ran";

  // A phone of the account links in and stays linked until the stop.
  rig.Register("phone-1");
  PhoneDouble phone("phone-1", "Pixel", rig.account->LinkIdText());
  auto link = phone.Dial("127.0.0.1", s.Run().Port(), rig.account->LinkIdText());
  PL::SendText(*link, "from the phone");
  EXPECT_EQ(rig.Clipboard(), std::vector<std::string>{"from the phone"});
  ASSERT_TRUE(Tests::WaitUntil([&] { return s.Links().Count() == 1; }));

  // Signing out stops the run, closes the link and raises Changed once.
  const int before = rig.changed.load();
  rig.account->canLink = false;
  rig.account->StateChanged();
  EXPECT_FALSE(s.Run().Running());
  EXPECT_EQ(s.Links().Count(), 0u);
  EXPECT_EQ(rig.changed.load(), before + 1);
  EXPECT_THROW(PL::SendText(*link, "after"), std::exception) << "the PC closed its end";

  // Signed in again a new secret restarts a running link.
  rig.account->canLink = true;
  rig.account->StateChanged();
  ASSERT_TRUE(rig.account->asked.WaitUntil([&] { return s.Run().Port() > 0; }));
  EXPECT_EQ(s.Run().RunsStarted(), 2);
  rig.account->SetSecret(std::vector<uint8_t>{'n', 'e', 'w'});
  rig.account->LinkSecretChanged();
  ASSERT_TRUE(rig.account->asked.WaitUntil([&] { return s.Roster().LinkId() == rig.account->LinkIdText() && s.Run().Port() > 0; }));
  EXPECT_EQ(s.Run().RunsStarted(), 3);
}

// Asked to announce again, a running link tells the account its end point at once; a link
// that does not run announces nothing.
TEST(PhoneService, AnAnnouncementAskedForGoesOutAtOnceOnlyWhileTheLinkRuns) {
  Rig rig;
  auto& s = rig.Make();
  s.Run().AnnounceAgain();
  EXPECT_TRUE(rig.account->announced.empty()) << "no run, nothing to announce";
  s.Run().Start();
  ASSERT_TRUE(rig.account->asked.WaitUntil([&] {
    std::lock_guard lock(rig.account->mu);
    return !rig.account->announced.empty();
  }));
  s.Run().AnnounceAgain();
  std::lock_guard lock(rig.account->mu);
  ASSERT_EQ(rig.account->announced.size(), 2u) << "the next regular announcement is ten minutes away";
  EXPECT_EQ(rig.account->announced.back().value("port", 0), s.Run().Port());
}

TEST(PhoneService, TheSecretIsAskedForWithBackOffAndNeverTwiceWithin15Seconds) {
  Rig rig;
  rig.account->SetSecret(std::nullopt);
  auto& s = rig.Make();
  s.Run().Start();
  auto asked = [&](int n) {
    return rig.clock->WaitForTimers([&] { return rig.account->secretAsks.load() == n && rig.clock->PendingTimers() > 0; });
  };
  ASSERT_TRUE(asked(1));
  // The waits are 15, 30, 60, 300 and 900 s with a jitter of -20 % (the test's draw is 0);
  // the first one's 12 s still become 15 s, the least time between two questions.
  for (int64_t wait : {15'000, 24'000}) {
    const int now = rig.account->secretAsks.load();
    rig.clock->Advance(wait - 1);
    EXPECT_EQ(rig.account->secretAsks.load(), now);
    rig.clock->Advance(1);
    ASSERT_TRUE(asked(now + 1)) << wait;
  }
  // Start cuts the third wait (48 s) short, but only at 15 s after it began.
  rig.clock->Advance(5000);
  s.Run().Start();
  // The rest of the 15 s is the run's sleep now (the cut wait's own timer may still be there).
  ASSERT_TRUE(rig.clock->WaitForTimers([&] { return rig.clock->TimerDueIn(10'000); }));
  rig.clock->Advance(9'999);
  EXPECT_EQ(rig.account->secretAsks.load(), 3);
  rig.clock->Advance(1);
  ASSERT_TRUE(asked(4));
  // The fourth wait is 240 s, the fifth and every later one 720 s.
  rig.clock->Advance(240'000);
  ASSERT_TRUE(asked(5));
  for (int n = 6; n <= 7; ++n) {
    rig.clock->Advance(719'999);
    EXPECT_EQ(rig.account->secretAsks.load(), n - 1);
    rig.clock->Advance(1);
    ASSERT_TRUE(asked(n));
  }
  // With the secret there, the run serves.
  rig.account->SetSecret(std::vector<uint8_t>{'k'});
  rig.clock->Advance(720'000);
  ASSERT_TRUE(rig.account->asked.WaitUntil([&] { return s.Run().Port() > 0; }));
}

TEST(PhoneService, TheHighestJitterStaysWithin18And1080Seconds) {
  Rig rig;
  rig.n.uniform = [] { return 0.999999; };
  rig.account->SetSecret(std::nullopt);
  auto& s = rig.Make();
  s.Run().Start();
  ASSERT_TRUE(rig.clock->WaitForTimers([&] { return rig.account->secretAsks.load() == 1 && rig.clock->PendingTimers() > 0; }));
  // The draw just under 1 makes the first wait 15 s x 1.2, less its fraction of a millisecond:
  // 17 999 ms, so the second ask comes by the 18th second and not before the wait's end.
  rig.clock->Advance(17'998);
  EXPECT_EQ(rig.account->secretAsks.load(), 1);
  rig.clock->Advance(2);
  ASSERT_TRUE(rig.account->asked.WaitUntil([&] { return rig.account->secretAsks.load() == 2; }));
}

TEST(PhoneService, NearbyPhonesAndNamesThatTellPhonesApart) {
  Rig rig;
  const int64_t now = Sys::UnixMs();
  auto phone = [&](std::string id, std::string name, std::vector<std::string> addresses, int64_t seen) {
    Peer p;
    p.Id = std::move(id);
    p.Name = std::move(name);
    p.Kind = PhoneRoster::PhoneKind;
    p.Addresses = std::move(addresses);
    p.LastSeen = seen;
    return p;
  };
  {
    std::lock_guard lock(rig.account->mu);
    rig.account->devices = {phone("aaaa1234", "Pixel", {"192.168.1.20"}, now - 60'000),
                            phone("bbbb5678", "Pixel", {"192.168.2.20"}, now - 60'000),
                            phone("abc", "Tab", {"fe80::1"}, now), phone("xyz", "Tab", {}, now)};
  }
  auto& s = rig.Serving();
  ASSERT_TRUE(rig.events.WaitUntil([&] { return s.Roster().PhonePeers().size() == 4; }));
  const auto peers = s.Roster().PhonePeers();
  EXPECT_EQ(s.Roster().DisplayName(peers[0]), "Pixel · 1234");
  EXPECT_EQ(s.Roster().DisplayName(peers[1]), "Pixel · 5678");
  EXPECT_EQ(s.Roster().DisplayName(peers[2]), "Tab · abc") << "a short id is appended whole";
  Peer alone = phone("c", "Galaxy", {}, now);
  EXPECT_EQ(s.Roster().DisplayName(alone), "Galaxy");

  struct Case {
    std::vector<std::string> addresses;
    int64_t ago;
    bool nearby;
  };
  for (const auto& c : std::vector<Case>{{{"192.168.1.20"}, 60'000, true},
                                         {{"192.168.2.20"}, 60'000, false},
                                         {{"192.168.1.20"}, PhoneRoster::NearbyMs + 1, false},
                                         {{"fe80::1"}, 0, false},
                                         {{"10.0.0.1", "192.168.1.99"}, 0, true}}) {
    EXPECT_EQ(s.Roster().IsNearby(phone("z", "Z", c.addresses, now - c.ago)), c.nearby) << c.addresses[0] << " " << c.ago;
  }
  EXPECT_EQ(PhoneRoster::Prefix("192.168.1.20"), "192.168.1");
  EXPECT_EQ(PhoneRoster::Prefix("fe80::1"), "fe80::1");
  EXPECT_EQ(PhoneRoster::Prefix("host.lan"), "host.lan");
}

TEST(PhoneService, ALocalPhoneIsDiscoveredDialledOnceAndListedWithinOneCycle) {
  Rig rig;
  rig.Register("phone-1");
  PhoneDouble phone("phone-1", "Pixel", rig.account->LinkIdText());
  Tests::Gate spoke;
  // What the phone does once the PC dialled it: the PC asks to be served, the phone sends a text.
  phone.Serve([&](const PL::ChannelPtr& link) {
    auto hello = PL::ReceiveJson(*link);
    if (!hello || PL::TypeOf(*hello) != Msg::Reverse) return;
    PL::SendText(*link, "dialled");
    spoke.Open();
    try {
      PL::ReceiveJson(*link);
    } catch (...) {
    }
  });
  {
    std::lock_guard lock(rig.mu);
    rig.found = {phone.Found()};
  }
  auto& s = rig.Serving();
  ASSERT_TRUE(spoke.WaitFor(10000));
  EXPECT_EQ(rig.Clipboard(), std::vector<std::string>{"dialled"});
  EXPECT_TRUE(s.Roster().IsLinked(phone.AsPeer()));
  EXPECT_TRUE(s.HasLivePeer());
  EXPECT_EQ(s.Roster().PhonePeers().size(), 1u);
  // The next cycle (15 s while in use) finds it again and does not dial it twice.
  rig.clock->Advance(PhoneRun::BusyCycleMs);
  ASSERT_TRUE(rig.events.WaitUntil([&] { return rig.finds.load() >= 2; }));
  ASSERT_TRUE(rig.clock->WaitForTimers([&] { return rig.clock->PendingTimers() > 0; }));
  EXPECT_EQ(phone.dialled.load(), 1);
}

// A dial of a phone found on the LAN serves the link only when the handshake names that phone:
// another phone of the account, a device not of it, or this PC itself answering at the phone's
// address is closed before it is served.
TEST(PhoneService, ADialledPhoneIsServedOnlyWhenTheOneFoundAnswers) {
  for (const std::string answering : {"phone-2", "stranger", "this-pc"}) {
    Rig rig;
    Base::Prefs::SetBool(PhoneLinkPrefs::DialPhonesKey, true);
    for (const char* id : {"phone-1", "phone-2", "this-pc"}) rig.Register(id);
    PhoneDouble impostor(answering, "Tab", rig.account->LinkIdText());
    std::atomic<bool> served{false};
    impostor.Serve([&](const PL::ChannelPtr& link) {
      auto hello = PL::ReceiveJson(*link);
      if (hello && PL::TypeOf(*hello) == Msg::Reverse) served = true;
    });
    LanDiscovery::Found found = impostor.Found();
    found.Id = "phone-1";
    {
      std::lock_guard lock(rig.mu);
      rig.found = {found};
    }
    rig.Serving();
    ASSERT_TRUE(impostor.linkEnds.WaitUntil([&] { return impostor.ended.load() == 1; })) << answering;
    EXPECT_FALSE(served.load()) << answering;
    EXPECT_TRUE(rig.Clipboard().empty()) << answering;
  }
}

TEST(PhoneService, CyclesAre60SecondsApartWhileThePersonIsAway) {
  Rig rig;
  rig.n.idleMs = [] { return uint32_t{300'000}; };
  rig.Serving();
  // The cycle's own sleep has begun (the mailbox may sleep as long on another thread).
  ASSERT_TRUE(rig.clock->WaitForTimers(
      [&] { return rig.finds.load() == 1 && rig.clock->TimerDueIn(PhoneRun::QuietCycleMs, rig.finder.load()); }));
  rig.clock->Advance(PhoneRun::BusyCycleMs);
  rig.clock->Advance(PhoneRun::QuietCycleMs - PhoneRun::BusyCycleMs - 1);
  EXPECT_EQ(rig.finds.load(), 1);
  rig.clock->Advance(1);
  ASSERT_TRUE(rig.events.WaitUntil([&] { return rig.finds.load() == 2; }));
}

TEST(PhoneService, TheListenerServesDevicesOfTheAccountOnly) {
  Rig rig;
  rig.Register("phone-1");
  auto& s = rig.Serving();
  const std::string id = rig.account->LinkIdText();
  PhoneDouble known("phone-1", "Pixel", id), stranger("phone-x", "Stranger", id);
  PL::SendText(*known.Dial("127.0.0.1", s.Run().Port(), id), "ok");
  EXPECT_EQ(rig.Clipboard(), std::vector<std::string>{"ok"});
  // The right secret is not enough: the device must be the account's.
  auto other = stranger.Dial("127.0.0.1", s.Run().Port(), id);
  EXPECT_THROW(PL::SendText(*other, "let me in"), std::exception);
  EXPECT_EQ(rig.Clipboard().size(), 1u);
  // Nor is this PC's own id, even where the account lists it among its devices.
  rig.Register(rig.account->DeviceId());
  PhoneDouble mirror(rig.account->DeviceId(), "This PC", id);
  auto self = mirror.Dial("127.0.0.1", s.Run().Port(), id);
  EXPECT_THROW(PL::SendText(*self, "me again"), std::exception);
  EXPECT_EQ(rig.Clipboard().size(), 1u);
  // A wrong secret fails the handshake and fetches the secret again.
  EXPECT_THROW(known.Dial("127.0.0.1", s.Run().Port(), "0000"), std::exception);
  ASSERT_TRUE(rig.account->asked.WaitUntil([&] { return rig.account->reloads.load() == 1; }));
}

TEST(PhoneService, OutsideAddressesNeedOutsideAccessAndAreBlockedAfterFiveFailures) {
  Rig rig;
  auto& s = rig.Serving();
  const auto ip = [](const char* t) { return boost::asio::ip::make_address(t); };
  EXPECT_TRUE(s.Run().Admits(ip("10.1.2.3")));
  EXPECT_TRUE(s.Run().Admits(ip("192.168.0.4")));
  EXPECT_TRUE(s.Run().Admits(ip("::ffff:192.168.0.4")));
  EXPECT_FALSE(s.Run().Admits(ip("8.8.8.8"))) << "outside access is off";
  s.Run().Stop();

  // A port free on every address, held until the PC's listener takes it.
  const HeldPort held;
  ASSERT_NE(held.Port(), 0);
  const uint16_t port = held.Port();
  Base::Prefs::SetBool(PhoneLinkPrefs::OutsideAccessKey, true);
  Base::Prefs::SetLinkPort(port);
  rig.Serving();
  ASSERT_TRUE(s.Run().FixedPort());
  EXPECT_EQ(s.Run().Port(), port);
  EXPECT_EQ(s.Run().PortNotice(), "");
  EXPECT_TRUE(s.Run().Admits(ip("8.8.8.8")));
  for (int i = 0; i < 4; ++i) s.Blocks().RecordFailure("8.8.8.8");
  EXPECT_TRUE(s.Run().Admits(ip("8.8.8.8"))) << "four failures do not block";
  s.Blocks().RecordFailure("8.8.8.8");
  EXPECT_FALSE(s.Run().Admits(ip("8.8.8.8")));
  EXPECT_TRUE(s.Run().Admits(ip("8.8.4.4"))) << "per address";
  rig.clock->Advance(OutsideBlocks::BlockMs - 1);
  EXPECT_FALSE(s.Run().Admits(ip("8.8.8.8")));
  rig.clock->Advance(1);
  EXPECT_TRUE(s.Run().Admits(ip("8.8.8.8"))) << "ten minutes later";
  s.Blocks().RecordFailure("8.8.8.8");
  EXPECT_FALSE(s.Run().Admits(ip("8.8.8.8"))) << "a failure soon after a block blocks again";
  // Failures ten minutes apart never add up.
  for (int i = 0; i < 6; ++i) {
    rig.clock->Advance(OutsideBlocks::BlockMs + 1);
    s.Blocks().RecordFailure("1.1.1.1");
  }
  EXPECT_FALSE(s.Blocks().IsBlocked("1.1.1.1"));
}

TEST(PhoneService, ABusyFixedPortCostsAboutThreeSecondsThenAFreePort) {
  Rig rig;
  Listening holder(true);
  ASSERT_TRUE(holder.Ok());
  Base::Prefs::SetBool(PhoneLinkPrefs::OutsideAccessKey, true);
  Base::Prefs::SetLinkPort(holder.Port());
  const int64_t before = rig.clock->TickMs();
  auto& s = rig.Serving();
  EXPECT_NE(s.Run().Port(), holder.Port());
  EXPECT_FALSE(s.Run().FixedPort());
  EXPECT_EQ(rig.clock->TickMs() - before, 6 * PhoneRun::PortTryGapMs) << "seven tries, 500 ms apart";
  EXPECT_NE(s.Run().PortNotice(), "") << "the settings page says the fixed port is not held";
}

}  // namespace
}  // namespace Pylonar::Tests::Phone

namespace Pylonar::Tests::Phone {
namespace {

// True when the PC closes a fresh connection at once without a byte.
bool ClosedAtOnce(int port) {
  auto client = TcpClient::Connect("127.0.0.1", static_cast<uint16_t>(port), 3000);
  client->SetReceiveTimeoutMs(1000);
  char b = 0;
  try {
    return client->Read(&b, 1) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(PhoneService, ConnectionsThatHaveNotFinishedTheirHandshakeAreCapped) {
  Rig rig;
  auto& s = rig.Serving();
  std::vector<std::unique_ptr<TcpClient>> silent;
  for (int i = 0; i < PhoneRun::MaxHandshakes; ++i) silent.push_back(TcpClient::Connect("127.0.0.1", s.Run().Port(), 3000));
  EXPECT_TRUE(ClosedAtOnce(s.Run().Port())) << "one more than the cap is closed at once";
  silent.clear();
  EXPECT_TRUE(Tests::WaitUntil([&] { return !ClosedAtOnce(s.Run().Port()); }, 20000)) << "served again once they ended";
}

// After the handshake a device holds at most MaxLinksPerDevice links and all devices together
// MaxLinks: one more is closed at once, another device still gets in below the total, and a
// link that ends makes room again.
TEST(PhoneService, OpenLinksAreCappedPerDeviceAndInAll) {
  Rig rig;
  constexpr size_t devices = OpenLinks::MaxLinks / OpenLinks::MaxLinksPerDevice + 1;
  static_assert(OpenLinks::MaxLinksPerDevice < OpenLinks::MaxLinks && OpenLinks::MaxLinks % OpenLinks::MaxLinksPerDevice);
  for (size_t i = 0; i < devices; ++i) rig.Register("phone-" + std::to_string(i));
  auto& s = rig.Serving();
  const std::string id = rig.account->LinkIdText();
  std::vector<std::unique_ptr<PhoneDouble>> phones;
  for (size_t i = 0; i < devices; ++i) phones.push_back(std::make_unique<PhoneDouble>("phone-" + std::to_string(i), "Phone", id));
  std::vector<PL::ChannelPtr> open;
  auto served = [&](size_t phone) {
    auto link = phones[phone]->Dial("127.0.0.1", s.Run().Port(), id);
    try {
      PL::SendText(*link, "x");
    } catch (const std::exception&) {
      return false;
    }
    open.push_back(link);
    return true;
  };
  for (size_t k = 0; k < OpenLinks::MaxLinksPerDevice; ++k) ASSERT_TRUE(served(0)) << k;
  EXPECT_FALSE(served(0)) << "one more of the same device";
  while (open.size() < OpenLinks::MaxLinks) ASSERT_TRUE(served(open.size() / OpenLinks::MaxLinksPerDevice)) << open.size();
  EXPECT_EQ(s.Links().Count(), OpenLinks::MaxLinks);
  EXPECT_FALSE(served(devices - 1)) << "a device below its own cap, past the total";
  open.back()->Dispose();
  open.pop_back();
  ASSERT_TRUE(Tests::WaitUntil([&] { return s.Links().Count() == OpenLinks::MaxLinks - 1; }));
  EXPECT_TRUE(served(devices - 1));
  for (auto& l : open) l->Dispose();
}

}  // namespace
}  // namespace Pylonar::Tests::Phone
