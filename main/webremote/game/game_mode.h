// Game mode of a browser session: when the viewer's request is granted (and why not), what it
// changes in the stream (flags, 60 or 120 fps, the rate ceiling), the fall back to 60 fps when
// the encoder is too slow, recovery from lost frames through the two long-term reference slots,
// and the viewer's codec list.
//
// Threads: requests and codec lists come from the input thread, the load check from the pacing
// tick, marks, drops and recoveries from the encoder's packet thread. The slots have their own
// lock; every encoder call goes through GameEncoder, which takes the stream lock.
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

namespace Pylonar::Web::Game {

using Json = nlohmann::json;

// The running stream as game mode drives it. Every call takes the stream lock and answers
// false (or does nothing) when there is no stream.
class GameEncoder {
 public:
  virtual ~GameEncoder() = default;
  virtual bool HasStream() = 0;
  // Average encode time in µs since the previous reading; none without a stream.
  virtual std::optional<int32_t> EncodeUs() = 0;
  virtual void SetFps(int32_t fps) = 0;
  virtual void SetBitrate(int32_t kbps) = 0;
  virtual int32_t Bitrate() = 0;
  virtual void KeyFrame() = 0;
  virtual void UseReference(int32_t slot) = 0;
  // Whether the encoder actually keeps long-term references.
  virtual bool UsesReferences() = 0;
};

// What game mode reads of the session and does to it; every member may be empty.
struct GameSession {
  std::function<bool()> relayed, supportSession, gatewayOpen, videoChannelOpen, primaryGone, playSession, hasFriends;
  // Whether the other viewers of the one encode (a play session's friends) all hold the
  // long-term reference `frame` in `slot`; unset: there are none.
  std::function<bool(int slot, int64_t frame)> othersHold;
  // The game-mode setting (default off); play sessions do without it.
  std::function<bool()> settingOn;
  // A message to the viewer through the output queue.
  std::function<void(const Json&)> queue;
  std::function<void()> releaseButtons, stopPads, restart;
};

class GameMode {
 public:
  static constexpr const char* Setting = "webGameMode";
  static constexpr const char* NoticeType = WireNames::GameMode;
  static constexpr const char* OnKey = "on";
  static constexpr const char* FastKey = "fast";
  static constexpr const char* ReasonKey = "reason";
  static constexpr const char* CodecsType = "codecs";
  static constexpr const char* ListKey = "list";
  // Refusal reasons, in the order they are looked for. The last holds the request and is not
  // told to the viewer.
  static constexpr const char* SettingOff = "setting-off";
  static constexpr const char* RelayedLink = "relayed";
  static constexpr const char* NotHere = "not-here";
  static constexpr const char* NoVideoChannel = "no-video-channel";
  static constexpr const char* HighWord = "high";
  static constexpr const char* LowWord = "low";
  static constexpr const char* HevcWord = "hevc";
  static constexpr const char* Av1Word = "av1";

  static constexpr uint32_t FlagLowLatency = 0xC0, FlagReferences = 0x100;
  static constexpr int32_t OverloadUs = 7000;
  static constexpr int RecoverEveryMs = 150;
  // Packet flags of the encoder.
  static constexpr int32_t PacketKey = 0x1, PacketMarked = 0x4, PacketSlot1 = 0x8;

  GameMode(GameSession session, std::shared_ptr<GameEncoder> encoder);

  bool Active();
  uint32_t StreamFlags();
  int32_t TargetFrameRate();
  int32_t BitrateCeiling();
  bool FastPathWanted() const { return fastWanted_.load(); }
  bool Requested() const { return on_.load(); }

  // The viewer's request; refusals are answered with a notice naming the reason. One that
  // finds no video channel is held without a notice and decided when the channel opens (a
  // friend's hello asks for game mode before the session has its video channel): granted, or
  // refused then for what stands in its way at that time.
  void Set(bool on, bool fastPathWanted);
  // The session's video channel opened.
  void VideoChannelOpened();
  // Once per pacing tick: two ticks in a row above 7000 µs bring the stream down to 60 fps
  // for the rest of the session.
  void CheckEncoderLoad();
  // After every stream start; the answer is whether the fast datagram path is to be used.
  bool AfterStreamStart(bool secureFrames);
  // The viewer's codec list (HEVC and AV1 kept, in its order); restarts in game mode when it
  // changed.
  void SetViewerCodecs(const Json& list, bool restartIfChanged);
  std::vector<std::string> ViewerCodecs();
  // Keeps only the codecs every friend decodes.
  static void FilterByFriendCodecs(std::vector<std::string>& list, const std::vector<std::vector<std::string>>& friends);

  // From the viewer's capabilities.
  void SetViewerCaps(int32_t refreshHz, bool highRate, std::string quality, bool referenceCapable);
  int32_t CurrentFps() const { return fps_.load(); }
  // The stream start's frame rate.
  void SetCurrentFps(int32_t fps) { fps_ = fps; }
  bool Overloaded() const { return overload_.load(); }

  // Long-term reference slots: the encoder's marked frame in each, and whether the primary
  // viewer was sent it and has acknowledged it. A recovery predicts from the newest slot every
  // viewer of the stream holds (the primary, unless it has left, and the others), else it asks
  // for a key frame.
  void MarkReference(int32_t packetFlags, int64_t frame, bool primaryTakes = true);
  void ResetReferences();
  void DropReference(int32_t packetFlags);
  void AcknowledgeReference(int64_t frame);
  void Recover();
  int64_t ByReference() const { return byReference_.load(); }
  int64_t ByKeyFrame() const { return byKeyFrame_.load(); }
  // The loss report reads and clears them.
  std::pair<int64_t, int64_t> TakeRecoveries();

 private:
  bool Call(const std::function<bool()>& f) { return f && f(); }

  GameSession s_;
  std::shared_ptr<GameEncoder> encoder_;
  std::atomic<bool> on_{false}, fastWanted_{false}, overload_{false}, referenceCapable_{false}, highRate_{false};
  // Requests and the channel's opening one at a time, so that a channel opening while a request
  // finds none is seen by one of them.
  std::mutex setMu_;
  bool waitsForChannel_ = false;
  std::atomic<int32_t> refreshHz_{60}, fps_{60}, overloadCount_{0};
  std::mutex wordsMu_;
  std::string quality_ = "normal";
  std::vector<std::string> codecs_;
  std::mutex refMu_;
  std::array<int64_t, 2> slot_{-1, -1};
  std::array<bool, 2> acked_{false, false}, primaryHas_{false, false};
  std::atomic<int64_t> lastRecovery_{-100'000};
  std::atomic<int64_t> byReference_{0}, byKeyFrame_{0};
};

}  // namespace Pylonar::Web::Game
