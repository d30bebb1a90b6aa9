// A browser desk's frames from the encoder's thread through the output queue to the send
// thread, congestion, the stream's epoch and the pacing tick.
#include "main/webremote/video/frame_pacing.h"

#include <chrono>
#include <thread>

#include "main/base/app.h"
#include "main/webremote/video/desk_wire.h"
#include "platform/clock.h"

namespace Pylonar::Web {

namespace {

void Log(const std::string& line) { Base::App::Log("web video: " + line); }

}  // namespace

FramePacing::FramePacing(Session& session, std::shared_ptr<ScreenEncoder> encoder, Parts parts,
                         GameFrames::Parts datagrams, DeskLoss::Parts loss)
    : s_(session),
      encoder_(std::move(encoder)),
      p_(std::move(parts)),
      datagrams_(std::move(datagrams)),
      loss_(std::move(loss)) {}

void FramePacing::NewStream(int32_t kbps, int32_t fps) {
  kbps_ = kbps;
  targetKbps_ = kbps;
  fps_ = fps;
  keySeen_ = false;
  congested_ = false;
  dropping_ = false;
  sizeAnnounced_ = true;
}

void FramePacing::Started(Video::Size encoded, int64_t at) {
  startedAt_ = at;
  lastHold_ = at;
  encodedW_ = encoded.width;
  encodedH_ = encoded.height;
}

void FramePacing::SetRate(ScreenEncoder::Handle h, int32_t kbps) {
  kbps_ = kbps;
  targetKbps_ = kbps;
  if (h) encoder_->SetBitrate(h, kbps);
}

void FramePacing::SetFps(ScreenEncoder::Handle h, int32_t fps) {
  fps_ = fps;
  if (h) encoder_->SetFps(h, fps);
}

void FramePacing::CutRate(ScreenEncoder::Handle h, const Video::LossReport& r) {
  const int32_t old = kbps_.load(), lowered = Video::LossCut(old);
  Log("loss " + std::to_string(r.failed) + " failed, " + std::to_string(r.lost) + " of " + std::to_string(r.total) +
      ": " + std::to_string(old) + " -> " + std::to_string(lowered) + " kbit/s");
  if (lowered != old) {
    kbps_ = lowered;
    encoder_->SetBitrate(h, lowered);
  }
}

bool FramePacing::KeyFrameTurn(bool force) {
  const int64_t now = Sys::TickMs();
  if (!force && now - lastKeyRequest_.load() <= KeyFrameEveryMs) return false;
  lastKeyRequest_ = now;
  return true;
}

void FramePacing::StampEpoch(Json info) {
  const uint8_t epoch = static_cast<uint8_t>(epochCounter_.fetch_add(1) + 1);
  info["gen"] = epoch;
  // The epoch turns when the send thread reaches the message: frames queued before it keep
  // the old one. A full queue is retried, or the browser would never learn the new stream.
  auto toFriends = s_.friends.info;
  s_.QueueSure(info, [this, epoch, toFriends, info] {
    epoch_ = epoch;
    if (toFriends) toFriends(info);
  });
}

int64_t FramePacing::Backlog() {
  return queuedBytes_.load() + (s_.PrimaryGone() ? 0 : s_.ControlPipe()->BufferedAmount());
}

void FramePacing::Frame(ScreenEncoder::Handle h, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  if (paused_) {
    keySeen_ = false;
    return;
  }
  const bool key = (flags & 1) != 0;
  if (key) p_.keyFrameSeen();
  // A friend who skipped frames waits for a key frame (asked for here, where the encoder's
  // calls need no lock, at most every 1.5 s).
  if (!key && friendsWantKey_.load()) {
    const int64_t now = Sys::TickMs();
    if (now - lastKeyRequest_.load() > KeyFrameEveryMs) {
      friendsWantKey_ = false;
      lastKeyRequest_ = now;
      encoder_->KeyFrame(h);
    }
  }
  ++frames_;
  const Video::Size size = encoder_->Encoded(h);
  if (size.width != encodedW_.load() || size.height != encodedH_.load()) {
    encodedW_ = size.width;
    encodedH_ = size.height;
    keySeen_ = false;
    sizeAnnounced_ = false;
  }
  if (!sizeAnnounced_.exchange(true)) StampEpoch(Json{{"type", DeskWire::ResizeType}, {"width", size.width}, {"height", size.height}});
  if (!keySeen_) {
    if (!key) return;
    keySeen_ = true;
  }
  const int64_t backlog = Backlog();
  const int64_t limit = Video::BacklogLimit(kbps_.load());
  if (backlog > limit) {
    if (!congested_.exchange(true)) {
      ++congestions_;
      const int32_t lowered = Video::Lowered(kbps_.load(), s_.Relayed());
      kbps_ = lowered;
      encoder_->SetBitrate(h, lowered);
      encoder_->KeyFrame(h);
      if (!key) {
        ++dropped_;
        p_.dropped(flags);
        dropping_ = true;
        return;
      }
    }
  } else if (congested_ && backlog < limit / 4) {
    congested_ = false;
  }
  if (dropping_) {
    if (!key) {
      ++dropped_;
      p_.dropped(flags);
      return;
    }
    dropping_ = false;
  }
  Session::SendItem item;
  item.payload.assign(data, data + length);
  item.timestamp = stamp / 10;
  item.key = key;
  item.flags = flags;
  if (s_.QueueFrame(std::move(item))) {
    queuedBytes_ += length;
  } else {
    ++dropped_;
    p_.dropped(flags);
    dropping_ = true;
    encoder_->KeyFrame(h);
  }
}

bool FramePacing::Write(const Session::SendItem& item) {
  queuedBytes_ -= static_cast<int64_t>(item.payload.size());
  if (item.payload.empty()) return true;
  if (const auto sent = datagrams_.Send(item); sent.taken) {
    if (sent.skipped) ++dropped_;
    if (sent.friendWantsKey) friendsWantKey_ = true;
    sentBytes_ += sent.bytes;
    return true;
  }
  // One encode for everybody: each of the session's browser friends takes the frame on its own
  // channel, with its own skipping.
  if (s_.friends.frames && s_.friends.frames(item, nullptr)) friendsWantKey_ = true;
  if (s_.PrimaryGone()) {
    // The session's rate is then what its friends are sent of each frame.
    sentBytes_ += static_cast<int64_t>(item.payload.size());
    return true;
  }
  const auto& pipe = s_.ControlPipe();
  ++sequence_;
  for (auto& chunk : Video::Chunks(item.payload.data(), item.payload.size(), sequence_, item.timestamp, item.key)) {
    while (pipe->BufferedAmount() > PipeCeiling && !s_.Ended() && !s_.PrimaryGone())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!pipe->Send(chunk)) return false;
    sentBytes_ += static_cast<int64_t>(chunk.size());
  }
  return true;
}

