// The desktop side of a browser session: this PC's screen as video chunks on the control
// channel, and the browser's input, quality, monitor, size and video switches executed on the
// session's input thread. One BrowserDesk per desktop session, made by the service's desk
// maker that AddBrowserDesk sets.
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
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/link/rtc_peer.h"
#include "main/serve/input/point_overlay.h"
#include "main/serve/neighbours/desk_neighbours.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/webremote/game/browser_displays.h"
#include "main/webremote/game/browser_games.h"
#include "main/webremote/game/capture_target.h"
#include "main/webremote/game/game_mode.h"
#include "main/webremote/game/pointer_helpers.h"
#include "main/webremote/game/video_channel.h"
#include "main/webremote/video/codec_guard.h"
#include "main/webremote/video/desk_loss.h"
#include "main/webremote/video/desk_service.h"
#include "main/webremote/video/desk_wire.h"
#include "main/webremote/video/friend_filter.h"
#include "main/webremote/video/game_frames.h"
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
  // The encoder's latest probe that the normal desktop is drawn, and the same asked of the
  // screen without a session.
  virtual bool Drawing(Handle h) { return h != nullptr; }
  virtual bool ScreenDrawn() { return true; }
  // A picture for a session started with FlagPushed.
  virtual void Push(Handle h, const uint8_t* bgra, int32_t width, int32_t height) { (void)h, (void)bgra, (void)width, (void)height; }
  // Game mode: the average encode time since the last reading (negative: unknown), the
  // long-term reference to predict the next frame from, and whether references are kept.
  virtual int32_t EncodeUs(Handle h) { (void)h; return -1; }
  virtual void UseReference(Handle h, int32_t slot) { (void)h, (void)slot; }
  virtual bool UsesReferences(Handle h) { (void)h; return false; }
  // Window capture: takes a window (0: the display again; 1 when taken), its state (0 none,
  // 1 capturing, 2 ended or failed) and the desktop rectangle the picture shows now.
  virtual int32_t CaptureWindow(Handle h, uint64_t window) { (void)h, (void)window; return 0; }
  virtual int32_t WindowState(Handle h) { (void)h; return 0; }
  virtual N::Rect View(Handle h) { return Captured(h); }
};

// The real one, over ScreenStreamNative.
std::shared_ptr<ScreenEncoder> LibraryEncoder();

struct DeskNeighbours {
  std::shared_ptr<ScreenEncoder> encoder;
  std::shared_ptr<Companion::LocalInput> input;
  // This PC's name for the browser's title.
  std::function<std::string()> deviceName;
  // The encoder starts' crash guard; none: every codec counts as good.
  std::shared_ptr<CodecGuard> codecs;
  // The privileged service; none: no secure desktop and no console moves.
  std::shared_ptr<DeskService> service;
  // Game mode's parts; none: no gamepads, no games, no virtual displays.
  std::shared_ptr<Game::PadBus> pads;
  std::shared_ptr<Game::GameHost> games;
  std::shared_ptr<Game::DisplayMaker> displays;
  std::shared_ptr<Game::LidState> lid;
  // Whether a window still exists; unset: a shared window that is lost is taken to be only
  // hidden, never closed.
  std::function<bool(uint64_t window)> windowExists;
  // Follows a launched game's window; unset: the stream stays on the monitor. `withStream`
  // runs a call on the running capture under the video lock (-1 without one), `send` queues a
  // message to the browser.
  using WithStreamFn = std::function<int32_t(const std::function<int32_t(void*)>&)>;
  std::function<std::shared_ptr<Game::GameFollower>(const Game::GameEntry&, WithStreamFn withStream,
                                                    std::function<void(const nlohmann::json&)> send)>
      followGame;
  // The overlay a support session's helper draws its pointer dots and marks on, made on the
  // first one; unset: the helper's marks are not shown.
  std::function<std::unique_ptr<Companion::PointOverlay>()> overlay;
};

// Gives each desktop session of the service made with `web` a desk over `n`.
void AddBrowserDesk(WebRemote::Neighbours& web, DeskNeighbours n);

class BrowserDesk final : public WebRemote::Session::Desk {
 public:
  using Json = nlohmann::json;
  using Session = WebRemote::Session;

