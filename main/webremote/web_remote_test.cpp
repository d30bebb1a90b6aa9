// Browser sessions end to end on loopback: the program's own WebRTC peer plays the browser,
// a recording stand-in plays the cloud account.
#include "main/webremote/web_remote.h"

#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/link/rtc/raw_send_test_support.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/webremote/web_browser_double.h"
#include "main/webremote/web_extras.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using Base::Prefs;
using Tests::WaitUntil;

using WebRemoteTest = BrowserTests::BrowserSessionTest;

// The web remote's lines of the trace log that contain `text`.
size_t LogLinesWith(const std::string& text) {
  std::ifstream in(Base::App::LogFolder() / Base::App::LogFileName());
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find("web remote: ") != std::string::npos && line.find(text) != std::string::npos;
  return n;
}
using BrowserTests::Browser;
using BrowserTests::OfferOf;

TEST_F(WebRemoteTest, RefusedOffersGetANoteAndMakeNoSession) {
  Browser b;
  struct Case {
    const char* what;
    std::function<void()> setup;
    Json offer;
    const char* reason;
  } cases[] = {
      {"desktop off", [] { Prefs::SetBool(WebRemote::DesktopSetting, false); }, OfferOf(b, "s1"),
       WebRemote::SwitchedOff},
      {"gateway off", [] {}, OfferOf(b, "s2", false, WebRemote::GatewayMode), WebRemote::SwitchedOff},
      {"no sdp", [] {}, Json{{WebRemote::OriginKey, "o"}, {WebRemote::SessionKey, "s3"}}, WebRemote::BadOffer},
      {"not checked", [this] { cloud_->check.checked = false; }, OfferOf(b, "s4"), WebRemote::CheckFailed},
      {"kind differs", [] {}, OfferOf(b, "s5", true), WebRemote::CheckFailed},
      {"mode differs",
       [this] {
         Prefs::SetBool(WebRemote::GatewaySetting, true);
         cloud_->check.mode = WebRemote::DesktopMode;
       },
       OfferOf(b, "s6", false, WebRemote::GatewayMode), WebRemote::CheckFailed},
      {"checked as quick, offered plain", [this] { cloud_->check.offerKind = true; }, OfferOf(b, "s8"),
       WebRemote::CheckFailed},
      {"mode left empty by the check",
       [this] {
         Prefs::SetBool(WebRemote::GatewaySetting, true);
         cloud_->check.mode = "";
       },
       OfferOf(b, "s9", false, WebRemote::GatewayMode), WebRemote::CheckFailed},
  };
  for (auto& c : cases) {
    cloud_->check = {true, false, true, WebRemote::DesktopMode, ""};
    Prefs::SetBool(WebRemote::DesktopSetting, true);
    Prefs::SetBool(WebRemote::GatewaySetting, false);
    c.setup();
    cloud_->notes.clear();
    web_->Offer(c.offer, "reply");
    ASSERT_EQ(cloud_->notes.size(), 1u) << c.what;
    EXPECT_EQ(cloud_->notes[0].first, "reply");
    EXPECT_EQ(cloud_->notes[0].second[WebRemote::AnswerKey], "") << c.what;
    EXPECT_EQ(cloud_->notes[0].second[WebRemote::ReasonKey], c.reason) << c.what;
    EXPECT_EQ(web_->Current(), nullptr) << c.what;
  }
  // A quick offer is a desktop offer whatever mode it names.
  Prefs::SetBool(WebRemote::DesktopSetting, false);
  cloud_->notes.clear();
  web_->Offer(OfferOf(b, "s7", true, WebRemote::GatewayMode), "reply");
  EXPECT_EQ(cloud_->notes.at(0).second[WebRemote::ReasonKey], WebRemote::SwitchedOff);
  EXPECT_EQ(cloud_->relays, 0);
}

