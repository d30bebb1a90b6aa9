// The browser's video channel reading what the primary viewer sends on it: a script of the
// session's state (game mode, a play session with friends, the players' pointer switch, the
// shared window away) and of messages, as bytes that may or may not be JSON, each handed to the
// channel's own reader over a recording pad bus.
//
// Checks: nothing is taken while game mode is off or the primary has gone; a frame is
// acknowledged only from an ack with a whole frame number; pointer events reach the input only
// as fast kinds (moves) with a sequence number and, in a play session, only while the players
// may point and the shared window is there; in a play session only pad 0 is driven; a pad's
// states are applied only in rising sequence order, to pads 0 to 3.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/json_fields.h"
#include "main/webremote/game/video_channel.h"

using namespace Pylonar;
using namespace Pylonar::Web::Game;

namespace {

struct Recording {
  std::vector<Json> applied, offered;
  std::vector<int64_t> acknowledged;
};

class Pads final : public GamePads {
 public:
  explicit Pads(Recording& r) : r_(r) {}
  void Apply(const Json& state) override { r_.applied.push_back(state); }
  void Dispose() override {}

 private:
  Recording& r_;
};

class Bus final : public PadBus {
 public:
  explicit Bus(Recording& r) : r_(r) {}
  std::optional<std::string> Problem() override { return std::nullopt; }
  std::shared_ptr<GamePads> Create(FeedbackFn) override { return std::make_shared<Pads>(r_); }

 private:
  Recording& r_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Reader in{data, size};
  Recording rec;
  bool gameMode = true, play = false, pointerPlay = false, away = false, primaryGone = false;
  ChannelSession s;
  s.ended = [] { return false; };
  s.primaryGone = [&] { return primaryGone; };
  s.gameModeActive = [&] { return gameMode; };
  s.gameModeOn = [&] { return gameMode; };
  s.playSession = [&] { return play; };
  s.pointerPlay = [&] { return pointerPlay; };
  s.windowAway = [&] { return away; };
  s.offerInput = [&](const Json& m) { rec.offered.push_back(m); };
  s.queue = [](const Json&) {};
  s.acknowledge = [&](int64_t frame) { rec.acknowledged.push_back(frame); };
  s.background = [](std::function<void()> job) { job(); };
  VideoChannel channel(std::move(s), std::make_shared<Bus>(rec));
  std::array<int64_t, VideoChannel::Pads> lastSeq{-1, -1, -1, -1};
  for (int step = 0; step < 64 && !in.Empty(); ++step) {
    const uint8_t state = in.Byte();
    gameMode = !(state & 1);
    play = state & 2;
    pointerPlay = state & 4;
    away = state & 8;
    primaryGone = (state & 0x30) == 0x30;
    const size_t length = in.U16() % 2048;
    const auto bytes = in.Bytes(length);
    const size_t applied = rec.applied.size(), offered = rec.offered.size(), acked = rec.acknowledged.size();
    channel.Message(bytes);
    const bool taken = rec.applied.size() != applied || rec.offered.size() != offered || rec.acknowledged.size() != acked;
    if (!gameMode || primaryGone) FUZZ_CHECK(!taken);
    if (!taken) continue;
    // What was taken was one JSON object read within the reader's limits.
    const Json m = Base::JsonFields::Read<Json>(Base::JsonFields::AsText(bytes));
    FUZZ_CHECK(m.is_object());
    const std::string type = Base::JsonFields::Text(m, VideoChannel::TypeKey);
    if (rec.acknowledged.size() != acked) {
      FUZZ_CHECK(type == VideoChannel::AckType && rec.acknowledged.size() == acked + 1);
      FUZZ_CHECK(Base::JsonFields::Whole(m, VideoChannel::FrameKey) == rec.acknowledged.back());
    }
    if (rec.offered.size() != offered) {
      FUZZ_CHECK(type == VideoChannel::PointerType && m.contains(VideoChannel::SeqKey));
      const std::string kind = Base::JsonFields::Text(m, VideoChannel::KindKey);
      FUZZ_CHECK(kind == VideoChannel::MoveKind || kind == VideoChannel::RelativeKind);
      if (play) FUZZ_CHECK(pointerPlay && !away);
    }
    if (rec.applied.size() != applied) {
      FUZZ_CHECK(type == VideoChannel::GamepadType && rec.applied.size() == applied + 1);
      const int64_t pad = Base::JsonFields::Int64(m, VideoChannel::PadKey, -1);
      FUZZ_CHECK(pad >= 0 && pad < VideoChannel::Pads);
      if (play) FUZZ_CHECK(pad == 0);
      const int64_t seq = Base::JsonFields::Int64(m, VideoChannel::SeqKey, 0);
      FUZZ_CHECK(seq > lastSeq[static_cast<size_t>(pad)]);
      lastSeq[static_cast<size_t>(pad)] = seq;
    }
  }
  channel.StopPads();
  return 0;
}
