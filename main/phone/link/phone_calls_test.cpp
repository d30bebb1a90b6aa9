/*
 * Exercises approvals, calls, the note mailbox, the relay cache and the public end point through a
 * PhoneService built on doubles. CallRig supplies a fake clock, an account double and a fixed
 * discovery result; its Live starts the run and waits until the found phones can be called. The
 * mailbox tests mostly hand notes straight to Take, and use gates and counters to wait for work
 * done on other threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/link/reach.h"
#include "main/phone/link/phone_service.h"
#include "main/phone/link/phone_test_support.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Phone {
namespace {

const std::vector<uint8_t> Secret1{'o', 'n', 'e'}, Secret2{'t', 'w', 'o'}, Secret3{'t', 'h', 'r', 'e', 'e'};

// A running service whose discovery finds the given phones (it dials none of them itself).
struct CallRig {
  Tests::ScopedFakeClock clock;
  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  std::vector<LanDiscovery::Found> found;
  std::unique_ptr<PhoneService> service;

  explicit CallRig(std::vector<LanDiscovery::Found> phones = {}) : found(std::move(phones)) {
    // With its own dialling off, the service opens no links besides those a test asks for.
    Base::Prefs::SetBool(PhoneLinkPrefs::DialPhonesKey, false);
    account->SetSecret(Secret1);
    PhoneService::Neighbours n;
    n.account = account;
    n.answer = [](const std::vector<uint8_t>&, const std::function<LanDiscovery::Found()>&,
                  const std::function<bool()>&) {};
    // Reads found through this, so a rig must stay where it was built and must outlive the
    // service.
    n.find = [this](const std::vector<uint8_t>&, const std::string&, int64_t, const std::optional<std::string>&) {
      return found;
    };
    service = std::make_unique<PhoneService>(n);
  }
  ~CallRig() { service.reset(); }
  PhoneService& Live() {
    // The account double hears the run's first announcement right after the listener opens;
    // the found phones are live by the roster's change at the end of that cycle.
    boost::signals2::scoped_connection cycled = service->Roster().Changed.connect([this] { account->asked.Add(); });
    service->Run().Start();
    // With no phones to find, no peer ever becomes live, so an open listening port is taken as
    // ready instead.
    EXPECT_TRUE(account->asked.WaitUntil([&] { return service->HasLivePeer() || (found.empty() && service->Run().Port() > 0); }));
    return *service;
  }
};

// The link id that belongs to a secret. A phone double given another secret's id refuses the PC's
// handshake, which the retry test below relies on.
std::string Id(const std::vector<uint8_t>& s) { return PL::DeriveHex(s); }

TEST(PhoneCalls, ApprovalOutcomesAndACancelThatClosesTheLink) {
  PhoneDouble phone("phone-1", "Pixel", Id(Secret1));
  CallRig rig({phone.Found()});
  auto& s = rig.Live();
  const Peer peer = phone.AsPeer();
  struct Case {
    std::string how;
    std::optional<bool> result;
  };
  // An answer that is neither yes nor no must come out as none, so that it can't pass for a
  // refusal or an approval.
  for (const auto& c : std::vector<Case>{{"yes", true}, {"no", false}, {"odd", std::nullopt}}) {
    phone.Serve([how = c.how](const PL::ChannelPtr& link) { AnswerApproval(link, how); });
    EXPECT_EQ(s.Approvals().ApproveNow(peer, "Unlock the codes", nullptr), c.result) << c.how;
  }

  Tests::Gate asked, closed;
  phone.Serve([&](const PL::ChannelPtr& link) {
    PL::ReceiveJson(*link);
    asked.Open();
    try {
      // The phone never answers, so this second read can end only when the PC closes the link,
      // either by an exception or by returning.
      PL::ReceiveJson(*link);
    } catch (...) {
    }
    closed.Open();
  });
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto pending = std::async(std::launch::async, [&] { return s.Approvals().ApproveNow(peer, "Unlock the codes", cancel); });
  // The cancel is set only after the phone has read the request. Set earlier, it could end the
  // approval before anything was sent, and the closing of the link would go untested.
  ASSERT_TRUE(asked.WaitFor(10000));
  cancel->store(true);
  EXPECT_EQ(pending.get(), std::nullopt);
  EXPECT_TRUE(closed.WaitFor(10000)) << "the cancel closed the link the phone waited on";

  // The phone answers on the LAN; one that is not there does not.
  phone.Serve(nullptr);
  // The phone has no script to run now: the handshake alone makes AnswersNow true.
  EXPECT_TRUE(s.Approvals().AnswersNow(peer));
  Peer away = peer;
  // No live peer has this id and AnswersNow doesn't allow a line, so Reach throws before it dials
  // anything.
  away.Id = "phone-away";
  EXPECT_FALSE(s.Approvals().AnswersNow(away));
  EXPECT_THROW(s.Calls().Reach(away, false, [](const PL::ChannelPtr&) {}, false), InvalidOperation) << "not nearby";
}

// Whoever answers at the phone's address counts only when its handshake names that phone: another
// phone of the account, or a device that is not of it, approves nothing and is not reached.
TEST(PhoneCalls, OnlyThePhoneAskedCanApprove) {
  // The two impostors cover both halves of the check: phone-2 is a device of the account but not
  // the one asked for, and stranger isn't of the account at all.
  for (const std::string impostorId : {"phone-2", "stranger"}) {
    PhoneDouble impostor(impostorId, "Tab", Id(Secret1)), other("phone-2", "Tab", Id(Secret1));
    LanDiscovery::Found asked = impostor.Found();
    // Discovery now lists the impostor's address under the id phone-1, so a call to phone-1 really
    // connects to the impostor, whose handshake gives its own id.
    asked.Id = "phone-1";
    CallRig rig({asked, other.Found()});
    auto& s = rig.Live();
    impostor.Serve([](const PL::ChannelPtr& link) { AnswerApproval(link, "yes"); });
    Peer peer = impostor.AsPeer();
    peer.Id = "phone-1";
    EXPECT_EQ(s.Approvals().ApproveNow(peer, "Unlock the codes", nullptr), std::nullopt) << impostorId;
    int calls = 0;
    EXPECT_THROW(s.Calls().Reach(peer, false, [&](const PL::ChannelPtr&) { ++calls; }, false), std::exception) << impostorId;
    // The link did open, so a count of zero shows that the identity check comes before the
    // caller's function.
    EXPECT_EQ(calls, 0) << impostorId;
  }
}

TEST(PhoneCalls, ARefusedHandshakeFetchesTheLinkIdOnceAMinute) {
  // The phones already know newer secrets than the PC's run.
  PhoneDouble second("phone-2", "Tab", Id(Secret2)), third("phone-3", "Fold", Id(Secret3));
  CallRig rig({second.Found(), third.Found()});
  auto& s = rig.Live();
  // The run still holds the id of Secret1, so the first handshake with phone-2 is refused.
  // FreshToken then reloads Secret2, and the second try succeeds.
  rig.account->SetSecret(Secret2);
  int calls = 0;
  s.Calls().Reach(second.AsPeer(), false, [&](const PL::ChannelPtr&) { ++calls; }, false);
  // Two handshakes but one call, because a refused handshake throws before the function runs.
  EXPECT_EQ(calls, 1) << "the second try with the fetched link id worked";
  EXPECT_EQ(rig.account->reloads.load(), 1);
  // Within the same minute no new link id is fetched: the refusal comes back.
  rig.account->SetSecret(Secret3);
  // The fake clock hasn't moved since the last reload, so FreshToken gives nothing and Reach
  // rethrows the refusal.
  EXPECT_THROW(s.Calls().Reach(third.AsPeer(), false, [&](const PL::ChannelPtr&) { ++calls; }, false), PL::HandshakeFailed);
  EXPECT_EQ(rig.account->reloads.load(), 1);
  EXPECT_EQ(calls, 1);
  // A minute later it is.
  rig.clock->Advance(PhoneRoster::TokenRefreshMs);
  s.Calls().Reach(third.AsPeer(), false, [&](const PL::ChannelPtr&) { ++calls; }, false);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(rig.account->reloads.load(), 2);

  s.Run().Stop();
  try {
    // A line is allowed here, which shows that the empty link id of a stopped run is refused
    // before any route is tried.
    s.Calls().Reach(third.AsPeer(), true, [](const PL::ChannelPtr&) {}, false);
    ADD_FAILURE() << "a stopped link reaches nobody";
  } catch (const InvalidOperation& e) {
    EXPECT_EQ(std::string(e.what()), Base::Lang::Tr("휴대폰 연결이 꺼져 있습니다."));
  }
}

TEST(PhoneMailbox, StaleNotesAreDeletedFreshOnesClaimedOnce) {
  CallRig rig;
  // The gates and the counter are declared before the service and so outlive it; its web offer
  // hook uses them by reference.
  Tests::Gate release, entered;
  std::atomic<int> offers{0};
  PhoneService::Neighbours n;
  n.account = rig.account;
  n.discovery = false;
  n.webOffer = [&](const std::string&, const Json&) {
    ++offers;
    entered.Open();
    // Holds the first offer in its handler, so that the second Take of the same key meets a note
    // still being handled.
    release.Wait();
  };
  PhoneService s(n);
  auto& box = rig.account->Mailbox();
  const int64_t now = Sys::UnixMs();
  // The two ages sit on either side of the limit: 119,999 ms is still taken, 120,000 ms is already
  // stale.
  const Json fresh = {{"kind", PhoneMailbox::WebOfferKind}, {"time", now - 119'999}};
  const Json stale = {{"kind", PhoneMailbox::WebOfferKind}, {"time", now - 120'000}};
  const Json answered = {{"kind", RemoteLink::LineKind}, {"time", now}, {"answer", "sdp"}};
  const Json line = {{"kind", RemoteLink::LineKind}, {"time", now}, {"offer", "sdp"}, {"callerId", "x"}};
  box.PutNote("fresh", fresh);
  box.PutNote("stale", stale);
  box.PutNote("answered", answered);
  box.PutNote("line", line);
  s.Mailbox().Take("fresh", fresh, now, "id");
  ASSERT_TRUE(entered.WaitFor(10000));
  s.Mailbox().Take("fresh", fresh, now, "id");  // seen again by the hub while it is handled
  s.Mailbox().Take("stale", stale, now, "id");
  s.Mailbox().Take("answered", answered, now, "id");
  Base::Prefs::SetBool(PhoneLinkPrefs::RemoteLinesKey, false);
  // On again after this test: the settings stay in memory for the next test of this process.
  struct LinesOnAgain {
    ~LinesOnAgain() { Base::Prefs::SetBool(PhoneLinkPrefs::RemoteLinesKey, true); }
  } linesOnAgain;
  s.Mailbox().Take("line", line, now, "id");
  release.Open();
  EXPECT_EQ(offers.load(), 1);
  // Five Take calls for four notes delete just the stale one; the others stay, each for its own
  // reason.
  EXPECT_EQ(box.Deleted(), std::vector<std::string>{"stale"});
  EXPECT_TRUE(box.Has("answered")) << "an answered line request is left to its writer";
  EXPECT_TRUE(box.Has("line")) << "with remote lines off, a line request stays until it is stale";
  EXPECT_TRUE(box.Has("fresh")) << "handled notes are not deleted here";
}

// A line request is answered only for a device of the account: callers that come near one
// (a cut or longer id, this PC itself, which the account lists too, no id at all) are left,
// and their notes stay unanswered.
TEST(PhoneMailbox, ALineRequestFromNoDeviceOfTheAccountIsLeft) {
  CallRig rig;
  {
    std::lock_guard lock(rig.account->mu);
    // Only pc-b and this PC are registered. The callers below include a prefix of pc-b, an
    // extension of it and an id of equal length, so anything looser than an exact match would let
    // one through.
    rig.account->registered = {"pc-b", rig.account->DeviceId()};
  }
  auto& s = *rig.service;
  auto& box = rig.account->Mailbox();
  const int64_t now = Sys::UnixMs();
  const std::vector<std::optional<std::string>> callers{"pc-", "pc-bb", "pc-c", rig.account->DeviceId(), "",
                                                        std::nullopt};
  for (const auto& caller : callers) {
    const int64_t left = s.Mailbox().LinesLeft();
    // The count grows by one with each caller, so every note gets a key of its own.
    const std::string key = "line-" + std::to_string(left);
    Json line = {{"kind", RemoteLink::LineKind}, {"time", now}, {"offer", "sdp"}};
    if (caller) line[RemoteLink::CallerIdKey] = *caller;
    box.PutNote(key, line);
    s.Mailbox().Take(key, line, now, "id");
    // The request is handled on another thread. Without waiting for the count, a missing answer
    // could just mean that the note hadn't been looked at yet.
    EXPECT_TRUE(Tests::WaitUntil([&] { return s.Mailbox().LinesLeft() == left + 1; })) << caller.value_or("(none)");
    const auto kept = box.Peek(key);
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->contains(RemoteLink::AnswerKey)) << caller.value_or("(none)");
  }
}

TEST(PhoneMailbox, OffersGoToTheTakerInPlaceWithoutANeighbourHook) {
  CallRig rig;
  Tests::Gate got;
  std::string key;
  PhoneService::Neighbours n;
  n.account = rig.account;
  n.discovery = false;
  n.takers = std::make_shared<MailboxTakers>();
  // The taker is set after this line, so the service must look it up when a note arrives, not when
  // it is built.
  PhoneService s(n);
  // The web remote starts after the service.
  n.takers->webOffers.Set([&](const std::string& k, const Json&) {
    key = k;
    got.Open();
  });
  const int64_t now = Sys::UnixMs();
  const Json offer = {{"kind", PhoneMailbox::WebOfferKind}, {"time", now}};
  rig.account->Mailbox().PutNote("web-1", offer);
  s.Mailbox().Take("web-1", offer, now, "id");
  // key is written before the gate opens and read after the wait, so the two threads don't race on
  // it.
  ASSERT_TRUE(got.WaitFor(10000));
  EXPECT_EQ(key, "web-1");
}

// A note the hub brings whole is handed on as a mailbox pass hands it, with its writer, though
// the mailbox holds nothing (it is not read); one that comes while the link is off is not
// taken.
TEST(PhoneMailbox, ANoteTheHubBringsWholeIsTakenWithoutReadingTheMailbox) {
  auto account = std::make_shared<FakeAccount>();
  auto takers = std::make_shared<MailboxTakers>();
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> taken;
  Tests::EventCount got;
  takers->webOffers.Set([&](const std::string& k, const Json& note) {
    {
      std::lock_guard lock(mu);
      taken.emplace_back(k, note);
    }
    // Signalled after the lock is released, since the waiting condition takes the same mutex.
    got.Add();
  });
  const Json offer = {{"kind", PhoneMailbox::WebOfferKind}, {"time", Sys::UnixMs()}, {"writer", "pc-b"}};
  {
    auto s = QuietPc(account, false, takers);
    // The run hasn't started, so there is no link id yet and this note must be dropped, not kept
    // for later.
    account->NoteArrived("web-early", offer);
    s->Run().Start();
    // A note sent before the link id is set would be dropped like the early one, so the test waits
    // for it.
    ASSERT_TRUE(Tests::WaitUntil([&] { return !s->Roster().LinkId().empty(); }));
    account->NoteArrived("web-1", offer);
    ASSERT_TRUE(got.WaitUntil([&] {
      std::lock_guard lock(mu);
      return !taken.empty();
    }));
  }
  std::lock_guard lock(mu);
  // The service is gone by now, so no late note can change the list. A size of one also proves
  // that web-early was never handed on.
  ASSERT_EQ(1u, taken.size());
  EXPECT_EQ("web-1", taken[0].first);
  EXPECT_EQ(offer, taken[0].second);
  EXPECT_TRUE(account->Mailbox().For(account->DeviceId()).empty());
}

TEST(PhoneRelays, ShortLivedCredentialsAreAlwaysFetchedAgain) {
  CallRig rig;
  auto& s = *rig.service;
  auto answer = [](int ttl) {
    return Json{{"iceServers", {{{"urls", {"turn:198.51.100.7:3478"}}, {"username", "u"}, {"credential", "c"}}}},
                {"ttl", ttl}};
  };
  rig.account->relayAnswer = answer(600);
  // The user name and the credential are written into the address, ahead of the host.
  EXPECT_EQ(s.Lines().Relays(), std::vector<std::string>{"turn:u:c@198.51.100.7:3478"});
  s.Lines().Relays();
  EXPECT_EQ(rig.account->relayAsks.load(), 2) << "a time to live of 600 s is never fresh enough";
  rig.account->relayAnswer = answer(3600);
  s.Lines().Relays();
  s.Lines().Relays();
  // Two calls add one request to the earlier two: the first fetches, the second is served from the
  // cache.
  EXPECT_EQ(rig.account->relayAsks.load(), 3);
  // A list is kept for its time to live less 600 s: 3600 s gives 3,000 s, or 3,000,000 ms. One
  // millisecond before that the cache still serves; at the limit the list is fetched again.
  rig.clock->Advance(3'000'000 - 1);
  s.Lines().Relays();
  EXPECT_EQ(rig.account->relayAsks.load(), 3);
  rig.clock->Advance(1);
  s.Lines().Relays();
  EXPECT_EQ(rig.account->relayAsks.load(), 4) << "renewed ten minutes before they expire";
  rig.account->relayAnswer = Json{{"iceServers", Json::array()}, {"ttl", 3600}};
  // Moves past the cached list's life, so that the empty answer is really fetched. Both calls
  // below then ask, taking the count from four to six.
  rig.clock->Advance(3'600'000);
  EXPECT_TRUE(s.Lines().Relays().empty());
  s.Lines().Relays();
  EXPECT_EQ(rig.account->relayAsks.load(), 6) << "an empty list is never served from the cache";
}

}  // namespace
}  // namespace Pylonar::Tests::Phone

namespace Pylonar::Tests::Phone {
namespace {

TEST(PhoneEndpoint, TheSettingThenTheRouterThenTheEchoAndTheMappingsGoWithTheLink) {
  Tests::ScopedFakeClock clock;
  struct Case {
    std::string host;                  // the person's setting
    // No value means that the router made no mapping. An empty string means that it did but named
    // no address, so the echo is asked for one.
    std::optional<std::string> tcp, udp;  // the router's answers
    std::optional<std::string> echo;
    std::string endpoint;
    const char* note;
    bool echoAsked;
  };
  // In order: a setting with blanks around it, a router address with TCP mapped only, mappings
  // without an address, no mapping at all, an IPv6 echo, and an echo that isn't an address. The
  // last two must leave the end point empty.
  const std::vector<Case> cases = {
      {"  desk.example.org ", "198.51.100.4", "198.51.100.4", "203.0.113.9", "desk.example.org:47177",
       PublicEndpoint::EndpointBothMapped, false},
      {"", "198.51.100.4", std::nullopt, "203.0.113.9", "198.51.100.4:47177", PublicEndpoint::EndpointTcpMapped, false},
      {"", std::string(), std::string(), "203.0.113.9\n", "203.0.113.9:47177", PublicEndpoint::EndpointBothMapped, true},
      {"", std::nullopt, std::nullopt, "203.0.113.9", "203.0.113.9:47177", PublicEndpoint::EndpointNoMapping, true},
      {"", std::nullopt, std::nullopt, "2001:db8::1", "", PublicEndpoint::EndpointUnknown, true},
      {"", std::nullopt, std::nullopt, "<html>error</html>", "", PublicEndpoint::EndpointUnknown, true},
  };
  for (const auto& c : cases) {
    int echoes = 0, unmaps = 0;
    std::vector<std::string> mapped;
    PhoneService::Neighbours n;
    n.account = std::make_shared<FakeAccount>();
    n.mapPort = [&](uint16_t port, const std::string& protocol) {
      mapped.push_back(protocol + ":" + std::to_string(port));
      return protocol == Upnp::Tcp ? c.tcp : c.udp;
    };
    n.unmap = [&] { ++unmaps; };
    n.echo = [&] {
      ++echoes;
      return c.echo;
    };
    // Set for every case, also when empty, so that the host of the first case doesn't carry over
    // into the others.
    Base::Prefs::SetString(PhoneLinkPrefs::PublicHostKey, c.host);
    {
      PhoneService s(n);
      s.Endpoint().Find(47177);
      EXPECT_EQ(s.Endpoint().Endpoint(), c.endpoint) << c.endpoint;
      const std::string note = c.endpoint.empty() ? Base::Lang::Tr(c.note) : Base::Lang::TrFormat(c.note, c.endpoint, 47177);
      EXPECT_EQ(s.Endpoint().Note(), note);
      EXPECT_EQ(echoes, c.echoAsked ? 1 : 0) << c.endpoint;
      // Both protocols are mapped even when the setting already names the host, since the setting
      // gives an address but opens no port.
      EXPECT_EQ(mapped, (std::vector<std::string>{"TCP:47177", "UDP:47177"}));
      s.Run().Stop();
    }
    // Checked after the service is destroyed, so Stop and the destructor together may unmap only
    // once. The test is for a value, not for text: an empty string counts as a mapping to remove.
    EXPECT_EQ(unmaps, c.tcp || c.udp ? 1 : 0) << "a stopped link leaves no mapping on the router";
  }
}

}  // namespace
}  // namespace Pylonar::Tests::Phone
