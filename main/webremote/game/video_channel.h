// The browser's second data channel (the video channel): game-mode video goes out on it, and
// the input that must arrive soonest comes in on it (gamepad states, frequent pointer events
// and the acknowledgements of game frames, which a lossy link would hold up on the control
// channel behind its retransmissions). Also the session's virtual gamepads: made on the first state, each pad's states
// applied in the order of their sequence numbers, a pad silent for 3 s set to its neutral state
// by the 1 s watchdog, all of them stopped with the channel, game mode or the session.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/webremote/wire_names.h"
#include "platform/clock.h"

namespace Pylonar::Web::Game {

using Json = nlohmann::json;

// One viewer's virtual gamepads on this PC.
class GamePads {
 public:
  virtual ~GamePads() = default;
  virtual void Apply(const Json& state) = 0;
  // Disconnects every pad; may block.
  virtual void Dispose() = 0;
};

// The virtual gamepad bus.
class PadBus {
 public:
  using FeedbackFn = std::function<void(const Json&)>;
  virtual ~PadBus() = default;
  // None when pads can be made, else why not.
  virtual std::optional<std::string> Problem() = 0;
  // The pads report their feedback (rumble) through `feedback`.
  virtual std::shared_ptr<GamePads> Create(FeedbackFn feedback) = 0;
};

struct ChannelSession {
  std::function<bool()> ended, primaryGone, gameModeActive, gameModeOn, playSession, pointerPlay, windowAway;
  // A pointer event for the input queue (never blocks; a full queue drops it).
  std::function<void(const Json&)> offerInput;
  // A message to the primary viewer through the output queue.
  std::function<void(const Json&)> queue;
  std::function<void()> restartStream;
  // The browser decoded game frame `frame` (its acknowledgement, which comes here soonest).
  std::function<void(int64_t frame)> acknowledge;
  // Runs a blocking job off the caller's thread (the pads' disposal); unset: a detached thread.
  std::function<void(std::function<void()>)> background;
};

class VideoChannel {
 public:
  static constexpr const char* Label = "video";
  static constexpr const char* TypeKey = "type";
  static constexpr const char* GamepadType = WireNames::Gamepad;
  static constexpr const char* PointerType = "pointer";
  static constexpr const char* AckType = WireNames::Ack;
  static constexpr const char* FrameKey = "frame";
  static constexpr const char* PadKey = "pad";
  static constexpr const char* SeqKey = "id";
  static constexpr const char* KindKey = "kind";
  static constexpr const char* DisconnectedKey = "release";
  static constexpr const char* AvailableKey = "available";
  static constexpr const char* ReasonKey = "reason";
  static constexpr const char* NoBus = "no-pad-bus";
  // The pointer kinds the browser also sends on this channel.
  static constexpr const char* MoveKind = "move";
  static constexpr const char* RelativeKind = "relative";
  static constexpr int Pads = 4;
  static constexpr int64_t WatchdogMs = 1000;
  static constexpr int64_t SilentMs = 3000;

  VideoChannel(ChannelSession session, std::shared_ptr<PadBus> bus);
  ~VideoChannel();

  // A data channel the primary's browser opened; true when it became the video channel.
  // `token` names the channel for its close.
  bool Opened(const std::string& label, const void* token);
  // The close of channel `token`; nothing when it is no longer the video channel.
  void Closed(const void* token);
  bool Present() const { return current_.load() != nullptr; }
  const void* Current() const { return current_.load(); }

  void Message(const std::vector<uint8_t>& bytes);
  void HandleGamepad(const Json& m);
  void StopPads();
  void Watchdog();

 private:
  bool Call(const std::function<bool()>& f) { return f && f(); }

  ChannelSession s_;
  std::shared_ptr<PadBus> bus_;
  std::atomic<const void*> current_{nullptr};
  std::atomic<bool> seen_{false};
  std::mutex padMu_;
  std::shared_ptr<GamePads> pads_;
  std::unique_ptr<Sys::Timer> watchdog_;
  std::array<int64_t, Pads> lastSeq_{-1, -1, -1, -1};
  std::array<int64_t, Pads> lastInput_{0, 0, 0, 0};
  bool unavailableReported_ = false;
};

}  // namespace Pylonar::Web::Game