TEST_F(WebRemoteTest, SessionServesTheBrowserAndAnOfferReplacesIt) {
  Browser first;
  auto s1 = Connect(first, OfferOf(first, "first"));
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->Name(), "Checked Name");
  first.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}});
  ASSERT_TRUE(WaitUntil([&] { return s1->HelloSeen() && s1->Extras(); }));
  // The extras answer the browser's clipboard request.
  first.Send(Json{{"type", ExtrasWire::ClipboardRequestKind}});
  ASSERT_TRUE(first.heard.WaitUntil([&] { return first.Count(ExtrasWire::ClipboardKind) == 1; }));
  EXPECT_FALSE(s1->Ended());

  Browser second;
  auto s2 = Connect(second, OfferOf(second, "second"));
  ASSERT_TRUE(s2);
  EXPECT_NE(s1, s2);
  EXPECT_TRUE(s1->Ended());
  ASSERT_TRUE(first.heard.WaitUntil([&] { return first.Count("bye") == 1; }));
  EXPECT_EQ(first.Last("bye")[WebRemote::ReasonKey], WebRemote::Replaced);
  EXPECT_EQ(web_->Current(), s2);
  ASSERT_TRUE(web_->WaitCleanup(Tests::Scaled(5000)));
  // The replaced session does not tell the cloud; the bar stays for the new one.
  EXPECT_EQ(cloud_->Ended(), 0u);
  for (const auto& u : UiSeen()) EXPECT_NE(u, "close bar");
}

// A message the session cannot take is answered with the reason (the browser may show it or
// log it), and logged once per reason.
TEST_F(WebRemoteTest, TheBrowserHearsWhyAMessageWasNotTaken) {
  Browser b;
  auto s = Connect(b, OfferOf(b, "refusals"));
  ASSERT_TRUE(s);
  struct Case {
    std::string bytes;
    bool text;
    const char* reason;
  } cases[] = {
      {"{\"type\": \"hello\"", false, WebRemote::Session::NotJson},
      {"[1, 2]", false, WebRemote::Session::NotAnObject},
      {"\"hello\"", false, WebRemote::Session::NotAnObject},
      {"[3]", false, WebRemote::Session::NotAnObject},
      // A whole hello, but as a text message.
      {"{\"type\": \"hello\", \"mode\": \"desktop\"}", true, WebRemote::Session::TextMessage},
      {"", false, WebRemote::Session::EmptyMessage},
      {"", true, WebRemote::Session::TextMessage},
  };
  for (const auto& c : cases) b.pipe->Send(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.text);
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count(WebRemote::Session::RefusedType) == std::size(cases); }));
  {
    std::lock_guard lock(b.mu);
    size_t i = 0;
    for (const auto& m : b.got) {
      if (m.value("type", "") != WebRemote::Session::RefusedType) continue;
      EXPECT_EQ(m[WebRemote::ReasonKey], cases[i++].reason);
    }
  }
  EXPECT_FALSE(s->HelloSeen()) << "a text message is not taken";
  EXPECT_EQ(LogLinesWith(std::string("refused: ") + WebRemote::Session::NotAnObject), 1u);
  // A whole object goes on as before.
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}});
  ASSERT_TRUE(WaitUntil([&] { return s->HelloSeen(); }));
  EXPECT_EQ(b.Count(WebRemote::Session::RefusedType), std::size(cases));

  // A message above the channel's largest one closes it, and the browser hears why first; one
  // of exactly the largest size is taken (as not JSON).
  Link::Rtc::SendRaw(b.pipe->ChannelId(), Link::Rtc::PpidBinary, std::vector<uint8_t>(Link::RtcPeer::MaxMessageSize, 'x'));
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count(WebRemote::Session::RefusedType) == std::size(cases) + 1; }));
  EXPECT_FALSE(s->Ended());
  Link::Rtc::SendRaw(b.pipe->ChannelId(), Link::Rtc::PpidBinary, std::vector<uint8_t>(Link::RtcPeer::MaxMessageSize + 1, 'x'));
  ASSERT_TRUE(WaitUntil([&] { return s->Ended(); }));
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count(WebRemote::Session::RefusedType) == std::size(cases) + 2; }));
  std::lock_guard lock(b.mu);
  std::vector<std::string> reasons;
  for (const auto& m : b.got)
    if (m.value("type", "") == WebRemote::Session::RefusedType) reasons.push_back(m.value(WebRemote::ReasonKey, ""));
  EXPECT_EQ(reasons.end()[-2], WebRemote::Session::NotJson);
  EXPECT_EQ(reasons.back(), WebRemote::Session::TooLarge);
}

