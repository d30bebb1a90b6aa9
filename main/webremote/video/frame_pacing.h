// The frames of a browser desk's stream on their way out and their pacing: each frame from
// the encoder's thread waits for a key frame after a gap or a new size, is dropped while the
// output backs up (the rate cut once per congestion), and goes through the session's output
// queue to the send thread, which hands it to game mode's sender or cuts it into chunks on the
// control channel; the stream's epoch turns with each stream information message; the pacing
// tick counts what went out and steps the rate and the frame rate. Game mode's frames go as
// datagrams (GameFrames), whose loss reports adapt their parity and the rate (DeskLoss).
//
// Threads: Frame runs on the encoder's thread and never waits or takes the video lock; Write
// on the send thread; Count on the clock's timer; Step, the rate setters and CutRate with the
// video lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "main/webremote/video/desk_loss.h"
#include "main/webremote/video/game_frames.h"
#include "main/webremote/video/screen_encoder.h"
#include "main/webremote/video/video_rules.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Web {

class FramePacing {
 public:
  using Json = nlohmann::json;
  using Session = WebRemote::Session;

  // A key frame is asked for at most this often, unless forced.
  static constexpr int64_t KeyFrameEveryMs = 1500;
  // Above this many bytes waiting on the control channel the send thread waits.
  static constexpr int64_t PipeCeiling = 4'194'304;

  // What the frames tell game mode; every member is set.
  struct Parts {
    // A key frame came, or frame `packetFlags` was dropped.
    std::function<void()> keyFrameSeen;
    std::function<void(int32_t packetFlags)> dropped;
  };

  // Game mode's datagrams and the loss adaptation are made over `datagrams` and `loss`.
  FramePacing(Session& session, std::shared_ptr<ScreenEncoder> encoder, Parts parts, GameFrames::Parts datagrams,
              DeskLoss::Parts loss);

  // A stream starts at `kbps` and `fps`: the rates, and a frame waits for a key frame again.
  void NewStream(int32_t kbps, int32_t fps);
  // It runs at `encoded` since `at`.
  void Started(Video::Size encoded, int64_t at);
  int64_t StartedAt() const { return startedAt_; }
  // The rate (and its ceiling) and the frame rate, of stream `h` too when there is one.
  void SetRate(ScreenEncoder::Handle h, int32_t kbps);
  void SetFps(ScreenEncoder::Handle h, int32_t fps);
  // The loss adaptation's cut of stream `h`'s rate.
  void CutRate(ScreenEncoder::Handle h, const Video::LossReport& r);
  // Whether a key frame is asked for now (forced, or the last ask is older than 1.5 s); the
  // time is noted when it is.
  bool KeyFrameTurn(bool force);

  // Stamps a stream information message with the next 8-bit epoch and sends it through the
  // output queue, so that every frame queued before it keeps the old epoch.
  void StampEpoch(Json info);

  // One frame of stream `h` (the encoder's thread).
  void Frame(ScreenEncoder::Handle h, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  // The send thread's write of one queued frame; false: the channel failed.
  bool Write(const Session::SendItem& item);

  // The pacing tick: what went out since the last one (the drops, the rate sent); the number
  // of congestion cuts.
  int32_t Count();
  // With the video lock: the rate and frame rate of stream `h` after `cuts`.
  void Step(ScreenEncoder::Handle h, int32_t cuts);

  int32_t Kbps() const { return kbps_.load(); }
  int32_t TargetKbps() const { return targetKbps_.load(); }
  int32_t Fps() const { return fps_.load(); }
  uint8_t Epoch() const { return epoch_.load(); }
  int32_t MeasuredKbps() const { return measuredKbps_.load(); }
  bool Paused() const { return paused_.load(); }
  int64_t DroppedTotal() const { return droppedTotal_.load(); }
  // Game mode's frame sender, tried first for every frame of the send thread, and the loss
  // adaptation of its datagrams.
  GameFrames& Datagrams() { return datagrams_; }
  DeskLoss& Loss() { return loss_; }

 private:
  int64_t Backlog();

  Session& s_;
  std::shared_ptr<ScreenEncoder> encoder_;
  Parts p_;
  GameFrames datagrams_;
  DeskLoss loss_;
  std::atomic<int32_t> kbps_{0}, targetKbps_{0}, fps_{0};
  std::atomic<int32_t> encodedW_{0}, encodedH_{0};
  std::atomic<bool> sizeAnnounced_{false}, keySeen_{false}, congested_{false}, dropping_{false}, paused_{false};
  std::atomic<int64_t> queuedBytes_{0}, sentBytes_{0};
  std::atomic<int32_t> frames_{0}, dropped_{0}, congestions_{0};
  std::atomic<int64_t> droppedTotal_{0};
  std::atomic<int32_t> measuredKbps_{0};
  std::atomic<uint8_t> epochCounter_{0}, epoch_{0};
  std::atomic<int64_t> lastKeyRequest_{-100'000};
  std::atomic<bool> friendsWantKey_{false};
  uint32_t sequence_ = 0;  // the send thread's
  int64_t lastHold_ = 0;   // the pacing's
  int64_t startedAt_ = 0;  // the video lock's
};

}  // namespace Pylonar::Web
