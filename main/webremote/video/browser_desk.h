// The desktop side of a browser session: this PC's screen as video chunks on the control
// channel, and the browser's input, quality, monitor, size and video switches executed on the
// session's input thread. One BrowserDesk per desktop session, made by the hook that
// InstallBrowserDesk sets.
//
// Threads: the encoder's thread delivers frames (OnPacket, OnPointer) and never waits or takes
// the video lock; the send thread writes the chunks (WriteFrame), so chunks of two frames never
// interleave; the input thread runs Control; the clock's timer runs the pacing every 2 s.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/desk_neighbours.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/webremote/video/friend_filter.h"
#include "main/webremote/video/video_rules.h"
#include "main/webremote/web_remote.h"
#include "platform/clock.h"

namespace Pylonar::Web {

// The media library's capture and encoder sessions as the browser video uses them.
class ScreenEncoder {
 public:
  using N = Companion::ScreenStreamNative;
  using Handle = N::Session;
  virtual ~ScreenEncoder() = default;
  virtual Handle Start(int32_t monitor, Video::Size size, int32_t fps, int32_t kbps, int32_t codec, uint32_t flags,
                       N::FrameFn fn, void* user, std::string* error) = 0;
  virtual void Stop(Handle h) = 0;
  virtual void SetBitrate(Handle h, int32_t kbps) = 0;
  virtual void SetFps(Handle h, int32_t fps) = 0;
  virtual void KeyFrame(Handle h) = 0;
  virtual void Resize(Handle h, Video::Size size) = 0;
  virtual Video::Size Encoded(Handle h) = 0;
  virtual N::Rect Captured(Handle h) = 0;
  virtual void OnPointer(Handle h, N::PointerFn fn) = 0;
  virtual bool Hardware(Handle h) = 0;
  virtual std::string CaptureName(Handle h) = 0;
  virtual bool CanHevc() = 0;
  virtual int MonitorCount() = 0;
  // A monitor's rectangle; empty when there is no such monitor.
  virtual N::Rect MonitorRect(int index) = 0;
};

// The real one, over ScreenStreamNative.
std::shared_ptr<ScreenEncoder> LibraryEncoder();

struct DeskNeighbours {
  std::shared_ptr<ScreenEncoder> encoder;
  std::shared_ptr<Companion::LocalInput> input;
  // This PC's name for the browser's title.
  std::function<std::string()> deviceName;
};

// Sets the session hooks (the desk of each desktop session, its control messages).
void InstallBrowserDesk(DeskNeighbours n);

class BrowserDesk final : public WebRemote::Session::Desk {
 public:
  using Json = nlohmann::json;
  using Session = WebRemote::Session;

  static constexpr int32_t CodecH264 = 0, CodecHevc = 1;
  static constexpr uint32_t FlagRelayed = 0x1, FlagNotRelayed = 0x2000, FlagH264 = 0x800;
  static constexpr int64_t KeyFrameEveryMs = 1500;
  static constexpr int64_t ShortestRunMs = 1500;
  static constexpr int64_t PaceMs = 2000;
  static constexpr int64_t RelayedCalmMs = 20'000;
  static constexpr int64_t PipeCeiling = 4'194'304;
  static constexpr int64_t HevcBlockMs = 30 * 60'000;
  static constexpr size_t TextMax = 2000;
  static constexpr int WheelMax = 20;

  // Message types and members (both directions).
  static constexpr const char* KeyType = "key";
  static constexpr const char* KeyCodeType = "key-code";
  static constexpr const char* TextType = "text";
  static constexpr const char* SpecialType = "special";
  static constexpr const char* PointerType = "pointer";
  static constexpr const char* WheelType = "wheel";
  static constexpr const char* ReleaseType = "release-all";
  static constexpr const char* MonitorType = "monitor";
  static constexpr const char* QualityType = "quality";
  static constexpr const char* ViewportType = "viewport";
  static constexpr const char* KeyFrameType = "key-frame";
  static constexpr const char* PingType = "ping";
  static constexpr const char* PongType = "pong";
  static constexpr const char* RelayType = "relay";
  static constexpr const char* VideoType = "video";
  static constexpr const char* ResizeType = "resize";
  static constexpr const char* CursorType = "cursor";
  static constexpr const char* ReadyType = "hello";
  // The secure attention sequence: the service's part, which this PC does not have.
  static constexpr const char* SecureAttention = "ctrl-alt-del";