// Browser sessions switched off after the offer was taken end at the hello, before any of the
// desktop is served.
TEST_F(WebRemoteTest, ASettingSwitchedOffBeforeTheHelloEndsTheSession) {
  Browser b;
  auto s = Connect(b, OfferOf(b, "late"));
  ASSERT_TRUE(s);
  Prefs::SetBool(WebRemote::DesktopSetting, false);
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}});
  ASSERT_TRUE(cloud_->called.WaitUntil([&] { return cloud_->Ended() == 1; }));
  ASSERT_TRUE(web_->WaitCleanup(Tests::Scaled(20000)));
  EXPECT_EQ(cloud_->ended[0], std::make_pair(std::string("late"), std::string(WebRemote::SwitchedOff)));
  EXPECT_FALSE(s->HelloSeen());
}

TEST_F(WebRemoteTest, TwoHangUpsSendOneByeAndTellTheCloudOnce) {
  Browser b;
  auto s = Connect(b, OfferOf(b, "twice"));
  ASSERT_TRUE(s);
  // The peer goes only after the bye and the last messages had their 300 ms.
  auto closedAt = std::make_shared<std::atomic<int64_t>>(0);
  auto closed = std::make_shared<Tests::Gate>();
  b.pipe->Closed = [closedAt, closed] {
    closedAt->store(Sys::SystemClock().TickMs());
    closed->Open();
  };
  const int64_t hungUpAt = Sys::SystemClock().TickMs();
  std::thread other([&] { s->Hangup(WebRemote::EndedByHost, true); });
  s->Hangup(WebRemote::EndedByHost, true);
  other.join();
  ASSERT_TRUE(cloud_->called.WaitUntil([&] { return cloud_->Ended() == 1; }));
  ASSERT_TRUE(web_->WaitCleanup(Tests::Scaled(20000)));
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("bye") >= 1; }));
  EXPECT_EQ(b.Count("bye"), 1u);
  EXPECT_EQ(cloud_->ended[0], std::make_pair(std::string("twice"), std::string(WebRemote::EndedByHost)));
  ASSERT_TRUE(closed->WaitFor(20000));
  EXPECT_GE(closedAt->load() - hungUpAt, 300);
  EXPECT_EQ(web_->Current(), nullptr);
  // Ended by the host: the bar closes, no end notice.
  auto seen = UiSeen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "close bar"), 1);
}

