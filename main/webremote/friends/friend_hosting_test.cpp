// Hosting friends over real peers on loopback: the first friend let in becomes the friend
// session, a second friend joins it as a browser friend on its own peer, is welcomed, answered
// and removed, and the session's end ends the rest.
#include "main/webremote/friends/friend_hosting.h"

#include <algorithm>
#include <csignal>
#include <deque>
#include <set>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/hosts/vault.h"
#include "main/link/udp/video_assembler.h"
#include "main/serve/input/quiet_input_double.h"
#include "main/webremote/friends/invite_cloud.h"
#include "main/webremote/game/recording_pads_double.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/video/friend_filter.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Answer = Tests::CloudDouble::Answer;
using Json = nlohmann::json;
using FI = FriendInvite;

// A friend's browser: its own peer, the offer it posts and what it receives. It raises `heard`
// when its pipe opens and at each message, chunk and datagram.
struct Browser {
  explicit Browser(Tests::EventCount& h) : heard(h) {}
  Tests::EventCount& heard;
  std::shared_ptr<Link::RtcPeer> peer = Link::RtcPeer::Create({}, false);
  std::string offer = peer->Offer();
  Link::RtcPeer::PipePtr pipe;
  std::mutex mu;
  std::vector<Json> got;
  std::vector<std::vector<uint8_t>> chunks;  // video chunks as they came
  void Answered(const std::string& answer) {
    peer->SetRemote(answer);
    auto p = peer->AwaitPipe(Tests::Scaled(20'000));
    p->SetHandler([this](std::vector<uint8_t> b) {
      {
        std::lock_guard lock(mu);
        if (b.size() > Video::ChunkHeader && b[0] == Video::ChunkKind) chunks.push_back(std::move(b));
        if (b.size() >= 2 && b[0] == 2) got.push_back(Json::parse(b.begin() + 1, b.end(), nullptr, false));
      }
      heard.Add();
    });
    {
      std::lock_guard lock(mu);
      pipe = p;
    }
    heard.Add();
  }
  bool Open() {
    std::lock_guard lock(mu);
    return pipe != nullptr;
  }
  void Say(const Json& m) {
    const std::string t = m.dump();
    heard.WaitUntil([&] { return Open(); }, 20'000);
    std::lock_guard lock(mu);
    pipe->Send(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  }
  // The video frames received whole: (frame number, key, payload).
  struct Frame {
    uint32_t number;
    bool key;
    std::vector<uint8_t> data;
  };
  std::vector<Frame> Frames() {
    std::lock_guard lock(mu);
    std::vector<Frame> out;
    for (const auto& c : chunks) {
      const uint32_t n = (uint32_t{c[2]} << 24) | (uint32_t{c[3]} << 16) | (uint32_t{c[4]} << 8) | c[5];
      if (c[1] & Video::FirstBit) out.push_back({n, (c[1] & Video::KeyBit) != 0, {}});
      if (!out.empty()) out.back().data.insert(out.back().data.end(), c.begin() + Video::ChunkHeader, c.end());
    }
    return out;
  }
  // Its video channel, where game frames come as datagrams.
  Link::RtcPeer::PipePtr video;
  std::vector<std::vector<uint8_t>> datagrams;
  void OpenVideo() {
    auto v = peer->OpenDatagram(Game::VideoChannel::Label, 20'000);
    v->SetHandler([this](std::vector<uint8_t> d) {
      {
        std::lock_guard lock(mu);
        datagrams.push_back(std::move(d));
      }
      heard.Add();
    });
    std::lock_guard lock(mu);
    video = v;
  }
  // The game frames rebuilt from the datagrams so far.
  std::vector<Link::VideoAssembler::Frame> Pictures() {
    std::vector<Link::VideoAssembler::Frame> out;
    Link::VideoAssembler assembler([&](const Link::VideoAssembler::Frame& f) { out.push_back(f); }, [] {});
    std::lock_guard lock(mu);
    for (const auto& d : datagrams) assembler.Push(d);
    return out;
  }
  // How many datagrams (data and parity) carried frame `id`.
  size_t DatagramsOf(int64_t id) {
    std::lock_guard lock(mu);
    return static_cast<size_t>(std::count_if(datagrams.begin(), datagrams.end(), [id](const std::vector<uint8_t>& d) {
      return d.size() > 8 && ((int64_t{d[4]} << 24) | (d[5] << 16) | (d[6] << 8) | d[7]) == id;
    }));
  }
  bool Got(const std::string& type, const std::string& key = "", const Json& value = nullptr) {
    return heard.WaitUntil([&] {
      std::lock_guard lock(mu);
      for (const auto& m : got)
        if (m.value("type", "") == type && (key.empty() || (m.contains(key) && m[key] == value))) return true;
      return false;
    }, 20'000);
  }
};

// This PC's voice page: what the session asks of it (raising `asked`), and its messages back.
struct RecordingVoice final : VoiceHost {
  std::mutex mu;
  Tests::EventCount asked;
  std::vector<std::pair<int, std::string>> offers;
  std::vector<bool> local;
  std::function<void(const Json&)> handler;
  int closedAll = 0;
  void Offer(int p, const std::string& o) override {
    {
      std::lock_guard lock(mu);
      offers.emplace_back(p, o);
    }
    asked.Add();
  }
  void Close(int) override {}
  void CloseAll() override {
    std::lock_guard lock(mu);
    ++closedAll;
    handler = nullptr;
  }
  void SetLocalVoice(bool on) override {
    std::lock_guard lock(mu);
    local.push_back(on);
  }
  void Listen(std::function<void(const Json&)> h) override {
    std::lock_guard lock(mu);
    handler = std::move(h);
  }
  void Says(const Json& m) {
    std::function<void(const Json&)> h;
    {
      std::lock_guard lock(mu);
      h = handler;
    }
    if (h) h(m);
  }
};

class HostingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    // The cloud's call guard counts for the whole process; each case starts with none.
    Cloud::CallGuard::ResetForTests();
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    vault = std::make_unique<Hosts::Vault>();
    account = std::make_unique<Cloud::Account>(vault.get(), nullptr, [] { return int64_t{0}; });
    Tests::SignInAccount(*account, cloud, {.email = "acct-1@example.test"});
    Base::Prefs::SetBool(WebRemote::DesktopSetting, true);
    cloud.On("POST", FI::CreatePath, [this](const auto&) {
      const int n = ++made;
      heard.Add();
      return Answer{200, Json{{"id", "inv-" + std::to_string(n)}, {"code", "c"}, {"join", "ABCDEFGHI"}}.dump()};
    });
    cloud.OnOpen("GET", FI::Prefix, [this](const Tests::CloudDouble::Request&) {
      std::lock_guard lock(mu);
      if (waiting.empty()) return Answer{200, R"({"offer":""})"};
      Browser* b = waiting.front();
      return Answer{200, Json{{"offer", b->offer}, {"sender", {{"name", b == &first ? "Jun" : "Mina"}}}}.dump()};
    });
    cloud.OnOpen("POST", FI::Prefix, [this](const Tests::CloudDouble::Request& r) {
      if (r.path.find(FI::AnswerSuffix) != std::string::npos) {
        Browser* b;
        {
          std::lock_guard lock(mu);
          b = waiting.front();
          waiting.pop_front();
        }
        std::thread([b, answer = Json::parse(r.body)["answer"].get<std::string>()] { b->Answered(answer); }).detach();
      }
      return Answer{200, "{}"};
    });
    FriendHosting::Neighbours n;
    n.web = web;
    n.cloud = [this] { return std::make_shared<AccountInviteCloud>(*account); };
    n.releaseButton = [this](const std::string& b) { released.push_back(b); };
    n.activeWindow = [this] { return active.load(); };
    n.pads = pads;
    n.voiceHost = voice;
    n.players = [this](const std::vector<std::string>& names) {
      {
        std::lock_guard lock(mu);
        told.push_back(names);
      }
      heard.Add();
    };
    hosting = std::make_shared<FriendHosting>(n);
    hosting->Install();
  }
  void TearDown() override {
    if (hosting) {
      if (auto s = hosting->Session()) s->Hangup("test", false);
      web->WaitCleanup(Tests::Scaled(10'000));
      hosting->Quit();
    }
    first.peer->Dispose();
    second.peer->Dispose();
    Base::Prefs::SetBool(WebRemote::DesktopSetting, false);
    cloud.Stop();
  }
  PlayTogether::Status Recorder() {
    return [this](const Json& m) {
      {
        std::lock_guard lock(mu);
        statuses.push_back(m);
      }
      heard.Add();
    };
  }
  // True once `times` statuses in that state (and with that reason) have come.
  bool Saw(const std::string& state, const std::string& reason = "", int times = 1) {
    return heard.WaitUntil([&] {
      std::lock_guard lock(mu);
      int seen = 0;
      for (const auto& m : statuses)
        if (m.value("state", "") == state && (reason.empty() || m.value("reason", "") == reason)) ++seen;
      return seen >= times;
    }, 20'000);
  }
  void Offers(Browser& b) {
    std::lock_guard lock(mu);
    waiting.push_back(&b);
  }
  std::vector<std::vector<std::string>> Told() {
    std::lock_guard lock(mu);
    return told;
  }
  // The first friend, let in for the invite of `window` (0: the screen): the friend session.
  std::shared_ptr<WebRemote::Session> FirstJoins(uint64_t window = 0) {
    Offers(first);
    hosting->StartInvite(0, window, Recorder());
    EXPECT_TRUE(Saw(FI::Asking));
    hosting->Decide(true);
    EXPECT_TRUE(Saw(FI::Joined));
    EXPECT_TRUE(heard.WaitUntil([&] { return first.Open(); }));
    return hosting->Session();
  }

  // Raised by the test's own ends: the browsers, the invites made, the statuses and the players
  // told.
  Tests::EventCount heard;
  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  std::unique_ptr<Hosts::Vault> vault;
  std::unique_ptr<Cloud::Account> account;
  std::shared_ptr<WebRemote> web = std::make_shared<WebRemote>(WebRemote::Neighbours{});
  std::shared_ptr<FriendHosting> hosting;
  std::mutex mu;
  std::deque<Browser*> waiting;
  std::vector<Json> statuses;
  std::vector<std::vector<std::string>> told;  // the players hook's calls
  std::vector<std::string> released;
  std::atomic<int> made{0};
  std::atomic<uint64_t> active{0};
  std::shared_ptr<Game::RecordingPads> pads = std::make_shared<Game::RecordingPads>();
  std::shared_ptr<RecordingVoice> voice = std::make_shared<RecordingVoice>();
  Browser first{heard}, second{heard};
};

TEST_F(HostingTest, TheFirstFriendMakesTheSessionAndASecondJoinsIt) {
  EXPECT_EQ(hosting->BlockReason(), std::nullopt);
  Offers(first);
  hosting->StartInvite(0, 0, Recorder());
  ASSERT_TRUE(Saw(FI::Asking));
  hosting->Decide(true);
  ASSERT_TRUE(Saw(FI::Joined));
  auto session = hosting->Session();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->friendSession);
  EXPECT_EQ(web->Current(), session);
  ASSERT_EQ(hosting->Rows().size(), 1u);
  EXPECT_EQ(hosting->Rows()[0].name, "Jun");
  EXPECT_TRUE(hosting->CanInvite());

  Offers(second);
  hosting->NewInvite(Recorder());
  ASSERT_TRUE(heard.WaitUntil([&] { return made.load() == 2; }));
  // A decision counts only once the invite asks (it has read the second offer).
  ASSERT_TRUE(Saw(FI::Asking, "", 2));
  hosting->Decide(true);
  ASSERT_TRUE(second.Got("welcome"));
  ASSERT_TRUE(second.Got("friend-keys"));
  ASSERT_TRUE(second.Got("pointer-permission", "on", false));
  ASSERT_TRUE(second.Got("ready", "ready", true));
  ASSERT_TRUE(heard.WaitUntil([&] { return hosting->Rows().size() == 2; }));
  EXPECT_EQ(hosting->Rows()[1].number, 1);
  EXPECT_EQ(hosting->Rows()[1].name, "Mina");
  // The players are told to whoever shows them: the first one, then both.
  ASSERT_TRUE(heard.WaitUntil([&] { return Told().size() >= 2; }));
  EXPECT_EQ(Told()[0], std::vector<std::string>{"Jun"});
  EXPECT_EQ(Told().back(), (std::vector<std::string>{"Jun", "Mina"}));

  // Its one pad: pad 0 (or no index) in the order of its states, on a pad set of its own.
  second.Say(Json{{"type", "gamepad"}, {"pad", 0}, {"id", 2}, {"buttons", {1}}});
  second.Say(Json{{"type", "gamepad"}, {"pad", 1}, {"id", 3}});
  second.Say(Json{{"type", "gamepad"}, {"pad", 0}, {"id", 1}});
  second.Say(Json{{"type", "gamepad"}, {"id", 4}});
  ASSERT_TRUE(pads->applied.WaitUntil([&] { return pads->Ids().size() == 2; }));
  EXPECT_EQ(pads->Ids(), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(pads->made.size(), 1u);
  // Its ping is answered by itself; a key nobody knows is refused without the long name.
  second.Say(Json{{"type", "ping"}, {"n", 5}, {"rate", 60}});
  EXPECT_TRUE(second.Got("pong", "n", 5));
  ASSERT_TRUE(heard.WaitUntil([&] { return hosting->Rows().size() == 2 && hosting->Rows()[1].status.has_value(); }));
  second.Say(Json{{"type", "key-ask"}, {"key", std::string(30, 'z')}});
  EXPECT_TRUE(second.Got("key-refused", "key", ""));
  // Silence for 20 s ends it (its own keep-alive runs on the clock); the first friend's browser
  // said hello, so the session itself stays.
  ASSERT_TRUE(heard.WaitUntil([&] { return first.Open(); }));
  first.Say(Json{{"type", "hello"}});
  ASSERT_TRUE(Tests::WaitUntil([&] { return session->HelloSeen(); }));
  clock->Advance(FriendHosting::SilenceMs + 1000);
  EXPECT_TRUE(second.Got("bye", "reason", "link-lost"));
  ASSERT_TRUE(heard.WaitUntil([&] { return hosting->Rows().size() == 1; }));

  // Ending the game ends the session; the window hears of it.
  hosting->EndSession();
  EXPECT_TRUE(Saw(FI::EndedState, FriendRoster::SessionEnded));
  EXPECT_TRUE(web->WaitCleanup(Tests::Scaled(10'000)));
  EXPECT_FALSE(hosting->Session());
  EXPECT_TRUE(hosting->Rows().empty());
  ASSERT_TRUE(heard.WaitUntil([&] { return !Told().empty() && Told().back().empty(); })) << "the end tells no players";
}

// What the friend session's filter asks: the owner's pointer switch, and whether the shared
// window (one of the invite's, not a whole screen) is in front.
TEST_F(HostingTest, TheSessionsGuardsFollowThePointerSwitchAndTheSharedWindow) {
  Base::Prefs::SetBool(FriendHosting::PointerSetting, false);
  Offers(first);
  hosting->StartInvite(0, 42, Recorder());
  ASSERT_TRUE(Saw(FI::Asking));
  hosting->Decide(true);
  ASSERT_TRUE(Saw(FI::Joined));
  auto session = hosting->Session();
  ASSERT_TRUE(session && session->friends.mayPoint && session->friends.windowFront);
  EXPECT_FALSE(session->SharesClipboard());
  EXPECT_FALSE(session->friends.mayPoint());
  hosting->SetFriendsMayPoint(true);
  EXPECT_TRUE(session->friends.mayPoint());
  hosting->SetFriendsMayPoint(false);
  for (uint64_t front : {0, 41, 43}) {
    active = front;
    EXPECT_FALSE(session->friends.windowFront()) << front;
  }
  active = 42;
  EXPECT_TRUE(session->friends.windowFront());
}

// The session's own browser talks as a friend does: its voice goes to this PC's voice page as
// participant 0's, the page's answer comes back to it, the owner's switch reaches the page, and
// the session's end closes the page.
TEST_F(HostingTest, TheSessionsBrowserTalksThroughThisPCsVoicePage) {
  ASSERT_TRUE(FirstJoins());
  first.Say(Json{{"type", "voice"}, {"on", true}});
  ASSERT_TRUE(Tests::WaitUntil([&] {
    auto rows = hosting->Rows();
    return !rows.empty() && rows[0].voiceOn;
  }));
  first.Say(Json{{"type", "voice"}, {"offer", "v=0 offer"}});
  ASSERT_TRUE(voice->asked.WaitUntil([&] {
    std::lock_guard lock(voice->mu);
    return !voice->offers.empty();
  }));
  EXPECT_EQ(voice->offers.front(), (std::pair<int, std::string>{0, "v=0 offer"}));
  voice->Says(Json{{"participant", 0}, {"kind", "reply"}, {"reply", "v=0 answer"}});
  EXPECT_TRUE(first.Got("voice", "reply", "v=0 answer"));
  hosting->SetVoice(true);
  EXPECT_EQ(voice->local, std::vector<bool>{true});
  EXPECT_TRUE(first.Got("voice", "on", true));
  hosting->EndSession();
  ASSERT_TRUE(Saw(FI::EndedState, FriendRoster::SessionEnded));
  std::lock_guard lock(voice->mu);
  EXPECT_EQ(voice->closedAll, 1);
  EXPECT_FALSE(voice->handler);
}

// The session's own browser reports its link in its pings: the players' panel shows the
// report while it is fresh.
TEST_F(HostingTest, TheSessionsBrowserReportsItsLinkForThePlayersPanel) {
  ASSERT_TRUE(FirstJoins());
  first.Say(Json{{"type", "ping"}, {"rate", 24}, {"delay", 900000}, {"percent", 12.5}});
  ASSERT_TRUE(Tests::WaitUntil([&] {
    auto rows = hosting->Rows();
    return !rows.empty() && rows[0].status.has_value();
  }));
  const auto report = *hosting->Rows()[0].status;
  EXPECT_EQ(report.rate, 24);
  EXPECT_EQ(report.delayMs, 60000);  // clamped
  EXPECT_DOUBLE_EQ(report.percent, 12.5);
  clock->Advance(FriendRoster::ReportFreshMs + 1);
  EXPECT_FALSE(hosting->Rows()[0].status.has_value()) << "a stale report is not shown";
}

// The play window may invite again as soon as a session is hung up, before that session's
// clean-up has told the hosting it ended: that end leaves the new invite asking, in place of
// cancelling it under the friend who comes with its code.
TEST_F(HostingTest, AnInviteMadeRightAfterASessionWasHungUpOutlivesItsEnd) {
  auto session = FirstJoins();
  ASSERT_TRUE(session);
  session->Hangup("test", false);
  EXPECT_EQ(hosting->BlockReason(), std::nullopt);
  hosting->StartInvite(0, 0, Recorder());
  ASSERT_TRUE(web->WaitCleanup(Tests::Scaled(10'000)));
  ASSERT_TRUE(Saw(FI::EndedState));
  Offers(second);
  clock->Advance(FI::PollFloorMs);
  EXPECT_TRUE(Saw(FI::Asking, "", 2)) << "the new invite reads its friend's offer";
}

TEST_F(HostingTest, RemovingTheOnlyPlayerEndsTheSessionAndOtherSessionsBlockHosting) {
  Offers(first);
  hosting->StartInvite(0, 0, Recorder());
  ASSERT_TRUE(Saw(FI::Asking));
  hosting->Decide(true);
  ASSERT_TRUE(Saw(FI::Joined));
  ASSERT_TRUE(hosting->Session());
  EXPECT_EQ(hosting->BlockReason(), std::nullopt);  // a friend session does not block
  // A whole screen shared: keys go to whatever is in front of it.
  EXPECT_TRUE(hosting->Session()->friends.windowFront());
  hosting->RemoveParticipant(0);
  EXPECT_TRUE(Saw(FI::EndedState, FriendRoster::SessionEnded));
  EXPECT_TRUE(web->WaitCleanup(Tests::Scaled(10'000)));
  Base::Prefs::SetBool(WebRemote::DesktopSetting, false);
  EXPECT_EQ(hosting->BlockReason(), std::string(PlayTogether::SwitchedOff));
}

}  // namespace
}  // namespace Pylonar::Web

namespace Pylonar::Web {
namespace {

// An encoder whose frames the test makes; it records the starts and the key frames asked of
// it, raising `asked` at each.
class TestEncoder final : public ScreenEncoder {
 public:
  std::mutex mu;
  Tests::EventCount asked;
  Companion::ScreenStreamNative::FrameFn fn = nullptr;
  void* user = nullptr;
  std::atomic<int> starts{0}, keyFrames{0};
  std::vector<int32_t> codecs;  // of each start

  Handle Start(int32_t, Video::Size, int32_t, int32_t, int32_t codec, uint32_t, Companion::ScreenStreamNative::FrameFn f,
               void* u, std::string*) override {
    Handle h;
    {
      std::lock_guard lock(mu);
      fn = f;
      user = u;
      codecs.push_back(codec);
      h = reinterpret_cast<Handle>(static_cast<uintptr_t>(++starts));
    }
    asked.Add();
    return h;
  }
  void Stop(Handle) override {}
  void SetBitrate(Handle, int32_t) override {}
  void SetFps(Handle, int32_t) override {}
  void KeyFrame(Handle) override {
    ++keyFrames;
    asked.Add();
  }
  void Resize(Handle, Video::Size) override {}
  Video::Size Encoded(Handle) override { return {1280, 720}; }
  Companion::ScreenStreamNative::Rect Captured(Handle) override { return {0, 0, 1280, 720}; }
  void OnPointer(Handle, Companion::ScreenStreamNative::PointerFn) override {}
  bool Hardware(Handle) override { return false; }
  std::string CaptureName(Handle) override { return "test"; }
  bool CanHevc() override { return false; }
  int MonitorCount() override { return 1; }
  Companion::ScreenStreamNative::Rect MonitorRect(int index) override {
    return index == 0 ? Companion::ScreenStreamNative::Rect{0, 0, 1280, 720} : Companion::ScreenStreamNative::Rect{};
  }
  // The window capture: the window asked for, and the state the capture reports.
  std::atomic<uint64_t> window{0};
  std::atomic<int32_t> windowState{1};
  int32_t CaptureWindow(Handle, uint64_t w) override {
    window = w;
    return 1;
  }
  int32_t WindowState(Handle) override { return windowState.load(); }
  // A frame of `bytes` bytes, each the `fill` byte, with the encoder's packet flags.
  void Packet(size_t bytes, int32_t flags, uint8_t fill) {
    std::vector<uint8_t> data(bytes, fill);
    std::lock_guard lock(mu);
    fn(user, data.data(), static_cast<uint32_t>(data.size()), flags, 1000);
  }
  void Frame(size_t bytes, bool key, uint8_t fill) { Packet(bytes, key ? 1 : 0, fill); }
};

// This PC's input as far as the players' wheel turns go: it counts them and presses nothing.
class WheelCount final : public Companion::QuietInput {
 public:
  void Wheel(int notches, bool) override { turns += notches; }
  std::atomic<int> turns{0};
};

// The same hosting over sessions with their desktop side: the session's frames reach every
// player, and the session goes on for its friends when its own browser leaves.
class HostingVideoTest : public HostingTest {
 protected:
  void SetUp() override {
    WebRemote::Neighbours wn;
    DeskNeighbours d{encoder, wheels, {}, nullptr, nullptr};
    d.windowExists = [this](uint64_t) { return windowExists.load(); };
    AddBrowserDesk(wn, std::move(d));
    web = std::make_shared<WebRemote>(std::move(wn));
    HostingTest::SetUp();
  }
  // The first friend's session, with its stream running on the shared window (0: the screen).
  std::shared_ptr<WebRemote::Session> FirstPlayer(uint64_t window = 0) {
    auto session = FirstJoins(window);
    first.Say(Json{{"type", "hello"}, {"width", 1280}, {"height", 720}});
    EXPECT_TRUE(first.Got("hello", "width", 1280));
    return session;
  }
  void SecondPlayer() {
    Offers(second);
    hosting->NewInvite(Recorder());
    EXPECT_TRUE(Saw(FI::Asking, "", 2));
    hosting->Decide(true);
    EXPECT_TRUE(second.Got("ready", "ready", true));
  }
  std::shared_ptr<TestEncoder> encoder = std::make_shared<TestEncoder>();
  std::shared_ptr<WheelCount> wheels = std::make_shared<WheelCount>();
  std::atomic<bool> windowExists{true};
};

// The picked window is what everybody sees: hidden (the players' held keys let go, their keys
// held back), back, and closed for good.
TEST_F(HostingVideoTest, TheSharedWindowIsFollowedAndItsClosingEndsTheGameForEverybody) {
  FriendKeys::Set({"Space", "KeyW"});
  hosting->SetFriendsMayPoint(true);
  active = 42;
  auto session = FirstPlayer(42);
  ASSERT_TRUE(session);
  clock->Advance(BrowserDesk::WindowCheckMs);  // the follower binds the stream that now runs
  EXPECT_EQ(encoder->window.load(), 42u);
  EXPECT_TRUE(first.Got("target-status", "pending", false));
  SecondPlayer();
  auto roster = hosting->Roster();
  ASSERT_TRUE(roster);
  const int friendNumber = roster->Rows(false).at(0).number;
  auto key = [&](const std::string& name) { second.Say(Json{{"type", "key"}, {"key", name}, {"down", true}}); };
  key("Space");
  ASSERT_TRUE(Tests::WaitUntil([&] { return roster->HeldKeys(friendNumber) == std::set<std::string>{"Space"}; }));
  auto statuses = [](Browser& b, bool pending) {
    std::lock_guard lock(b.mu);
    int n = 0;
    for (const auto& m : b.got)
      if (m.value("type", "") == "target-status" && m.value("pending", !pending) == pending) ++n;
    return n;
  };
  encoder->windowState = 2;  // minimised: lost, still there
  clock->Advance(BrowserDesk::WindowCheckMs);
  ASSERT_TRUE(heard.WaitUntil([&] { return statuses(first, true) == 1 && statuses(second, true) == 1; }));
  EXPECT_FALSE(session->Ended());
  EXPECT_TRUE(roster->WindowAway());
  EXPECT_TRUE(roster->HeldKeys(friendNumber).empty());
  key("KeyW");  // held back while the window is away
  second.Say(Json{{"type", "ping"}, {"n", 1}});
  ASSERT_TRUE(second.Got("pong", "n", 1));  // the key has been taken by now
  EXPECT_TRUE(roster->HeldKeys(friendNumber).empty());
  // The session's own browser is held as every friend is: its wheel turns wait too.
  first.Say(Json{{"type", "wheel"}, {"notches", 2}});
  first.Say(Json{{"type", "ping"}, {"n", 2}});
  ASSERT_TRUE(first.Got("pong", "n", 2));
  EXPECT_EQ(wheels->turns.load(), 0) << "a wheel turn of the first player while the window is away";
  const int asked = encoder->keyFrames.load();
  encoder->windowState = 1;
  clock->Advance(BrowserDesk::WindowCheckMs);
  ASSERT_TRUE(heard.WaitUntil([&] { return statuses(second, false) == 1; }));
  EXPECT_GT(encoder->keyFrames.load(), asked);
  EXPECT_FALSE(roster->WindowAway());
  EXPECT_TRUE(roster->HeldKeys(friendNumber).empty());
  first.Say(Json{{"type", "wheel"}, {"notches", 2}});  // back: the turn is the player's again
  ASSERT_TRUE(Tests::WaitUntil([&] { return wheels->turns.load() == 2; }));
  key("KeyW");
  ASSERT_TRUE(Tests::WaitUntil([&] { return roster->HeldKeys(friendNumber) == std::set<std::string>{"KeyW"}; }));
  // Closed: every player hears it, then the session ends as a lost link.
  windowExists = false;
  encoder->windowState = 2;
  clock->Advance(BrowserDesk::WindowCheckMs);
  EXPECT_TRUE(second.Got("target-status", "reason", "link-lost"));
  EXPECT_TRUE(first.Got("target-status", "reason", "link-lost"));
  EXPECT_TRUE(heard.WaitUntil([&] { return session->Ended(); }));  // the end reports and tells the players
}

TEST_F(HostingVideoTest, EveryPlayerGetsTheOneEncodeAndTheFriendsCarryOnWhenTheSessionsBrowserLeaves) {
  auto session = FirstPlayer();
  ASSERT_TRUE(session);
  encoder->Frame(1000, true, 0x11);
  encoder->Frame(900, false, 0x12);
  ASSERT_TRUE(heard.WaitUntil([&] { return first.Frames().size() == 2; }));
  const int asked = encoder->keyFrames.load();
  SecondPlayer();
  // The friend learns the stream that runs, and a key frame is asked for it at once.
  EXPECT_TRUE(second.Got("hello", "width", 1280));
  ASSERT_TRUE(encoder->asked.WaitUntil([&] { return encoder->keyFrames.load() > asked; }));
  // The friend's lane is added before its key frame is asked.
  ASSERT_TRUE(encoder->asked.WaitUntil([&] { auto f = hosting->Frames(); return f && f->Count() == 1; }));

  // Until that key frame comes the friend takes nothing; the session's browser goes on.
  encoder->Frame(800, false, 0x13);
  encoder->Frame(70'000, true, 0x14);  // over one chunk
  encoder->Frame(700, false, 0x15);
  ASSERT_TRUE(heard.WaitUntil([&] { return first.Frames().size() == 5 && second.Frames().size() == 2; }));
  const auto one = first.Frames(), two = second.Frames();
  EXPECT_TRUE(two[0].key);
  EXPECT_FALSE(two[1].key);
  EXPECT_EQ(two[0].data, one[3].data);
  EXPECT_EQ(two[0].data, std::vector<uint8_t>(70'000, 0x14));
  EXPECT_EQ(two[1].data, one[4].data);
  EXPECT_EQ(two[0].number + 1, two[1].number);  // the friend's own numbering, without gaps
  // The rows' session rate is the rate the pacing measured.
  clock->Advance(BrowserDesk::PaceMs);
  EXPECT_GT(hosting->SessionRate(), 0);

  // The session's own browser leaves: the friend plays on and the frames keep coming.
  first.Say(Json{{"type", "bye"}});
  ASSERT_TRUE(heard.WaitUntil([&] { return session->PrimaryGone(); }));  // then its leaving is reported
  clock->Advance(FriendRoster::PrimaryCloseMs);
  EXPECT_FALSE(session->Ended());
  ASSERT_TRUE(heard.WaitUntil([&] { return hosting->Rows().size() == 1; }));
  EXPECT_EQ(hosting->Rows()[0].name, "Mina");
  encoder->Frame(500, false, 0x16);
  ASSERT_TRUE(heard.WaitUntil([&] { return second.Frames().size() == 3; }));
  EXPECT_EQ(second.Frames()[2].data, std::vector<uint8_t>(500, 0x16));
  EXPECT_EQ(first.Frames().size(), 5u);
  EXPECT_FALSE(session->Ended());

  // The last player leaving ends it.
  second.Say(Json{{"type", "bye"}});
  EXPECT_TRUE(heard.WaitUntil([&] { return session->Ended(); }));  // the end reports and tells the players
  EXPECT_TRUE(Saw(FI::EndedState, FriendRoster::SessionEnded));
}

// A play session streams in game mode where its browser opened its video channel (its hello
// asks for it). A friend who opened one too takes the same encode as datagrams on it, numbered
// as the session's, with a parity share its own loss reports set; and a lost frame is recovered
// from a long-term reference only once every player has decoded it.
TEST_F(HostingVideoTest, FriendsTakeGameFramesAsDatagramsWithTheirOwnParityAndReferences) {
  auto session = FirstJoins();
  ASSERT_TRUE(session);
  first.OpenVideo();
  auto desk = std::dynamic_pointer_cast<BrowserDesk>(session->DeskPart());
  ASSERT_TRUE(desk);
  ASSERT_TRUE(Tests::WaitUntil([&] { return desk->VideoChannelPart().Present(); }));
  first.Say(Json{{"type", "hello"}, {"width", 1280}, {"height", 720}, {"ltr", true}});
  ASSERT_TRUE(first.Got("hello", "gameMode", true));
  SecondPlayer();
  second.OpenVideo();
  auto frames = hosting->Frames();
  ASSERT_TRUE(frames);
  // The friend's datagram lane is set before its key frame is asked.
  ASSERT_TRUE(encoder->asked.WaitUntil([&] { return frames->TakesDatagrams(1); }));

  encoder->Packet(5000, Game::GameMode::PacketKey, 0x21);
  encoder->Packet(3000, Game::GameMode::PacketMarked, 0x22);  // a reference in slot 0
  encoder->Packet(2000, 0, 0x23);
  ASSERT_TRUE(heard.WaitUntil([&] { return first.Pictures().size() == 3 && second.Pictures().size() == 3; }));
  const auto one = first.Pictures(), two = second.Pictures();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(two[i].Id, one[i].Id);
    EXPECT_EQ(two[i].Data, one[i].Data);
  }
  EXPECT_TRUE(two[0].Key);
  EXPECT_EQ(two[1].Flags & 2, 2) << "the friend's datagrams say the frame is a reference";
  EXPECT_TRUE(second.Frames().empty()) << "no frame in chunks on the friend's control channel";
  const int64_t marked = two[1].Id;

  // The friend's loss, all made up by its parity: its own share rises, the session browser's
  // stays, and nothing is recovered.
  second.Say(Json{{"type", "loss"}, {"n", 100}, {"k", 13}, {"f", 0}});
  ASSERT_TRUE(Tests::WaitUntil([&] { return frames->ParityOf(1) == 80; }));
  EXPECT_EQ(desk->LossPart().Parity(), 25);
  encoder->Packet(5000, 0, 0x24);
  const int64_t next = marked + 2;
  ASSERT_TRUE(heard.WaitUntil([&] { return first.Pictures().size() == 4 && second.Pictures().size() == 4; }));
  // A frame's parity may still be on its way once its data rebuilt it.
  EXPECT_TRUE(heard.WaitUntil([&] { return second.DatagramsOf(next) > first.DatagramsOf(next); }))
      << "80 % parity for the friend, 25 % for the other";
  auto& game = desk->GameModePart();
  EXPECT_EQ(game.ByKeyFrame() + game.ByReference(), 0);

  // A frame the session's browser could not rebuild: it decoded the reference, the friend has
  // not said so yet, so a key frame it is. Once the friend acknowledged it too, its own failed
  // frame is recovered from that reference.
  first.Say(Json{{"type", "ack"}, {"frame", marked}});
  first.Say(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 1}});
  // A recovery by key frame is counted before the encoder is asked for it.
  ASSERT_TRUE(encoder->asked.WaitUntil([&] { return game.ByKeyFrame() == 1; }));
  EXPECT_EQ(game.ByReference(), 0);
  clock->Advance(Game::GameMode::RecoverEveryMs);
  second.Say(Json{{"type", "ack"}, {"frame", marked}});
  second.Say(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 1}});
  ASSERT_TRUE(Tests::WaitUntil([&] { return game.ByReference() == 1; }));
  EXPECT_EQ(game.ByKeyFrame(), 1);
}

// The one encode is in a codec that every player decodes: a friend who tells that its browser
// decodes less than the stream's codec has the stream start again in one that all of them do;
// only the friend's first word on it counts.
TEST_F(HostingVideoTest, TheOneEncodeIsInACodecEveryFriendDecodes) {
  auto session = FirstJoins();
  ASSERT_TRUE(session);
  first.OpenVideo();
  auto desk = std::dynamic_pointer_cast<BrowserDesk>(session->DeskPart());
  ASSERT_TRUE(desk);
  ASSERT_TRUE(Tests::WaitUntil([&] { return desk->VideoChannelPart().Present(); }));
  first.Say(Json{{"type", "hello"}, {"width", 1280}, {"height", 720}});
  ASSERT_TRUE(first.Got("hello", "gameMode", true));
  auto last = [&] {
    std::lock_guard lock(encoder->mu);
    return encoder->codecs.empty() ? -1 : encoder->codecs.back();
  };
  // The session's browser decodes AV1 and HEVC (as an owner's browser tells it).
  int before = encoder->starts.load();
  desk->GameModePart().SetViewerCodecs(Json::array({"av1", "hevc"}), true);
  ASSERT_TRUE(encoder->asked.WaitUntil([&] { return encoder->starts.load() > before; }));
  EXPECT_EQ(last(), Video::CodecAv1);
  SecondPlayer();
  before = encoder->starts.load();
  second.Say(Json{{"type", "codecs"}, {"list", {"hevc"}}});
  ASSERT_TRUE(encoder->asked.WaitUntil([&] { return encoder->starts.load() > before && last() == Video::CodecHevc; }));
  const int after = encoder->starts.load();
  second.Say(Json{{"type", "codecs"}, {"list", Json::array()}});
  second.Say(Json{{"type", "ping"}, {"n", 5}});
  EXPECT_TRUE(second.Got("pong", "n", 5));
  EXPECT_EQ(encoder->starts.load(), after) << "a second word on codecs changes nothing";
  EXPECT_EQ(hosting->Roster()->FriendCodecs(), (std::vector<std::vector<std::string>>{{"hevc"}}));
}

TEST_F(HostingVideoTest, WithoutFriendsTheSessionsBrowserLeavingEndsTheSession) {
  auto session = FirstPlayer();
  ASSERT_TRUE(session);
  first.Say(Json{{"type", "bye"}});
  EXPECT_TRUE(heard.WaitUntil([&] { return session->Ended(); }));  // the end reports and tells the players
  EXPECT_FALSE(session->PrimaryGone());
}

// Each friend's own skipping, on stand-in lanes.
TEST(FriendFramesTest, AFriendWhoseChannelIsFullSkipsUntilAKeyFrameWhileTheOthersGoOn) {
  struct Lane {
    std::atomic<int64_t> buffered{0};
    std::vector<std::vector<uint8_t>> sent;
    bool refuse = false;
  } a, b;
  FriendFrames frames;
  auto lane = [](Lane& l) {
    return FriendFrames::Lane{[&l](const std::vector<uint8_t>& m) {
                                if (l.refuse) return false;
                                l.sent.push_back(m);
                                return true;
                              },
                              [&l] { return l.buffered.load(); }};
  };
  frames.Info(Json{{"type", "hello"}, {"width", 640}, {"gen", 1}});
  frames.Add(1, lane(a));
  frames.Add(2, lane(b));
  // Both heard the stream first.
  ASSERT_EQ(a.sent.size(), 1u);
  EXPECT_EQ(a.sent[0][0], WebRemote::Session::JsonFrame);
  auto item = [](bool key) {
    WebRemote::Session::SendItem i;
    i.payload.assign(100, key ? 1 : 2);
    i.key = key;
    return i;
  };
  EXPECT_TRUE(frames.Frame(item(false), nullptr));  // nobody has a key frame yet
  EXPECT_FALSE(frames.Frame(item(true), nullptr));
  EXPECT_EQ(a.sent.size(), 2u);
  EXPECT_EQ(b.sent.size(), 2u);
  // At the ceiling a friend still takes frames; one byte over it skips, and skips on after
  // its channel drained until a key frame comes.
  a.buffered = FriendFrames::ChannelCeiling;
  EXPECT_FALSE(frames.Frame(item(false), nullptr));
  a.buffered = FriendFrames::ChannelCeiling + 1;
  EXPECT_TRUE(frames.Frame(item(false), nullptr));
  a.buffered = 0;
  EXPECT_TRUE(frames.Frame(item(false), nullptr));
  EXPECT_EQ(a.sent.size(), 3u);
  EXPECT_EQ(b.sent.size(), 5u);
  EXPECT_FALSE(frames.Frame(item(true), nullptr));
  EXPECT_EQ(a.sent.size(), 4u);
  // A refused send counts as skipped and waits for a key frame too.
  b.refuse = true;
  EXPECT_TRUE(frames.Frame(item(false), nullptr));
  b.refuse = false;
  EXPECT_TRUE(frames.Frame(item(false), nullptr));
  EXPECT_EQ(frames.FiguresOf(2)->skipped, 3);
  EXPECT_EQ(frames.FiguresOf(1)->skipped, 3);
  // A friend who leaves gets nothing more; one who joins later hears the last stream first.
  const size_t before = a.sent.size();
  frames.Remove(1);
  frames.Info(Json{{"type", "resize"}, {"width", 800}, {"gen", 2}});
  frames.Info(Json{{"type", "target-status"}, {"pending", true}});
  EXPECT_EQ(a.sent.size(), before);
  EXPECT_EQ(b.sent.size(), 8u);  // both messages reached the friend who stayed
  Lane c;
  frames.Add(3, lane(c));
  ASSERT_EQ(c.sent.size(), 1u);
  EXPECT_NE(std::string(c.sent[0].begin(), c.sent[0].end()).find("800"), std::string::npos);
  EXPECT_EQ(frames.Count(), 2u);
}

// Game frames on a friend's video channel (stand-in lanes): from a key frame on, with the
// session's numbers; one byte over the ceiling skips until the next key frame. A reference is
// held once every friend decoding the stream has it: acknowledged over datagrams, sent over
// chunks; a friend waiting for a key frame is not asked.
// A friend may leave while a frame goes out to every friend: the others still take it.
TEST(FriendFramesTest, AFriendLeavingWhileAFrameGoesOutLeavesTheOthersTheirFrame) {
  FriendFrames frames;
  int taken = 0;
  frames.Add(1, FriendFrames::Lane{[&](const std::vector<uint8_t>&) {
                                     frames.Remove(1);
                                     return false;
                                   },
                                   [] { return int64_t{0}; }});
  frames.Add(2, FriendFrames::Lane{[&](const std::vector<uint8_t>&) { return ++taken > 0; }, [] { return int64_t{0}; }});
  WebRemote::Session::SendItem key;
  key.payload.assign(100, 1);
  key.key = true;
  frames.Frame(key, nullptr);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(frames.Count(), 1u);
}

TEST(FriendFramesTest, GameFramesTakeAFriendsVideoChannelAndAReferenceIsHeldOnceEveryFriendHasIt) {
  struct Lane {
    std::atomic<int64_t> buffered{0};
    std::vector<std::vector<uint8_t>> sent;
  } a, b, video;
  FriendFrames frames;
  auto lane = [](Lane& l) {
    return FriendFrames::Lane{[&l](const std::vector<uint8_t>& m) {
                                l.sent.push_back(m);
                                return true;
                              },
                              [&l] { return l.buffered.load(); }};
  };
  frames.Add(1, lane(a));
  frames.Add(2, lane(b));
  const int token = 0;
  frames.SetDatagrams(1, FriendFrames::DatagramLane{[&video](const uint8_t* d, size_t n) {
                                                      video.sent.emplace_back(d, d + n);
                                                      return true;
                                                    },
                                                    [&video] { return video.buffered.load(); }, &token});
  auto item = [](int32_t flags) {
    WebRemote::Session::SendItem i;
    i.payload.assign(3000, static_cast<uint8_t>(flags));
    i.key = (flags & 1) != 0;
    i.flags = flags;
    return i;
  };
  auto ids = [&] {
    std::set<uint32_t> out;
    for (const auto& d : video.sent) out.insert((uint32_t{d[4]} << 24) | (uint32_t{d[5]} << 16) | (uint32_t{d[6]} << 8) | d[7]);
    return out;
  };
  const WebRemote::Session::Datagrams at40{40, 3, 0}, at41{41, 3, 2}, at42{42, 3, 0}, at43{43, 3, 0};
  EXPECT_TRUE(frames.Frame(item(0), &at40));  // nobody has a key frame yet
  EXPECT_TRUE(video.sent.empty());
  EXPECT_FALSE(frames.Frame(item(1), &at40));
  EXPECT_FALSE(frames.Frame(item(FriendFrames::PacketMarked), &at41));
  EXPECT_EQ(ids(), (std::set<uint32_t>{40, 41}));
  EXPECT_TRUE(a.sent.empty()) << "game frames leave the friend's control channel alone";
  EXPECT_EQ(b.sent.size(), 2u) << "a friend without a video channel takes them in chunks";
  EXPECT_FALSE(frames.Hold(0, 41)) << "not acknowledged yet";
  frames.Acknowledge(1, 40);
  EXPECT_FALSE(frames.Hold(0, 41));
  frames.Acknowledge(1, 41);
  EXPECT_TRUE(frames.Hold(0, 41));
  EXPECT_FALSE(frames.Hold(1, 41));
  EXPECT_FALSE(frames.Hold(0, 40));
  // At the ceiling the frame goes; one byte over, the friend skips until a key frame, and is
  // not asked about references meanwhile.
  video.buffered = FriendFrames::ChannelCeiling;
  EXPECT_FALSE(frames.Frame(item(0), &at42));
  video.buffered = FriendFrames::ChannelCeiling + 1;
  EXPECT_TRUE(frames.Frame(item(0), &at43));
  video.buffered = 0;
  EXPECT_TRUE(frames.Frame(item(0), &at43));
  EXPECT_EQ(ids(), (std::set<uint32_t>{40, 41, 42}));
  EXPECT_TRUE(frames.Hold(0, 41)) << "the chunk friend has it; the skipping one decodes nothing";
  EXPECT_EQ(frames.FiguresOf(1)->skipped, 3);
  EXPECT_EQ(frames.FiguresOf(1)->datagramFrames, 3);
  // Its channel closed (a stale close changes nothing): chunks again, from a key frame.
  const int other = 0;
  frames.ClearDatagrams(1, &other);
  EXPECT_TRUE(frames.TakesDatagrams(1));
  frames.ClearDatagrams(1, &token);
  EXPECT_FALSE(frames.TakesDatagrams(1));
  EXPECT_FALSE(frames.Frame(item(1), &at43));
  EXPECT_EQ(a.sent.size(), 1u);
}

// What the friends hear when the session ended: a removal of this PC is said as such, apart
// from its sign-out.
TEST(FriendRosterReasons, TheFriendsHearWhyTheSessionEnded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {WebRemote::Replaced, FriendRoster::PcTaken},
      {WebRemote::SignedOut, FriendRoster::PcSignedOut},
      {WebRemote::DeviceRemoved, FriendRoster::PcRemoved},
      {WebRemote::EndedByHost, FriendRoster::SessionEnded},
      {"", FriendRoster::SessionEnded},
  };
  for (const auto& [session, friends] : cases) EXPECT_EQ(FriendRoster::FriendsReason(session), friends) << session;
}

}  // namespace
}  // namespace Pylonar::Web