  static constexpr int32_t CodecH264 = Video::CodecH264, CodecHevc = Video::CodecHevc, CodecAv1 = Video::CodecAv1;
  static constexpr uint32_t FlagRelayed = 0x1, FlagPushed = 0x8, FlagNotRelayed = 0x2000, FlagH264 = 0x800;
  static constexpr int32_t SecureFps = 15;
  static constexpr int64_t ConsoleSettleMs = 1500;
  static constexpr int64_t KeyFrameEveryMs = 1500;
  static constexpr int64_t ShortestRunMs = 1500;
  static constexpr int64_t PaceMs = 2000;
  static constexpr int64_t PipeCeiling = 4'194'304;
  static constexpr size_t TextMax = 2000;
  static constexpr int WheelMax = 20;

  static constexpr int32_t HelperShapeMax = 512;
  static constexpr int64_t WindowCheckMs = 500;
  BrowserDesk(Session& session, DeskNeighbours n);
  ~BrowserDesk() override;

  // Session::Desk
  void Hello(const Json& m) override;
  std::vector<Json> Incoming(Json m) override;
  bool WriteFrame(const Session::SendItem& item) override;
  void End() override;
  bool ChannelOpened(const std::shared_ptr<Link::IPipe>& pipe) override;
  void Control(const Json& m) override;

  // The key name map: browser key names (KeyboardEvent.code) to virtual-key codes, 0x100 for
  // an extended key.
  static std::optional<int> KeyCode(std::string_view name);
  // The named chords: (key, ctrl, alt, shift, win).
  struct Chord {
    int key;
    bool ctrl, alt, shift, win;
  };
  static std::optional<Chord> NamedChord(std::string_view name);
  // One helper message as the browser message the desk executes; none: not served here.
  static std::optional<Json> FromHelper(const Json& m);

  void StartVideo(int32_t monitor);
  void AskKeyFrame(bool force);
  void Pace();
  // Stamps a stream information message with the next 8-bit epoch and sends it through the
  // output queue, so that every frame queued before it keeps the old epoch.
  void StampStreamEpoch(Json info);

  // Read by tests and the ready message.
  int32_t Kbps() const { return kbps_.load(); }
  int32_t TargetKbps() const { return targetKbps_.load(); }
  int32_t Fps() const { return fps_.load(); }
  uint8_t StreamEpoch() const { return streamEpoch_.load(); }
  int32_t MeasuredKbps() const { return measuredKbps_.load(); }
  int64_t DroppedTotal() const { return droppedTotal_.load(); }
  int64_t LastSentFrame() const { return gameFrames_->LastSent(); }
  bool SecureFrames() const { return secureFrames_.load(); }
  bool SecureWanted() const { return secureWanted_.load(); }
  bool ConsoleMoveTried() const { return consoleMoveTried_.load(); }
  bool Streaming();
  // A support session's share scope (the whole screen, "mon:<index>", "win:<window>"), the
  // bar's change of it, and the scope now.
  void SetScope(const std::string& scope);
  std::string Scope();
  std::atomic<bool> viewOnly{false};
  // Game streaming's switch: the loss reports and the datagram figures count only while it is
  // on.
  std::atomic<bool> gameMode{false};
  Game::GameMode& GameModePart() { return *game_; }
  Game::VideoChannel& VideoChannelPart() { return *channel_; }
  Game::BrowserGames* GamesPart() { return games_.get(); }
  Game::BrowserDisplays* DisplaysPart() { return displays_.get(); }
  DeskLoss& LossPart() { return *loss_; }