TEST_F(WebRemoteTest, WatchdogsEndSilentSessions) {
  Tests::ScopedFakeClock clock;
  Browser quiet;
  auto s = Connect(quiet, OfferOf(quiet, "quiet"));
  ASSERT_TRUE(s);
  clock->Advance(19'999);
  EXPECT_FALSE(s->Ended());
  clock->Advance(1);
  EXPECT_TRUE(s->Ended());
  ASSERT_TRUE(cloud_->called.WaitUntil([&] { return cloud_->Ended() == 1; }));
  EXPECT_EQ(cloud_->ended[0].second, WebRemote::NoHello);

  // A quick offer's browser that falls silent after its hello is gone within one watchdog step.
  cloud_->check.offerKind = true;
  Browser silent;
  auto q = Connect(silent, OfferOf(silent, "silent", true));
  ASSERT_TRUE(q);
  silent.Send(Json{{"type", "hello"}});
  ASSERT_TRUE(WaitUntil([&] { return q->HelloSeen(); }));
  clock->Advance(15'000);
  EXPECT_FALSE(q->Ended());
  clock->Advance(5'000);
  EXPECT_TRUE(q->Ended());
  ASSERT_TRUE(cloud_->called.WaitUntil([&] { return cloud_->Ended() == 2; }));
  EXPECT_EQ(cloud_->ended[1].second, WebRemote::LinkLost);
  // A link loss leaves the bar reconnecting for 20 s, then ends it.
  ASSERT_TRUE(WaitUntil([&] { return web_->PendingId() == "silent"; }));
  clock->Advance(20'000);
  EXPECT_EQ(web_->PendingId(), "");
}

TEST_F(WebRemoteTest, RelayedSessionIsRenewedThenEndsAtItsDeadline) {
  Tests::ScopedFakeClock clock;
  const Json servers =
      Json::array({Json{{"urls", Json::array({"turn:127.0.0.1:9"})}, {"username", "u"}, {"credential", "c"}}});
  cloud_->relay = Json{{WebRemote::TtlKey, 300}};  // a time to live, no servers: direct ICE only
  Browser b;
  Json offer = OfferOf(b, "relayed");
  offer[WebRemote::RelayKey] = true;
  auto s = Connect(b, offer);
  ASSERT_TRUE(s);
  const int64_t start = clock->TickMs();
  EXPECT_EQ(s->Deadline(), start + 300'000);
  b.Send(Json{{"type", "hello"}, {WebRemote::RelayKey, true}});
  ASSERT_TRUE(WaitUntil([&] { return s->HelloSeen() && s->Relayed(); }));
  {
    std::lock_guard lock(cloud_->mu);
    cloud_->relay = Json{{WebRemote::TtlKey, 600}, {"iceServers", servers}};
  }
  // At 70 s exactly 230 s are left; the step at 75 s renews.
  clock->Advance(70'000);
  EXPECT_EQ(s->Deadline(), start + 300'000);
  clock->Advance(5'000);
  ASSERT_TRUE(WaitUntil([&] { return s->Deadline() == start + 75'000 + 600'000; }));
  EXPECT_EQ(cloud_->relays, 2);
  // Renewal fails from now on; at most one attempt per 15 s until the deadline ends it.
  {
    std::lock_guard lock(cloud_->mu);
    cloud_->relay = Json{{WebRemote::ErrorKey, "no more"}};
  }
  const int64_t deadline = s->Deadline();
  while (clock->TickMs() + 5'000 <= deadline) clock->Advance(5'000);
  EXPECT_FALSE(s->Ended());
  clock->Advance(5'000);
  EXPECT_TRUE(s->Ended());
  ASSERT_TRUE(cloud_->called.WaitUntil([&] { return cloud_->Ended() == 1; }));
  EXPECT_EQ(cloud_->ended[0].second, WebRemote::RelayTimeOver);
  EXPECT_LE(cloud_->relays, 2 + 600'000 / 15'000);
}

TEST_F(WebRemoteTest, CompanionAccessOffRefusesBeforeTheCloudIsAskedAndNamesAreCleaned) {
  auto refused = std::make_shared<std::atomic<bool>>(true);
  WebRemote::Neighbours n;
  n.cloud = cloud_;
  n.ui.barStatus = [seen = seen_](const std::string& name, const std::string& text) {
    seen->Add("status " + name + ": " + text);
  };
  n.accessRefused = [refused] { return refused->load(); };
  n.cleanName = [](const std::string& name) { return "<" + name.substr(0, 7) + ">"; };
  Start(std::move(n));
  Browser b;
  web_->Offer(OfferOf(b, "access"), "reply");
  ASSERT_EQ(cloud_->notes.size(), 1u);
  EXPECT_EQ(cloud_->notes[0].second[WebRemote::ReasonKey], WebRemote::NotAllowed);
  EXPECT_EQ(cloud_->checks, 0);
  EXPECT_EQ(web_->Current(), nullptr);
  *refused = false;
  auto s = Connect(b, OfferOf(b, "access"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name(), "<Checked>");
  // The browser's status text reaches the bar cleaned the same way.
  b.Send(Json{{"type", WebRemote::Session::StatusType}, {"text", "Sharing a tab"}});
  ASSERT_TRUE(seen_->shown.WaitUntil([&] {
    const auto seen = UiSeen();
    return std::find(seen.begin(), seen.end(), "status <Checked>: <Sharing>") != seen.end();
  }));
}

TEST_F(WebRemoteTest, TheOutputQueueHolds48AndASureSendIsPut31TimesAtMost) {
  std::filesystem::create_directories(Base::App::LogFolder());
  Tests::ScopedFakeClock clock;
  Browser b;
  auto s = Connect(b, OfferOf(b, "queue"));
  ASSERT_TRUE(s);
  // Holds the send thread on an action of its own, then fills the queue behind it.
  auto fill = [&](std::promise<void>& release) {
    auto held = std::make_shared<std::promise<void>>();
    auto gate = release.get_future().share();
    WebRemote::Session::SendItem hold;
    hold.action = [held, gate] {
      held->set_value();
      gate.wait();
    };
    EXPECT_TRUE(s->QueueFrame(std::move(hold)));
    held->get_future().wait();
    for (size_t i = 0; i < WebRemote::Session::OutputCapacity; ++i)
      EXPECT_TRUE(s->Queue(Json{{"type", "filler"}})) << i;
    EXPECT_FALSE(s->Queue(Json{{"type", "lost"}}));
  };
  const size_t putLines = LogLinesWith("(sure-one) was queued at put 4");
  std::promise<void> first;
  fill(first);
  s->QueueSure(Json{{"type", "sure-one"}});
  clock->Advance(100);
  clock->Advance(100);
  first.set_value();  // the queue drains after 250 ms
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("filler") == WebRemote::Session::OutputCapacity; }));
  clock->Advance(100);
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("sure-one") == 1; }));
  EXPECT_EQ(LogLinesWith("(sure-one) was queued at put 4"), putLines + 1);

  const size_t lostLines = LogLinesWith("(sure-two) was given up after 31 puts");
  std::promise<void> second;
  fill(second);
  s->QueueSure(Json{{"type", "sure-two"}});
  for (int i = 0; i < WebRemote::Session::QueueSureTries; ++i) clock->Advance(100);
  EXPECT_EQ(LogLinesWith("(sure-two) was given up after 31 puts"), lostLines + 1);
  second.set_value();
  clock->Advance(1000);
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("filler") == 2 * WebRemote::Session::OutputCapacity; }));
  b.Send(Json{{"type", "ping"}});
  EXPECT_EQ(b.Count("sure-two"), 0u);
  EXPECT_EQ(b.Count("lost"), 0u);
}

TEST_F(WebRemoteTest, AGatewaySessionLostEndsAtOnceAndAThrowingStepStopsNoOther) {
  std::filesystem::create_directories(Base::App::LogFolder());
  Prefs::SetBool(WebRemote::GatewaySetting, true);
  cloud_->check.mode = WebRemote::GatewayMode;
  auto n = Neighbours();
  n.gatewayEnded = [](WebRemote::Session&) { throw std::runtime_error("gateway stuck"); };
  Start(std::move(n));
  const size_t failed = LogLinesWith("ending the gateway failed: gateway stuck");
  Browser b;
  auto s = Connect(b, OfferOf(b, "gateway", false, WebRemote::GatewayMode));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->IsGateway());
  const size_t before = UiSeen().size();
  b.peer->Dispose();
  ASSERT_TRUE(cloud_->called.WaitUntil([&] { return cloud_->Ended() == 1; }));
  ASSERT_TRUE(web_->WaitCleanup(Tests::Scaled(20000)));
  EXPECT_EQ(cloud_->ended[0].second, WebRemote::LinkLost);
  EXPECT_EQ(LogLinesWith("ending the gateway failed: gateway stuck"), failed + 1);
  // The tray's tip held it: no wait for a return, no end notice.
  EXPECT_EQ(web_->PendingId(), "");
  const auto seen = UiSeen();
  EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
            (std::vector<std::string>{"close bar"}));
}