int32_t FramePacing::Count() {
  const int32_t cuts = congestions_.exchange(0);
  const int32_t frames = frames_.exchange(0);
  const int64_t sent = sentBytes_.exchange(0);
  const int32_t dropped = dropped_.exchange(0);
  droppedTotal_ += dropped;
  const int32_t rate = Video::SendRate(sent);
  measuredKbps_ = rate;
  if (dropped > 0 || frames > 0)
    Log(std::to_string(frames) + " frames, " + std::to_string(dropped) + " dropped, " + std::to_string(rate) +
        " kbit/s sent, " + std::to_string(cuts) + " cuts, at " + std::to_string(kbps_.load()) + " kbit/s " +
        std::to_string(fps_.load()) + " fps " + std::to_string(encodedW_.load()) + "x" +
        std::to_string(encodedH_.load()));
  return cuts;
}

void FramePacing::Step(ScreenEncoder::Handle h, int32_t cuts) {
  const int64_t now = Sys::TickMs();
  Video::PaceIn in;
  in.cuts = cuts;
  in.backlogged = congested_;
  in.recentlyCut = loss_.RecentlyCut(now);
  // A support session's picture keeps its frame rate and steps up as on a direct path.
  in.relayed = s_.Relayed() && !s_.support;
  in.kbps = kbps_.load();
  in.ceiling = targetKbps_.load();
  in.fps = fps_.load();
  in.now = now;
  in.lastHold = lastHold_;
  const Video::PaceOut out = Video::PaceStep(in);
  lastHold_ = out.lastHold;
  if (out.kbps != in.kbps) {
    kbps_ = out.kbps;
    encoder_->SetBitrate(h, out.kbps);
  }
  if (out.fps != in.fps) {
    fps_ = out.fps;
    encoder_->SetFps(h, out.fps);
  }
}

}  // namespace Pylonar::Web