  BrowserDesk(Session& session, DeskNeighbours n);
  ~BrowserDesk() override;

  // Session::Desk
  void Hello(const Json& m) override;
  std::vector<Json> Incoming(Json m) override;
  bool WriteFrame(const Session::SendItem& item) override;
  void End() override;

  // A control message on the input thread.
  void Control(const Json& m);

  // The key name map: browser key names (KeyboardEvent.code) to virtual-key codes, 0x100 for
  // an extended key.
  static std::optional<int> KeyCode(std::string_view name);
  // The named chords: (key, ctrl, alt, shift, win).
  struct Chord {
    int key;
    bool ctrl, alt, shift, win;
  };
  static std::optional<Chord> NamedChord(std::string_view name);

  void StartVideo(int32_t monitor);
  void AskKeyFrame(bool force);
  void Pace();

  // Read by tests and the ready message.
  int32_t Kbps() const { return kbps_.load(); }
  int32_t TargetKbps() const { return targetKbps_.load(); }
  bool Streaming();
  std::atomic<bool> viewOnly{false};

 private:
  static void OnPacketFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  static void OnPointerFn(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t width,
                          int32_t height, int32_t hotX, int32_t hotY);
  void OnPacket(const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  void OnPointer(int32_t x, int32_t y, bool visible);
  void StopVideoLocked();
  bool AllMonitorsAllowed();
  bool WideRule();
  Video::Size Output();
  Json ReadyMessage(Video::Size encoded, int32_t codec);
  void SendControl(Json m);
  int64_t Backlog();

  void Key(int code, bool down);
  void ReleaseKeys();
  void ReleaseButtons();
  void Pointer(const Json& m);

  Session& s_;
  DeskNeighbours n_;
  FriendFilter friend_;

  std::recursive_mutex videoMu_;
  std::atomic<ScreenEncoder::Handle> handle_{nullptr};
  int64_t startedAt_ = 0;
  int32_t monitor_ = 0;
  std::atomic<int32_t> kbps_{0}, targetKbps_{0}, fps_{0};
  std::atomic<int32_t> encodedW_{0}, encodedH_{0};
  std::atomic<int32_t> rectX_{0}, rectY_{0}, rectW_{0}, rectH_{0};
  std::string quality_ = Video::NormalWord;
  Video::Size viewport_, screenFirst_, screenSecond_;
  std::atomic<bool> lanFast_{false};
  std::atomic<bool> sizeAnnounced_{false}, keySeen_{false}, congested_{false}, dropping_{false}, paused_{false};
  std::atomic<int64_t> queuedBytes_{0}, sentBytes_{0};
  std::atomic<int32_t> frames_{0}, dropped_{0}, congestions_{0};
  uint32_t sequence_ = 0;  // send thread only
  std::atomic<uint32_t> generation_{0};
  std::atomic<int64_t> lastKeyRequest_{-100'000};
  std::atomic<int64_t> lastCongestion_{-100'000};
  std::atomic<int32_t> lastX_{-1}, lastY_{-1}, lastVisible_{-1};
  std::unique_ptr<Sys::Timer> pacer_;
  std::atomic<bool> ended_{false};
  std::atomic<uint32_t> pongs_{0};

  // Input thread only.
  std::set<int> heldKeys_;
  std::set<std::string> heldButtons_;
  int32_t lastPointerX_ = 0, lastPointerY_ = 0;
  std::set<std::string> viewOnlyDropped_;
  int viewOnlyCount_ = 0;
};

}  // namespace Pylonar::Web
