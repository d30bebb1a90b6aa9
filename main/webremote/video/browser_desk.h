// The desktop side of a browser session: this PC's screen as video chunks on the control
// channel, and the browser's input, quality, monitor, size and video switches executed on the
// session's input thread. One BrowserDesk per desktop session, made by the service's desk
// maker that AddBrowserDesk sets.
//
// The desk keeps the stream's start and stop, the stream controls and the wiring of its pieces:
// the browser's picture (StreamView), its input (DeskInput), the secure desktop (SecureDesk),
// the support side (DeskSupport), this PC's pointer (DeskPointer), the frames and their pacing
// (FramePacing), game mode (DeskGame) and the capture target.
//
// Threads: the encoder's thread delivers frames (OnPacketFn, OnPointerFn) and never waits or
// takes the video lock; the send thread writes the chunks (WriteFrame), so chunks of two frames
// never interleave; the input thread runs Control; the clock's timer runs the pacing every 2 s.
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
#include "main/webremote/video/desk_game.h"
#include "main/webremote/video/desk_input.h"
#include "main/webremote/video/desk_loss.h"
#include "main/webremote/video/desk_pointer.h"
#include "main/webremote/video/desk_service.h"
#include "main/webremote/video/desk_support.h"
#include "main/webremote/video/desk_wire.h"
#include "main/webremote/video/frame_pacing.h"
#include "main/webremote/video/friend_filter.h"
#include "main/webremote/video/game_frames.h"
#include "main/webremote/video/screen_encoder.h"
#include "main/webremote/video/secure_desk.h"
#include "main/webremote/video/stream_view.h"
#include "main/webremote/video/video_rules.h"
#include "main/webremote/web_remote.h"
#include "platform/clock.h"

namespace Pylonar::Web {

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
  // The desktop's windows, for a support session that shares one window: the helper's presses
  // land and keys go only while that window is under the pointer and has the focus. None: the
  // helper's input is not held back by the window.
  std::shared_ptr<Game::WindowDesk> windowDesk;
  // The watch of this PC's keyboard that a friend session's keys share it through; none: a
  // friend's keys go as they come.
  std::shared_ptr<Companion::OwnerKeys> ownerKeys;
};

// Gives each desktop session of the service made with `web` a desk over `n`.
void AddBrowserDesk(WebRemote::Neighbours& web, DeskNeighbours n);

class BrowserDesk;

// Runs `fn` with desk `self` on a worker thread while session `s` lives and `self` is its desk.
void RunOnDeskLater(WebRemote::Session& s, const BrowserDesk* self, std::function<void(BrowserDesk&)> fn);

class BrowserDesk final : public WebRemote::Session::Desk {
 public:
  using Json = nlohmann::json;
  using Session = WebRemote::Session;

  static constexpr int64_t ShortestRunMs = 1500;
  static constexpr int64_t PaceMs = 2000;
  static constexpr int32_t HelperShapeMax = DeskPointer::HelperShapeMax;
  static constexpr int64_t WindowCheckMs = DeskSupport::WindowCheckMs;
  BrowserDesk(Session& session, DeskNeighbours n);
  ~BrowserDesk() override;

  // Session::Desk
  void Hello(const Json& m) override;
  std::vector<Json> Incoming(Json m) override;
  bool WriteFrame(const Session::SendItem& item) override;
  void End() override;
  bool ChannelOpened(const std::shared_ptr<Link::IPipe>& pipe) override;
  void Control(const Json& m) override;

  void StartVideo(int32_t monitor);
  void AskKeyFrame(bool force);
  // A friend told the codecs it decodes: a stream in a codec that not every friend decodes
  // starts again in one they all do.
  void FriendCodecsChanged();

  int32_t MeasuredKbps() const { return pacing_.MeasuredKbps(); }
  bool SecureFrames() const { return secure_.Frames(); }
  // A support session's share scope (the whole screen, "mon:<index>", "win:<window>"), the
  // bar's change of it, and the scope now.
  void SetScope(const std::string& scope);
  std::string Scope();
  // Game streaming's switch: the loss reports and the datagram figures count only while it is
  // on.
  std::atomic<bool> gameMode{false};
  DeskInput& InputPart() { return input_; }
  SecureDesk& SecurePart() { return secure_; }
  FramePacing& PacingPart() { return pacing_; }
  Game::GameMode& GameModePart() { return game_->Mode(); }
  Game::VideoChannel& VideoChannelPart() { return game_->Channel(); }
  DeskLoss& LossPart() { return pacing_.Loss(); }

 private:
  // Game mode's parts and the capture target, over the desk (browser_game.cpp).
  void MakeGameParts();
  static void OnPacketFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  static void OnPointerFn(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t width,
                          int32_t height, int32_t hotX, int32_t hotY);
  void StopVideoLocked();
  void Pace();
  // Runs the stream start again on a worker thread (a pacing tick never restarts itself).
  void RestartLater(int32_t monitor, const char* why);
  int32_t WithStream(const std::function<int32_t(ScreenEncoder::Handle)>& fn);
  bool AllMonitorsAllowed();
  bool WideRule();
  // Whether the relay's own figures cap the picture (its size, bit rate ceiling, frame rate
  // and still mode). A support session's picture is not capped so: over a relay it keeps a
  // direct path's figures and sharpens when the screen is still, its rate going down under
  // congestion to what the relay carries (to the relay's floor).
  bool RelayCapped() const { return s_.Relayed() && !s_.support; }
  Video::Size Output();
  Json ReadyMessage(Video::Size encoded, int32_t codec);
  // A play session that shares one window or monitor, not the whole screen.
  bool SharesScope() const { return s_.friendSession && !s_.supportScope.empty(); }

  Session& s_;
  DeskNeighbours n_;
  // The codec of the running stream.
  std::atomic<int32_t> codec_{Video::CodecH264};
  FriendFilter friend_;

  std::recursive_mutex videoMu_;
  std::atomic<ScreenEncoder::Handle> handle_{nullptr};
  int32_t monitor_ = 0;
  std::unique_ptr<Sys::Timer> pacer_;
  std::atomic<bool> ended_{false};
  // The shared window is away: the session's own browser is held as every friend is.
  std::atomic<bool> windowAway_{false};
  std::atomic<uint32_t> pongs_{0};
  std::atomic<bool> scopeApplied_{false};
  StreamView view_;
  DeskInput input_;
  SecureDesk secure_;
  DeskSupport support_;
  DeskPointer pointer_;
  FramePacing pacing_;
  std::unique_ptr<DeskGame> game_;
  std::unique_ptr<Game::CaptureTarget> target_;
};

}  // namespace Pylonar::Web
