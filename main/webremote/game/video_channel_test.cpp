// The video channel: which channel is taken and let go, what of its messages gets through, and
// the virtual pads (sequence order, one notice without a bus, the neutral state of a silent pad).
#include "main/webremote/game/video_channel.h"

#include <gtest/gtest.h>

#include "testsupport/fake_clock.h"

namespace Pylonar::Web::Game {
namespace {

// Plain fields without a lock suffice, because World runs background jobs inline and the tests
// call the channel directly.
class RecordingPads final : public GamePads {
 public:
  std::vector<Json> applied;
  int disposed = 0;
  void Apply(const Json& m) override { applied.push_back(m); }
  void Dispose() override { ++disposed; }
};

class RecordingBus final : public PadBus {
 public:
  std::optional<std::string> problem;
  std::vector<std::shared_ptr<RecordingPads>> made;
  std::optional<std::string> Problem() override { return problem; }
  // The bus keeps its own reference to each pad set, so a test can still read its states and
  // disposal count after the channel has let it go.
  std::shared_ptr<GamePads> Create(FeedbackFn) override { return made.emplace_back(std::make_shared<RecordingPads>()); }
};

// The session's callbacks capture this World and read its flags at each call, so a test can flip a
// flag between two messages. It has to outlive the channel and stay where it is, hence its
// declaration ahead of the VideoChannel.
struct World {
  bool ended = false, gone = false, active = true, on = true, play = false, pointerPlay = false, away = false;
  std::vector<Json> offered, queued;
  int restarts = 0;
  ChannelSession Session() {
    ChannelSession s;
    s.ended = [this] { return ended; };
    s.primaryGone = [this] { return gone; };
    s.gameModeActive = [this] { return active; };
    s.gameModeOn = [this] { return on; };
    s.playSession = [this] { return play; };
    s.pointerPlay = [this] { return pointerPlay; };
    s.windowAway = [this] { return away; };
    s.offerInput = [this](const Json& m) { offered.push_back(m); };
    s.queue = [this](const Json& m) { queued.push_back(m); };
    s.restartStream = [this] { ++restarts; };
    // Runs the disposal at once, so `disposed` can be checked right after the close or stop.
    s.background = [](std::function<void()> job) { job(); };
    return s;
  }
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
// The buttons repeat the sequence number, which makes every state distinct when whole messages are
// compared.
Json Pad(int pad, int64_t seq) { return {{"type", "gamepad"}, {"pad", pad}, {"id", seq}, {"buttons", seq}}; }

TEST(VideoChannelTest, TakesTheLabelledChannelAndALateCloseOfAnOldOneDoesNothing) {
  World w;
  auto bus = std::make_shared<RecordingBus>();
  VideoChannel vc(w.Session(), bus);
  int a = 0, b = 0, c = 0;
  EXPECT_FALSE(vc.Opened("control", &a));
  EXPECT_TRUE(vc.Opened("video", &a));
  EXPECT_TRUE(vc.Opened("video", &b)) << "outside a play session a new channel replaces the old";
  // Makes the pads, so that the close of the current channel has something to dispose of and the
  // late close of the old one has something to leave alone.
  vc.HandleGamepad(Pad(0, 1));
  vc.Closed(&a);
  EXPECT_EQ(vc.Current(), &b);
  EXPECT_EQ(w.restarts, 0);
  vc.Closed(&b);
  EXPECT_FALSE(vc.Present());
  EXPECT_EQ(w.restarts, 1) << "game mode falls back without its channel";
  EXPECT_EQ(bus->made[0]->disposed, 1);
  // A play session keeps its first channel; after the primary left a close restarts nothing.
  w.play = true;
  World w2;
  w2.play = true;
  VideoChannel play(w2.Session(), bus);
  EXPECT_TRUE(play.Opened("video", &a));
  EXPECT_FALSE(play.Opened("video", &c));
  // Game mode is still on and the session has not ended, so the departed primary alone holds the
  // restart back.
  w2.gone = true;
  play.Closed(&a);
  EXPECT_EQ(w2.restarts, 0);
}

TEST(VideoChannelTest, MessagesPassOnlyInGameModeAndPointerEventsGoToTheInputQueueUnchanged) {
  World w;
  auto bus = std::make_shared<RecordingBus>();
  VideoChannel vc(w.Session(), bus);
  const Json move{{"type", "pointer"}, {"kind", "move"}, {"id", 5}, {"x", 0.5}, {"y", 0.5}};
  const Json rel{{"type", "pointer"}, {"kind", "relative"}, {"id", 6}, {"dx", 3}, {"dy", 0}};
  // Only the first two get through. The button press is not a fast kind, the next move has no id,
  // the array and the text with a leading space do not begin with a brace, the broken text fails
  // to parse, and the key event has no handler here.
  for (const std::string& text : {move.dump(), rel.dump(), std::string(R"({"type":"pointer","kind":"down","id":7})"),
                                 std::string(R"({"type":"pointer","kind":"move"})"), std::string("[1,2]"),
                                 std::string("{not json"), std::string(" {}"), std::string(R"({"type":"key"})")})
    vc.Message(Bytes(text));
  EXPECT_EQ(w.offered, (std::vector<Json>{move, rel}));
  // Each gate is tried alone with a message that passed before: first game mode inactive, then
  // active again with the primary gone.
  w.active = false;
  vc.Message(Bytes(move.dump()));
  w.active = true;
  w.gone = true;
  vc.Message(Bytes(move.dump()));
  EXPECT_EQ(w.offered.size(), 2u);
}

TEST(VideoChannelTest, PlaySessionsPassPadZeroAndPointerPlayOnly) {
  World w;
  w.play = true;
  auto bus = std::make_shared<RecordingBus>();
  VideoChannel vc(w.Session(), bus);
  const Json move{{"type", "pointer"}, {"kind", "move"}, {"id", 1}};
  // Four messages are held back or let through by one condition each: pad 1 is not pad 0, the
  // first move lacks pointerPlay, the second comes while the window is away, and the third passes.
  vc.Message(Bytes(Pad(1, 1).dump()));
  vc.Message(Bytes(move.dump()));
  w.pointerPlay = true;
  w.away = true;
  vc.Message(Bytes(move.dump()));
  w.away = false;
  vc.Message(Bytes(move.dump()));
  vc.Message(Bytes(Pad(0, 1).dump()));
  EXPECT_EQ(w.offered.size(), 1u);
  ASSERT_EQ(bus->made.size(), 1u);
  EXPECT_EQ(bus->made[0]->applied, (std::vector<Json>{Pad(0, 1)}));
}

TEST(VideoChannelTest, PadStatesApplyInSequenceOrderPerPad) {
  World w;
  auto bus = std::make_shared<RecordingBus>();
  VideoChannel vc(w.Session(), bus);
  // Pad 4 is the first index past the valid 0 to 3; a missing pad reads as -1 and is refused too.
  Json bad = Pad(4, 9);
  Json none = Pad(0, 9);
  none.erase("pad");
  Json huge = Pad(1, 3);
  huge["pad"] = 1e300;  // held at the end of the range, so no pad of ours
  Json gone{{"type", "gamepad"}, {"pad", 2}, {"id", 1}, {"release", true}};
  vc.HandleGamepad(gone);
  EXPECT_TRUE(bus->made.empty()) << "a disconnect never makes pads";
  // For pad 1, 4 arrives after 5 and is dropped. Pad 3 counts on its own, so its 2 is accepted
  // although pad 1 has reached 6.
  for (const Json& m : {Pad(1, 0), Pad(1, 5), Pad(1, 4), Pad(1, 6), Pad(3, 2), bad, none, huge}) vc.HandleGamepad(m);
  ASSERT_EQ(bus->made.size(), 1u);
  EXPECT_EQ(bus->made[0]->applied, (std::vector<Json>{Pad(1, 0), Pad(1, 5), Pad(1, 6), Pad(3, 2)}));
  // The last sequences outlive a stop: the next pads still refuse what is stale.
  vc.StopPads();
  EXPECT_EQ(bus->made[0]->disposed, 1);
  // Sequence 6 equals the last one taken and makes no pads; 7 is newer and makes the second set.
  vc.HandleGamepad(Pad(1, 6));
  vc.HandleGamepad(Pad(1, 7));
  ASSERT_EQ(bus->made.size(), 2u);
  EXPECT_EQ(bus->made[1]->applied, (std::vector<Json>{Pad(1, 7)}));
  w.ended = true;
  vc.HandleGamepad(Pad(1, 8));
  EXPECT_EQ(bus->made[1]->applied.size(), 1u);
}

TEST(VideoChannelTest, WithoutABusTheViewerHearsItOnce) {
  World w;
  auto bus = std::make_shared<RecordingBus>();
  bus->problem = "no uinput";
  VideoChannel vc(w.Session(), bus);
  // Five states give one notice. It carries the fixed reason code, while the bus's own text goes
  // only to the log.
  for (int i = 1; i <= 5; ++i) vc.HandleGamepad(Pad(0, i));
  EXPECT_EQ(w.queued, (std::vector<Json>{{{"type", "gamepad"}, {"available", false}, {"reason", "no-pad-bus"}}}));
  EXPECT_TRUE(bus->made.empty());
}

TEST(VideoChannelTest, ASilentPadIsLetGoAtTheWatchdogAfterThreeSeconds) {
  Tests::ScopedFakeClock clock;
  World w;
  auto bus = std::make_shared<RecordingBus>();
  VideoChannel vc(w.Session(), bus);
  // Both pads are last heard at the same moment. The watchdog ticks each second: at 3000 ms pad 0
  // is not yet over the limit, at 4000 ms it is. Pad 1 was heard at 3500 ms by then, so its
  // silence is only 500 ms.
  vc.HandleGamepad(Pad(0, 1));
  vc.HandleGamepad(Pad(1, 1));
  int64_t seq = 2;
  const Json neutral0{{"type", "gamepad"}, {"pad", 0}, {"release", true}};
  // Pad 1 keeps sending every 500 ms; pad 0 falls silent.
  for (int step = 0; step < 8; ++step) {
    clock->Advance(500);
    vc.HandleGamepad(Pad(1, seq++));
  }
  auto& applied = bus->made[0]->applied;
  EXPECT_EQ(std::count(applied.begin(), applied.end(), neutral0), 1) << "4 s: one neutral state for pad 0";
  EXPECT_EQ(std::count_if(applied.begin(), applied.end(), [](const Json& m) { return m.contains("release"); }), 1);
  // Exactly: silent 3000 ms is not yet more than 3000 ms.
  World w2;
  // Shares the bus with the first channel, whose watchdog still runs; its releases go to made[0],
  // so made.back() shows this channel's pads only.
  VideoChannel vc2(w2.Session(), bus);
  vc2.HandleGamepad(Pad(2, 1));
  clock->Advance(3000);
  EXPECT_EQ(bus->made.back()->applied.size(), 1u);
  // The tick at 4000 ms finds more than 3000 ms of silence and adds the release as the second
  // state.
  clock->Advance(1000);
  EXPECT_EQ(bus->made.back()->applied.size(), 2u);
  vc2.StopPads();
  vc.StopPads();
  // Stopping the pads must also drop the watchdog of each channel.
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

}  // namespace
}  // namespace Pylonar::Web::Game