 private:
  friend class DeskGameEncoder;
  // Game mode and what comes with it (browser_game.cpp).
  void MakeGameParts();
  bool GameControl(const std::string& type, const Json& m);
  void EndGameParts();
  void EnsureDisplaysLocked(int32_t& monitor);
  static void OnPacketFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  static void OnPointerFn(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t width,
                          int32_t height, int32_t hotX, int32_t hotY);
  void OnPacket(const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  void OnPointer(int32_t x, int32_t y, bool visible, const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                 int32_t hotY);
  void StopVideoLocked();
  // The pushed-frames encoder of the secure desktop with its pump, or none.
  ScreenEncoder::Handle StartSecureLocked(bool relayed, int32_t kbps);
  bool TryConsoleMove();
  void ConsoleMove();
  // Runs the stream start again on a worker thread (a pacing tick never restarts itself).
  void RestartLater(int32_t monitor, const char* why);
  std::string HiddenScreenReason();
  bool AllMonitorsAllowed();
  bool WideRule();
  Video::Size Output();
  Json ReadyMessage(Video::Size encoded, int32_t codec);
  // Support sessions speak the helper's words (browser_support.cpp): its messages become the
  // desk's own, this PC's hello and pointer shape go out in the helper's form, a window scope
  // is followed on the running stream, and the pointer is traced around a scope change.
  std::vector<Json> SupportIncoming(Json m);
  Json SupportReady(Json ready);
  Json PointerShape(const std::vector<uint8_t>& png, int32_t hotX, int32_t hotY);
  std::shared_ptr<Game::TargetFollower> FollowWindow(uint64_t window, Game::TargetFollower::Events events);
  void TraceCursor(const std::string& label);
  bool SupportInputOpen();
  // A helper's dot, mark or clearing, drawn in the picture's rectangle; false: not one of them.
  bool SupportMark(const Json& m);
  void EndOverlay();
  // A play session that shares one window or monitor, not the whole screen.
  bool SharesScope() const { return s_.friendSession && !s_.supportScope.empty(); }
  int64_t Backlog();
  // Game mode's frame sender, tried first for every frame; false: it goes on the control
  // channel.
  bool SendGameFrame(const Session::SendItem& item);
  // The loss adaptation's cut of the running stream's rate.
  void CutRate(const Video::LossReport& r);

  void Key(int code, bool down);
  void PressChord(const Chord& chord);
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
  std::unique_ptr<GameFrames> gameFrames_;
  std::atomic<uint8_t> epochCounter_{0}, streamEpoch_{0};
  std::unique_ptr<DeskLoss> loss_;
  std::atomic<int64_t> droppedTotal_{0};
  std::atomic<int32_t> measuredKbps_{0};
  int64_t lastHold_ = 0;  // pacing only
  std::atomic<bool> secureWanted_{false}, secureFrames_{false}, consoleMoveTried_{false}, consoleMoveFailed_{false};
  std::atomic<bool> desktopShownSent_{true};
  std::shared_ptr<SecureFeed> feed_;
  std::thread pump_;
  // The secure desktop's input while its frames are shown (the input thread reads it).
  std::mutex routeMu_;
  std::shared_ptr<Companion::SecureRoute> route_;
  std::shared_ptr<SecureFeed> routeFeed_;
  std::shared_ptr<Companion::SecureRoute> SecureInput();
  std::atomic<int64_t> lastKeyRequest_{-100'000};
  std::atomic<bool> friendsWantKey_{false};
  std::atomic<int32_t> lastX_{-1}, lastY_{-1}, lastVisible_{-1};
  std::unique_ptr<Sys::Timer> pacer_;
  std::mutex traceMu_;
  std::vector<std::unique_ptr<Sys::Timer>> traces_;
  std::atomic<bool> ended_{false};
  std::atomic<uint32_t> pongs_{0};
  std::shared_ptr<Game::GameMode> game_;
  std::unique_ptr<Game::VideoChannel> channel_;
  std::unique_ptr<Game::PointerHelpers> pointer_;
  std::unique_ptr<Game::CaptureTarget> target_;
  std::unique_ptr<Game::BrowserGames> games_;
  std::unique_ptr<Game::BrowserDisplays> displays_;

  // Input thread only.
  std::set<int> heldKeys_;
  std::set<std::string> heldButtons_;
  int32_t lastPointerX_ = 0, lastPointerY_ = 0;
  std::set<std::string> viewOnlyDropped_;
  // The channel's thread only.
  std::set<std::string> unknownHelperKinds_;
  std::atomic<bool> scopeApplied_{false};
  // A friend session's share of the keyboard with the person at this PC is registered.
  std::atomic<bool> ownerKeys_{false};
  std::mutex overlayMu_;
  std::unique_ptr<Companion::PointOverlay> overlay_;
  int viewOnlyCount_ = 0;
};

}  // namespace Pylonar::Web
