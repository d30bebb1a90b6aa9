// Browser sessions in game mode over a recording encoder and a recording injector: the video
// channel, the play session's pads and the game frames as datagrams.
#include "main/webremote/video/browser_desk_test.h"

#include <gtest/gtest.h>

namespace Pylonar::Web {
namespace {

using namespace DeskTests;

// Game mode over a real second channel: held without it (the browser is told nothing yet),
// granted when it opens (120 fps for a 144 Hz screen, the low-latency flags, the 4/3 ceiling), one relative motion sent on both
// channels moves once, and the channel's close brings the ordinary stream back.
TEST_F(RecordedDeskTest, GameModeRunsOnTheVideoChannelAndEndsWithIt) {
  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  Browser b;
  auto s = Ready(b, Json{{"width", 1920}, {"height", 1080}, {"quality", "high"}, {"hz", 144}, {"lanFast", true}});
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  b.Send(Json{{"type", "game-mode"}, {"on", true}});
  Barrier(b);
  EXPECT_EQ(b.Count("game-mode"), 0u) << b.Last("game-mode").dump();
  EXPECT_EQ(encoder_->Starts().size(), 1u);

  auto video = b.peer->OpenDatagram(Game::VideoChannel::Label, 10000);
  ASSERT_TRUE(video);
  ASSERT_TRUE(WaitUntil([&] { return desk->VideoChannelPart().Present(); }, 10000));
  ASSERT_TRUE(encoder_->called.WaitUntil([&] { return encoder_->Starts().size() == 2; }, 10000));
  EXPECT_EQ(b.Count("game-mode"), 0u) << "a granted request has no answer beyond the stream's";
  const auto game = encoder_->Starts()[1];
  EXPECT_EQ(game.fps, 120);
  EXPECT_EQ(game.kbps, 66'666);
  EXPECT_EQ(game.flags & 0x1C0u, 0xC0u) << "no long-term references: the browser did not offer them";
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Last("hello").value("gameMode", false); }, 10000));

  const std::string motion = Json{{"type", "pointer"}, {"kind", "relative"}, {"id", 7}, {"dx", 10000}, {"dy", 3}}.dump();
  video->Send(reinterpret_cast<const uint8_t*>(motion.data()), motion.size());
  b.Send(Json::parse(motion));
  Barrier(b);
  ASSERT_TRUE(injector_->called.WaitUntil([&] { return !injector_->Calls().empty(); }, 10000));
  Barrier(b);
  const auto calls = injector_->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "raw"), 1);

  video->Dispose();
  ASSERT_TRUE(encoder_->called.WaitUntil([&] { return encoder_->Starts().size() == 3; }, 10000));
  EXPECT_EQ(encoder_->Starts()[2].fps, 60);
  EXPECT_EQ(encoder_->Starts()[2].flags & 0xC0u, 0u);
}

// A play session's own browser has only the first pad on its video channel: its friends have
// pads of their own. The states are handed to the channel as it hands them on, so that no
// order of the unordered channel is assumed.
TEST_F(RecordedDeskTest, APlaySessionsBrowserHasOnlyTheFirstPadOnItsVideoChannel) {
  Browser b;
  auto s = Connect(b, OfferOf(b, "play"));
  ASSERT_TRUE(s);
  s->friendSession = true;
  // Its hello asks for game mode, which its video channel, open before, lets it have.
  auto video = b.peer->OpenDatagram(Game::VideoChannel::Label, 10000);
  ASSERT_TRUE(video);
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 1280}, {"height", 720}});
  ASSERT_TRUE(b.heard.WaitUntil(
      [&] {
        const Json hello = b.Last("hello");
        return hello.is_object() && hello.value("gameMode", false);
      },
      10000));
  auto desk = DeskOf(s);
  ASSERT_TRUE(desk->VideoChannelPart().Present());

  auto onChannel = [&](int pad, int64_t id) {
    const std::string text = Json{{"type", "gamepad"}, {"pad", pad}, {"id", id}, {"buttons", 1}}.dump();
    desk->VideoChannelPart().Message(std::vector<uint8_t>(text.begin(), text.end()));
  };
  onChannel(1, 1);
  EXPECT_TRUE(pads_->Applied().empty()) << "the second pad is a friend's";
  onChannel(0, 2);
  const auto applied = pads_->Applied();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["pad"], 0);
  EXPECT_EQ(applied[0]["id"], 2);
}

// A browser that opens its video channel together with its first one, before this PC's
// session listens for channels (here while the offer is still being answered), has it taken
// all the same: game mode is granted on it.
TEST_F(RecordedDeskTest, AVideoChannelOpenedWithTheFirstOneIsKept) {
  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  Browser b;
  std::shared_ptr<Link::RtcPeer::MessagePipe> video;
  {
    std::lock_guard lock(cloud_->mu);
    cloud_->onAnswer = [&](const Json& note) {
      b.Answered(note);
      video = b.peer->OpenDatagram(Game::VideoChannel::Label, 10000);
    };
  }
  web_->Offer(OfferOf(b, "early"), "note-early");
  auto s = web_->Current();
  ASSERT_TRUE(s && b.pipe && video);
  auto desk = DeskOf(s);
  EXPECT_TRUE(desk->VideoChannelPart().Present());
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 1280}, {"height", 720}});
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("hello") == 1; }, 10000));
  b.Send(Json{{"type", "game-mode"}, {"on", true}});
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Last("hello").value("gameMode", false); }, 10000));
  EXPECT_EQ(b.Count("game-mode"), 0u) << "no refusal";
}

