#include "main/webremote/video/game_frames.h"

#include "main/link/udp/watch_queue.h"
#include "main/webremote/game/game_mode.h"

namespace Pylonar::Web {

void GameFrames::SetChannel(Pipe pipe) {
  std::lock_guard lock(pipeMu_);
  pipe_ = std::move(pipe);
}

void GameFrames::ClearChannel(const void* token) {
  std::lock_guard lock(pipeMu_);
  if (pipe_.get() == token) pipe_.reset();
}

GameFrames::Pipe GameFrames::Channel() {
  std::lock_guard lock(pipeMu_);
  return pipe_;
}

GameFrames::Sent GameFrames::Send(const Session::SendItem& item) {
  Sent out;
  const bool gone = p_.primaryGone();
  auto pipe = gone ? nullptr : Channel();
  if (!p_.active() || (!pipe && !gone)) return out;
  out.taken = true;
  bool toPrimary = pipe != nullptr;
  if (pipe) {
    if (pipe->BufferedAmount() > ChannelCeiling) {
      // The channel drains too slowly: this frame and the ones after it until a key frame (or
      // one the encoder passes on) are skipped, and the browser is helped back at once.
      congested_ = true;
      out.skipped = true;
      p_.recover();
      toPrimary = false;
    } else if (!congested_ || item.key || (item.flags & PacketPassedOn)) {
      congested_ = false;
    } else {
      out.skipped = true;
      toPrimary = false;
    }
  }
  const uint32_t n = counter_++;
  const uint8_t flags = static_cast<uint8_t>(((item.flags & Game::GameMode::PacketMarked) ? 2 : 0) |
                                             ((item.flags & PacketPassedOn) ? 4 : 0));
  // The encoder marked it whoever takes it; it serves a recovery only where every viewer holds it.
  p_.mark(item.flags, n, toPrimary);
  // One encode for everybody: each friend takes the frame on its own video channel, with its
  // own skipping and parity (on its control channel while it has none).
  out.friendWantsKey = p_.friends(item, Session::Datagrams{n, p_.epoch(), flags});
  if (!toPrimary) {
    // With the session's own browser gone its rate is what its friends are sent of each frame.
    if (gone) out.bytes = static_cast<int64_t>(item.payload.size());
    return out;
  }
  if (scratch_.empty()) scratch_.resize(Scratch);
  lastSent_ = n;
  out.bytes = Link::WatchQueue::SendFrame(
      item.payload.data(), item.payload.size(), item.key, p_.epoch(), n, static_cast<uint64_t>(item.timestamp),
      p_.parity(), scratch_.data(), scratch_.size(),
      [&pipe](const uint8_t* data, size_t length) { pipe->Send(data, length); }, flags);
  return out;
}

}  // namespace Pylonar::Web
