// Game mode: who is refused and why (in order), the frame rate and ceiling it asks for, the
// fall back to 60 fps after two slow ticks, the reference slot a recovery uses, and codec lists.
#include "main/webremote/game/game_mode.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Web::Game {
namespace {

class RecordingEncoder final : public GameEncoder {
 public:
  bool stream = true;
  std::vector<int32_t> encodeUs;
  std::vector<std::string> calls;
  int32_t kbps = 66'666;
  bool HasStream() override { return stream; }
  // Takes one scripted time per call from the front. An exhausted script answers like a missing
  // stream, with no reading.
  std::optional<int32_t> EncodeUs() override {
    if (!stream || encodeUs.empty()) return std::nullopt;
    const int32_t t = encodeUs.front();
    encodeUs.erase(encodeUs.begin());
    return t;
  }
  void SetFps(int32_t fps) override { calls.push_back("fps " + std::to_string(fps)); }
  // Keeps the new rate as well as recording it, so that a later Bitrate() answers with what was
  // last set.
  void SetBitrate(int32_t k) override {
    kbps = k;
    calls.push_back("kbps " + std::to_string(k));
  }
  int32_t Bitrate() override { return kbps; }
  void KeyFrame() override { calls.push_back("key"); }
  void UseReference(int32_t slot) override { calls.push_back("ltr " + std::to_string(slot)); }
  bool UsesReferences() override { return true; }
};

// The defaults describe a session in which nothing but the setting can refuse game mode: the video
// channel is open and every obstacle is off. Tests change the fields after GameMode is built and
// the change counts at once, because the callbacks read them through this. A World must therefore
// stay in place and outlive its GameMode, which is why it is declared first in each test.
struct World {
  bool relayed = false, support = false, gateway = false, channel = true, gone = false, play = false, friends = false;
  std::vector<Json> queued;
  int restarts = 0, released = 0, padsStopped = 0;
  // Leaves othersHold unset, which stands for no other viewers, so recoveries in these tests rest
  // on the primary viewer's acknowledgements alone.
  GameSession Session() {
    GameSession s;
    s.relayed = [this] { return relayed; };
    s.supportSession = [this] { return support; };
    s.gatewayOpen = [this] { return gateway; };
    s.videoChannelOpen = [this] { return channel; };
    s.primaryGone = [this] { return gone; };
    s.playSession = [this] { return play; };
    s.hasFriends = [this] { return friends; };
    // Read anew at each call, from a preference that is not part of World and keeps its value from
    // one test or table row to the next. Tests that depend on it set it themselves first.
    s.settingOn = [] { return Base::Prefs::GetBool(GameMode::Setting, false); };
    s.queue = [this](const Json& m) { queued.push_back(m); };
    s.restart = [this] { ++restarts; };
    s.releaseButtons = [this] { ++released; };
    s.stopPads = [this] { ++padsStopped; };
    return s;
  }
};

TEST(GameModeTest, RefusalsComeInOrderAndNameTheirReason) {
  // The refused rows mostly switch on several obstacles at once, so the reason that comes back
  // proves the order of the checks and not just their presence. A null reason stands for both held
  // and granted; the channel column tells these two apart.
  struct Case {
    const char* what;
    bool setting, play, relayed, support, gateway, channel;
    const char* reason;
  } cases[] = {
      {"setting off beats everything", false, false, true, true, true, false, GameMode::SettingOff},
      {"a play session needs no setting, relayed comes next", false, true, true, true, false, false, GameMode::RelayedLink},
      {"relayed even with the channel open", true, false, true, false, false, true, GameMode::RelayedLink},
      {"support session", true, false, false, true, false, false, GameMode::NotHere},
      {"gateway", true, false, false, false, true, true, GameMode::NotHere},
      {"no video channel: held, not told", true, false, false, false, false, false, nullptr},
      {"granted", true, false, false, false, false, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Base::Prefs::SetBool(GameMode::Setting, c.setting);
    World w;
    w.play = c.play, w.relayed = c.relayed, w.support = c.support, w.gateway = c.gateway, w.channel = c.channel;
    GameMode g(w.Session(), std::make_shared<RecordingEncoder>());
    g.Set(true, true);
    if (c.reason) {
      ASSERT_EQ(w.queued.size(), 1u);
      // The type and keys are spelled out instead of taken from the constants, which pins the
      // words the viewer receives. Comparing the whole object also catches an extra field.
      EXPECT_EQ(w.queued[0], (Json{{"type", "game-mode"}, {"on", false}, {"reason", c.reason}}));
      EXPECT_FALSE(g.Requested());
      EXPECT_EQ(w.restarts, 0);
    } else {
      EXPECT_TRUE(w.queued.empty());
      // With no refusal, an open channel means active after one restart, while a closed one means
      // the request waits: not active, no restart and no notice.
      EXPECT_EQ(g.Active(), c.channel);
      EXPECT_EQ(w.restarts, c.channel ? 1 : 0);
    }
  }
}

TEST(GameModeTest, SwitchingRestartsOnceAndOffLetsGoOfButtonsAndPads) {
  Base::Prefs::SetBool(GameMode::Setting, true);
  World w;
  GameMode g(w.Session(), std::make_shared<RecordingEncoder>());
  g.Set(true, false);
  g.Set(true, false);
  // The second, identical request must not restart the stream again, since that would interrupt
  // the picture for nothing.
  EXPECT_EQ(w.restarts, 1);
  g.Set(false, false);
  EXPECT_EQ(w.restarts, 2);
  EXPECT_EQ(w.released, 1);
  EXPECT_EQ(w.padsStopped, 1);
  // The channel closing takes game mode's effect away without clearing the request; the
  // primary gone keeps it.
  g.Set(true, false);
  w.channel = false;
  // No Set() lies between the grant and this check: Active() follows the session's present state.
  // The channel is still closed two lines further on, where only the primary's leaving makes the
  // answer true again.
  EXPECT_FALSE(g.Active());
  w.gone = true;
  EXPECT_TRUE(g.Active());
}

// A friend's hello asks for game mode as its session starts, which may be before the session
// has the friend's video channel: refused for want of it, the request is granted once the
// channel opens. A request switched off meanwhile, refused for another reason, or never made
// is not.
TEST(GameModeTest, ARequestThatCameBeforeTheVideoChannelIsGrantedWhenItOpens) {
  struct Case {
    const char* what;
    bool relayed;
    bool offAgain;
    bool asked;
    bool on;
  } cases[] = {
      {"asked before the channel", false, false, true, true},
      {"switched off before the channel came", false, true, true, false},
      {"refused as relayed", true, false, true, false},
      {"never asked", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    // A play session needs no setting, so this test holds whatever value of the preference an
    // earlier test left behind.
    w.play = true, w.channel = false, w.relayed = c.relayed;
    GameMode g(w.Session(), std::make_shared<RecordingEncoder>());
    if (c.asked) g.Set(true, true);
    if (c.offAgain) g.Set(false, false);
    // Holds in all four rows: a request that merely waits for the channel does not count as
    // requested yet.
    EXPECT_FALSE(g.Requested());
    w.channel = true;
    g.VideoChannelOpened();
    EXPECT_EQ(c.on, g.Active());
    EXPECT_EQ(c.on ? 1 : 0, w.restarts);
    if (c.on) {
      // The wish for the fast path was given with the held request and has to survive the wait.
      EXPECT_TRUE(g.FastPathWanted());
    }
    // A second channel's opening changes nothing.
    g.VideoChannelOpened();
    // The first opening used up the held request, so a second one finds nothing to decide and the
    // restart count stays at 1 or 0.
    EXPECT_EQ(c.on ? 1 : 0, w.restarts);
  }
}

// While a request waits for the video channel the viewer hears nothing of it: a refusal then
// would not be final. When the channel opens it hears the answer of that moment: nothing beyond
// the stream's restart when granted, the reason when something else now stands in the way; a
// request it switched off itself is not answered.
TEST(GameModeTest, AHeldRequestIsToldOnlyWhenItIsFinallyRefused) {
  struct Case {
    const char* what;
    bool relayedAtOpen, settingOffAtOpen, offAgain;
    const char* reason;
  } cases[] = {
      {"granted when the channel opens", false, false, false, nullptr},
      {"relayed by the time the channel opens", true, false, false, GameMode::RelayedLink},
      {"the setting switched off meanwhile", false, true, false, GameMode::SettingOff},
      {"switched off by the viewer meanwhile", false, false, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each row, because the row that switches the setting off leaves it off for the
    // next.
    Base::Prefs::SetBool(GameMode::Setting, true);
    World w;
    w.channel = false;
    GameMode g(w.Session(), std::make_shared<RecordingEncoder>());
    g.Set(true, false);
    // Asking twice while the channel is closed must neither produce a notice nor queue a second
    // request: the refused rows below expect exactly one notice.
    g.Set(true, false);
    EXPECT_TRUE(w.queued.empty()) << "told while it waits: " << (w.queued.empty() ? "" : w.queued[0].dump());
    if (c.offAgain) g.Set(false, false);
    // The obstacles appear after the request but before the channel opens, so a reason in the
    // notice shows that the conditions are checked again at the opening and not remembered from
    // the time of asking.
    w.relayed = c.relayedAtOpen;
    if (c.settingOffAtOpen) Base::Prefs::SetBool(GameMode::Setting, false);
    w.channel = true;
    g.VideoChannelOpened();
    if (c.reason) {
      ASSERT_EQ(w.queued.size(), 1u);
      EXPECT_EQ(w.queued[0], (Json{{"type", "game-mode"}, {"on", false}, {"reason", c.reason}}));
    } else {
      EXPECT_TRUE(w.queued.empty());
    }
    EXPECT_EQ(g.Active(), !c.reason && !c.offAgain);
  }
}

TEST(GameModeTest, FrameRateFlagsAndCeilings) {
  Base::Prefs::SetBool(GameMode::Setting, true);
  // The rows at 99 and 100 Hz mark the border: 100 Hz is the lowest refresh rate that gets 120
  // fps, and 20 Hz still gets 60. For the same viewer the 120 fps ceiling is four thirds of the
  // one at 60, cut to a whole number: 50,000 * 4 / 3 = 66,666 and 8,000 * 4 / 3 = 10,666.
  struct Case {
    int hz;
    bool highRate;
    const char* quality;
    int fps, ceiling;
  } cases[] = {
      {144, true, "high", 120, 66'666}, {60, true, "high", 60, 50'000}, {99, true, "high", 60, 50'000},
      {100, false, "high", 120, 40'000}, {144, true, "low", 120, 10'666}, {60, true, "normal", 60, 30'000},
      {60, false, "normal", 60, 20'000}, {20, false, "low", 60, 8'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz " + c.quality);
    World w;
    GameMode g(w.Session(), std::make_shared<RecordingEncoder>());
    g.SetViewerCaps(c.hz, c.highRate, c.quality, true);
    // The capabilities are known by now, yet they have no effect on rate or flags until the
    // request is granted.
    EXPECT_EQ(g.TargetFrameRate(), 60) << "not yet in game mode";
    EXPECT_EQ(g.StreamFlags(), 0u);
    g.Set(true, false);
    EXPECT_EQ(g.TargetFrameRate(), c.fps);
    EXPECT_EQ(g.BitrateCeiling(), c.ceiling);
    // 0x1C0 is FlagLowLatency (0xC0) together with FlagReferences (0x100). Once friends are
    // present only the second bit goes, without a new request.
    EXPECT_EQ(g.StreamFlags(), 0x1C0u);
    w.friends = true;
    EXPECT_EQ(g.StreamFlags(), 0xC0u) << "friends do not acknowledge frames";
  }
}

TEST(GameModeTest, TwoSlowTicksInARowBringTheStreamDownTo60ForGood) {
  Base::Prefs::SetBool(GameMode::Setting, true);
  World w;
  auto enc = std::make_shared<RecordingEncoder>();
  GameMode g(w.Session(), enc);
  g.SetViewerCaps(144, true, "high", false);
  g.Set(true, false);
  // Stands in for the stream start, which reports the rate it used. Without it the current rate
  // would stay at its initial 60 and the load check would read nothing.
  g.SetCurrentFps(g.TargetFrameRate());
  // Traced: 7001 counts one, 7000 is not above the limit and sets the count back to zero, 7001
  // counts one again, and 9000 makes two in a row, which triggers the fall back.
  enc->encodeUs = {7001, 7000, 7001, 9000};
  g.CheckEncoderLoad();  // 1
  g.CheckEncoderLoad();  // reset
  g.CheckEncoderLoad();  // 1
  EXPECT_FALSE(g.Overloaded());
  g.CheckEncoderLoad();  // 2
  EXPECT_TRUE(g.Overloaded());
  // The encoder began at 66,666 kbps, the ceiling of this viewer at 120 fps, so the drop to 60 fps
  // also has to bring the rate down to the 60 fps ceiling.
  EXPECT_EQ(enc->calls, (std::vector<std::string>{"fps 60", "kbps 50000"}));
  EXPECT_EQ(g.CurrentFps(), 60);
  // Still 60 although the viewer reports 144 Hz: the overload outlasts the slow ticks, so a later
  // stream start would not go back to 120.
  EXPECT_EQ(g.TargetFrameRate(), 60);
  enc->encodeUs = {20'000, 20'000};
  g.CheckEncoderLoad();
  g.CheckEncoderLoad();
  EXPECT_EQ(enc->calls.size(), 2u) << "at 60 fps the encoder is not read";
}

TEST(GameModeTest, RecoveryTakesTheNewerAcknowledgedSlotElseAKeyFrame) {
  Tests::ScopedFakeClock clock;
  World w;
  auto enc = std::make_shared<RecordingEncoder>();
  GameMode g(w.Session(), enc);
  // The slot is told by one bit beside the mark: 0x4 means slot 0 and 0x4 | 0x8 = 0xC means slot
  // 1.
  const int32_t slot0 = GameMode::PacketMarked, slot1 = GameMode::PacketMarked | GameMode::PacketSlot1;
  // No slot holds a frame yet, so this asks for a key frame. It also starts the 150 ms wait that
  // the next recoveries are measured against.
  g.Recover();
  g.MarkReference(slot0, 100);
  g.MarkReference(slot1, 140);
  g.AcknowledgeReference(100);
  g.AcknowledgeReference(140);
  g.AcknowledgeReference(-1);
  // Neither -1 nor 120 is the frame in a slot (100 and 140), so these two acknowledgements change
  // nothing.
  g.AcknowledgeReference(120);
  clock->Advance(149);
  g.Recover();  // too soon: dropped
  clock->Advance(1);
  // Exactly 150 ms after the last recovery is enough. Both slots are acknowledged and 140 is the
  // newer frame, hence slot 1.
  g.Recover();
  // Slot 1 now holds frame 90 in place of 140. It was marked last, but slot 0 with frame 100 wins,
  // because newer is judged by frame number and not by the order of marking.
  g.MarkReference(slot1, 90);
  g.AcknowledgeReference(90);
  clock->Advance(150);
  g.Recover();
  g.DropReference(slot0);
  // Only the slot bit (0x8) is left here. Slot 1 keeps frame 90, and with slot 0 dropped the next
  // recovery uses it.
  g.DropReference(slot1 & ~GameMode::PacketMarked);  // not a marked frame: nothing
  clock->Advance(150);
  g.Recover();
  g.ResetReferences();
  clock->Advance(150);
  g.Recover();
  EXPECT_EQ(enc->calls, (std::vector<std::string>{"key", "ltr 1", "ltr 0", "ltr 1", "key"}));
  // Three recoveries by reference and two by key frame; the one that came too soon is in neither
  // count. Taking the counts clears them, so the zeros below show that a recovery without a stream
  // is not counted.
  EXPECT_EQ(g.TakeRecoveries(), (std::pair<int64_t, int64_t>{3, 2}));
  enc->stream = false;
  clock->Advance(150);
  g.Recover();
  EXPECT_EQ(g.TakeRecoveries(), (std::pair<int64_t, int64_t>{0, 0}));
}

// Predicting from the older slot makes the encoder forget the newer one: its late
// acknowledgement must not make it a recovery's reference.
TEST(GameModeTest, ANewerSlotIsForgottenWhenARecoveryPredictsFromTheOlder) {
  Tests::ScopedFakeClock clock;
  World w;
  auto enc = std::make_shared<RecordingEncoder>();
  GameMode g(w.Session(), enc);
  const int32_t slot0 = GameMode::PacketMarked, slot1 = GameMode::PacketMarked | GameMode::PacketSlot1;
  g.MarkReference(slot0, 100);
  g.MarkReference(slot1, 140);
  // Only the older frame, 100, is acknowledged when the recovery comes, so it predicts from slot 0
  // and slot 1 with frame 140 is given up.
  g.AcknowledgeReference(100);
  g.Recover();
  g.AcknowledgeReference(140);
  clock->Advance(150);
  g.Recover();
  // A fresh mark makes slot 1 usable again: once 180 is acknowledged it is the newest frame held,
  // and the last recovery uses it.
  g.MarkReference(slot1, 180);
  g.AcknowledgeReference(180);
  clock->Advance(150);
  g.Recover();
  EXPECT_EQ(enc->calls, (std::vector<std::string>{"ltr 0", "ltr 0", "ltr 1"}));
}

TEST(GameModeTest, CodecListsKeepHevcAndAv1AndRestartOnlyOnChange) {
  Base::Prefs::SetBool(GameMode::Setting, true);
  World w;
  GameMode g(w.Session(), std::make_shared<RecordingEncoder>());
  // Stored as av1, hevc: the unknown name and the number are skipped without spoiling the rest of
  // the list.
  g.SetViewerCodecs(Json::array({"av1", "h264", 7, "hevc"}), true);
  EXPECT_EQ(w.restarts, 0) << "outside game mode";
  g.Set(true, false);
  g.SetViewerCodecs(Json::array({"av1", "hevc"}), true);
  // This one restart comes from Set(). The list just sent equals the filtered one stored before,
  // so it adds none.
  EXPECT_EQ(w.restarts, 1);
  // The order is part of the list, so the same two codecs swapped count as a change; sending them
  // once more does not.
  g.SetViewerCodecs(Json::array({"hevc", "av1"}), true);
  g.SetViewerCodecs(Json::array({"hevc", "av1"}), true);
  EXPECT_EQ(w.restarts, 2);
  // A null value in place of an array is taken as an empty list, which differs from the stored one
  // and so restarts.
  g.SetViewerCodecs(Json(), true);
  EXPECT_EQ(w.restarts, 3);
  EXPECT_TRUE(g.ViewerCodecs().empty());
  std::vector<std::string> list{"av1", "hevc"};
  // The second friend lacks av1, which is enough to remove it although the first friend has it.
  GameMode::FilterByFriendCodecs(list, {{"hevc", "av1"}, {"hevc"}});
  EXPECT_EQ(list, (std::vector<std::string>{"hevc"}));
}

TEST(GameModeTest, FastPathOnlyInGameModeWhenWantedAndNotOnTheSecureDesktop) {
  Base::Prefs::SetBool(GameMode::Setting, true);
  World w;
  GameMode g(w.Session(), std::make_shared<RecordingEncoder>());
  EXPECT_FALSE(g.AfterStreamStart(false));
  g.Set(true, true);
  EXPECT_TRUE(g.AfterStreamStart(false));
  EXPECT_FALSE(g.AfterStreamStart(true));
  // Game mode is already on, but the repeated request still updates the wish for the fast path.
  g.Set(true, false);
  EXPECT_FALSE(g.AfterStreamStart(false));
}

}  // namespace
}  // namespace Pylonar::Web::Game