TEST_F(WebRemoteTest, TheAccountsWordThatASessionEndedReachesOnlyItsOwnSession) {
  struct Case {
    const char* reason;
    const char* bye;
  } cases[] = {{WebRemote::Replaced, WebRemote::Replaced}, {"closed-elsewhere", WebRemote::EndedRemotely}};
  for (const auto& c : cases) {
    Browser b;
    auto s = Connect(b, OfferOf(b, std::string("live-") + c.reason));
    ASSERT_TRUE(s);
    web_->CloudSessionEnded("someone-else", c.reason);
    EXPECT_FALSE(s->Ended()) << c.reason;
    web_->CloudSessionEnded(s->SessionId(), c.reason);
    EXPECT_TRUE(s->Ended()) << c.reason;
    ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("bye") == 1; })) << c.reason;
    EXPECT_EQ(b.Last("bye")[WebRemote::ReasonKey], c.bye);
    ASSERT_TRUE(web_->WaitCleanup(Tests::Scaled(5000)));
  }
  EXPECT_EQ(cloud_->Ended(), 0u) << "the account knows already";

  // A session that lost its link waits for its browser; the account's word ends the wait.
  Browser gone;
  auto s = Connect(gone, OfferOf(gone, "gone"));
  ASSERT_TRUE(s);
  gone.peer->Dispose();
  ASSERT_TRUE(WaitUntil([&] { return web_->PendingId() == "gone"; }));
  web_->CloudSessionEnded("someone-else", "closed-elsewhere");
  EXPECT_EQ(web_->PendingId(), "gone");
  const size_t before = UiSeen().size();
  web_->CloudSessionEnded("gone", "closed-elsewhere");
  EXPECT_EQ(web_->PendingId(), "");
  const auto seen = UiSeen();
  EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
            (std::vector<std::string>{"close bar"}));
}