// Game frames as parity-protected datagrams on the video channel: each frame is rebuilt whole
// by the viewer's reassembler and none goes on the control channel; a marked frame takes a
// reference slot, and once the viewer acknowledged it a loss is recovered from that slot, a
// loss before any acknowledgement with a key frame. The pong names the last frame sent.
TEST_F(RecordedDeskTest, GameFramesGoAsDatagramsAndALossRecoversFromTheAcknowledgedReference) {
  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  Browser b;
  auto s = Ready(b, Json{{"width", 1280}, {"height", 720}, {"ltr", true}});
  ASSERT_TRUE(s);
  Tests::EventCount seen;  // raised after each datagram
  auto video = b.peer->OpenDatagram(Game::VideoChannel::Label, 10000);
  ASSERT_TRUE(video);
  std::mutex mu;
  std::vector<Link::VideoAssembler::Frame> frames;
  Link::VideoAssembler assembler(
      [&](const Link::VideoAssembler::Frame& f) {
        std::lock_guard lock(mu);
        frames.push_back(f);
      },
      [] {});
  video->SetHandler([&](std::vector<uint8_t> d) {
    assembler.Push(d);
    seen.Add();
  });
  auto framesSeen = [&] {
    std::lock_guard lock(mu);
    return frames.size();
  };
  auto desk = DeskOf(s);
  ASSERT_TRUE(WaitUntil([&] { return desk->VideoChannelPart().Present(); }, 10000));
  b.Send(Json{{"type", "game-mode"}, {"on", true}});
  // Each start asks its stream's first key frame once it is up, which may be a moment after the
  // browser heard of the game mode: the counts below begin after the restart's own.
  ASSERT_TRUE(encoder_->called.WaitUntil(
      [&] { return encoder_->Starts().size() == 2 && encoder_->keyFrames.load() >= 2; }, 10000))
      << encoder_->keyFrames.load() << " key frames asked";
  EXPECT_EQ(encoder_->Starts()[1].flags & 0x1C0u, 0x1C0u);
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Last("hello").value("gameMode", false); }, 10000));
  const size_t chunks = b.Chunks();

  auto bytes = [](size_t n, uint8_t seed) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
    return d;
  };
  const auto key = bytes(5000, 1), marked = bytes(2100, 2), plain = bytes(700, 3);
  encoder_->Packet(key, 1);
  encoder_->Packet(marked, 4);
  ASSERT_TRUE(seen.WaitUntil([&] { return framesSeen() == 2; }, 10000));
  // Datagrams the parity made up for ask for nothing; a frame that failed before the viewer
  // acknowledged anything is recovered with a key frame.
  const int keysBefore = encoder_->keyFrames.load();
  b.Send(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 0}});
  Barrier(b);
  EXPECT_EQ(encoder_->keyFrames.load(), keysBefore);
  EXPECT_EQ(desk->GameModePart().ByKeyFrame() + desk->GameModePart().ByReference(), 0);
  b.Send(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 1}});
  Barrier(b);
  EXPECT_EQ(encoder_->keyFrames.load(), keysBefore + 1);
  EXPECT_EQ(desk->GameModePart().ByKeyFrame(), 1);
  int64_t markedId;
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(frames[0].Data, key);
    EXPECT_TRUE(frames[0].Key);
    EXPECT_EQ(frames[1].Data, marked);
    EXPECT_EQ(frames[1].Flags & 2, 2) << "the datagrams say the frame is a reference";
    EXPECT_EQ(frames[1].Tag, desk->PacingPart().Epoch());
    markedId = frames[1].Id;
  }
  // Acknowledging another frame number is no acknowledgement of the slot.
  clock_->Advance(Game::GameMode::RecoverEveryMs);
  b.Send(Json{{"type", "ack"}, {"frame", markedId + 1}});
  b.Send(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 1}});
  Barrier(b);
  EXPECT_EQ(desk->GameModePart().ByKeyFrame(), 2);
  clock_->Advance(Game::GameMode::RecoverEveryMs);
  b.Send(Json{{"type", "ack"}, {"frame", markedId}});
  b.Send(Json{{"type", "loss"}, {"n", 10}, {"k", 1}, {"f", 1}});
  Barrier(b);
  EXPECT_EQ(desk->GameModePart().ByReference(), 1);
  const auto calls = encoder_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "reference 0"), calls.end());

  encoder_->Packet(plain, 0x20);
  ASSERT_TRUE(seen.WaitUntil([&] { return framesSeen() == 3; }, 10000));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(frames[2].Data, plain);
    EXPECT_EQ(frames[2].Flags & 4, 4) << "a frame the encoder passes on says so";
    EXPECT_EQ(frames[2].Id, markedId + 1);
  }
  EXPECT_EQ(b.Chunks(), chunks) << "no game frame on the control channel";
  const size_t pongs = b.Count("pong");
  b.Send(Json{{"type", "ping"}, {"n", 5}});
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("pong") > pongs; }, 10000));
  EXPECT_EQ(b.Last("pong").value(DeskWire::LastFrameKey, -1), markedId + 1);
}

}  // namespace
}  // namespace Pylonar::Web