// A support session's file send over a real data channel: what waits in the channel stays
// near 1 MiB however fast the file reads, and the far end gets every byte in order.
TEST(WebExtrasOverChannel, SupportSendKeepsTheChannelBelowOneMebibyte) {
  Link::RtcTest::UseLoopbackOnly();
  Link::RtcTest::PeerPair pair;
  Link::RtcTest::Connect(pair);
  ASSERT_TRUE(pair.PipeA && pair.PipeB);
  std::mutex mu;
  std::string received;
  std::promise<void> ended;
  pair.PipeB->SetHandler([&](std::vector<uint8_t> m) {
    if (m.empty()) return;
    if (m[0] == ExtrasWire::SendFrame) {
      std::lock_guard lock(mu);
      received.append(m.begin() + 5, m.end());
    } else if (m[0] == ExtrasWire::JsonFrame &&
               Json::parse(m.begin() + 1, m.end(), nullptr, false).value(ExtrasWire::KindKey, "") ==
                   ExtrasWire::SendEndKind) {
      ended.set_value();
    }
  });
  auto pipe = pair.PipeA;
  std::atomic<int64_t> most{0};
  ClipboardShare::Desktop clip;
  clip.sequence = [] { return 0u; };
  WebExtras e(
      "helper", [](const Json&) { return true; },
      [&](const uint8_t* d, size_t n) {
        const bool sent = pipe->Send(d, n);
        int64_t now = pipe->BufferedAmount(), m = most.load();
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        return sent;
      },
      clip, WebExtras::Mode::Support);
  e.Clipboard().WatcherOff = true;
  e.Sending().BufferedAmount = [pipe] { return pipe->BufferedAmount(); };
  e.Start();
  const auto file = std::filesystem::temp_directory_path() / ("web-send-" + std::to_string(::getpid()));
  std::string content(8 * 1024 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7) >> 3);
  std::ofstream(file, std::ios::binary) << content;
  auto result = e.Sending().Send(file, {}).get();
  EXPECT_FALSE(result.has_value()) << *result;
  ASSERT_EQ(ended.get_future().wait_for(Tests::ScaledLimit(std::chrono::seconds(30))), std::future_status::ready);
  std::filesystem::remove(file);
  EXPECT_LE(most.load(), FileSender::MaxBuffered + static_cast<int64_t>(FileSender::Chunk) + 5);
  std::lock_guard lock(mu);
  EXPECT_TRUE(received == content) << received.size() << " of " << content.size() << " bytes";
}

}  // namespace
}  // namespace Pylonar::Web
