// A connected device's requests on this PC's desktop and session views: keys, text and named
// actions, pointer, pen and wheel input, views of the desktop or of a session, the monitor
// list and the monitor mirror (JPEG pictures paced by the session's byte budget), the frames
// view of an RDP session (its changed areas as JPEG tiles) and session thumbnails, and the
// remote control of this program (saved hosts, session tabs, macros, broadcast, programs,
// the screen recorder, sounds and hand-over of a session). One desk belongs to one device
// session; `DeviceDesks` serves every session's requests through desks of their own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/desk/desk_window.h"
#include "main/serve/desk/screen.h"
#include "main/serve/listener/host.h"
#include "main/serve/neighbours/desk_neighbours.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

// An extra display made for a device: its size, the rectangle its stream captures, and its
// removal.
struct ExtendedScreen {
  int width = 0, height = 0;
  MonitorRect target;
  std::function<void()> dispose;
};

class DeviceDesk : public std::enable_shared_from_this<DeviceDesk> {
 public:
  using Json = nlohmann::json;
  // (kind, body) sent to the device.
  using SendFn = std::function<void(const std::string&, Json)>;
  // What the session's link allows now: bytes a second, the best JPEG quality, and the
  // shortest pause between pictures (ms).
  struct Budget {
    int byteBudget = 1'500'000;
    int imageQuality = 72;
    int shortestInterval = 33;
  };

  // What every desk works with, made by the program (shared by every desk; members the program
  // has not filled yet are empty).
  struct Neighbours {
    std::shared_ptr<LocalInput> input;
    std::shared_ptr<PenInput> pen;
    std::shared_ptr<DeskScreen> screen;
    // The main window's session view of a session id; none when there is none.
    std::function<std::shared_ptr<DeskView>(const std::string&)> findView;
    // Runs a function on the UI thread.
    std::function<void(std::function<void()>)> post;
    // The main window's named commands.
    std::function<void(const std::string&)> runCommand;
    // Starts a screen stream of the rectangle (width and height 0: its own size); `ended`
    // runs when the stream ends by itself. None, with the reason in `error`, when it cannot.
    std::function<std::shared_ptr<ScreenStream>(const MonitorRect& target, int width, int height, int fps, int kbps,
                                                std::function<void()> ended, std::string& error)>
        startStream;
    // The main window (none: the PC-control requests do nothing) and the screen recorder.
    std::shared_ptr<DeskWindow> window;
    std::shared_ptr<Obs> obs;
    // Runs a function off the UI thread (none: on the caller's thread).
    std::function<void(std::function<void()>)> task;
    // The extended-monitor mode: whether this PC can make an extra display now (unset: never),
    // and making one of the device's size and scale percent for the device `owner`, which may
    // take seconds (none, with the text for the device in `error`, when it cannot).
    std::function<bool()> extendedAvailable;
    std::function<std::shared_ptr<ExtendedScreen>(int width, int height, int scale, const std::string& owner,
                                                  std::string& error)>
        openExtended;
  };
  using NeighboursPtr = std::shared_ptr<const Neighbours>;

  // Fixed texts of the protocol.
  static constexpr const char* DesktopId = "desktop";
  static constexpr const char* FramesMode = "mirror";
  static constexpr const char* SessionMode = "session";
  static constexpr const char* PlainMode = "plain";
  static constexpr const char* InputMode = "input";
  static constexpr const char* PointerMode = "desktop";
  static constexpr const char* ExtendedMode = FramesMode;
  static constexpr const char* MonitorMode = "monitors";
  static constexpr const char* Left = "left";
  static constexpr const char* Right = "right";
  static constexpr const char* Middle = "middle";
  static constexpr int MirrorMin = 320, MirrorMax = 2560, MirrorDefault = 1280;
  static constexpr int64_t PauseMin = 250, PauseMax = 2000;
  static constexpr int MirrorQualityCap = 60;
  static constexpr int MoveCap = 500, WheelCap = 10;
  static constexpr int StreamFps = 60, StreamKbps = 20'000;
  static constexpr int ExtendedScaleMin = 100, ExtendedScaleMax = 200, ExtendedKbpsMin = 2000, ExtendedKbpsMax = 60'000;
  static constexpr int64_t RatePeriodMs = 2000;
  // The frames view and thumbnails.
  static constexpr std::array<int, 8> ScaleList{100, 125, 150, 175, 200, 225, 250, 300};
  static constexpr int FitMin = 200, FitMax = 3840;
  static constexpr int FramesQualityFloor = 35, FramesIntervalCap = 120;
  static constexpr int64_t RestoreDelayMs = 15'000, ThumbsPeriodMs = 4000, ThumbsLifetimeMs = 600'000;
  static constexpr const char* NativeFit = "native";
  // The PC-control requests.
  static constexpr size_t ConnectLimit = 9, SplitLimit = 4, SoundLimit = 3'000'000;
  static constexpr int HandoffNoticeMs = 4500;
  static constexpr const char* SessionKeys[4] = {"ctrl-alt-del", "win", "alt-tab", "fullscreen"};

  // `budget` gives the session's budget now; null neighbours: none of them.
  DeviceDesk(NeighboursPtr neighbours, SendFn send, std::function<Budget()> budget, std::string deviceName = {},
             std::string deviceId = {});
  ~DeviceDesk();

  // Handles one request of an authenticated session; `ack` acknowledges it. False when the
  // kind is not one of the desk's.
  bool Handle(const Json& message, const std::function<void()>& ack);
  // Leaves every view and stops the mirror (the session ends).
  void Close();

  // Pieces with rules of their own.
  static std::optional<std::string> TerminalKey(int vk, bool ctrl, bool alt, bool shift);
  static std::pair<int, int> MirrorSize(const MonitorRect& rect, int longest);
  static int64_t MirrorPause(size_t jpegBytes, int byteBudget);
  static uint32_t RdpButtonFlag(const std::string& button);
  static std::string ButtonName(const Json& message);
  static std::string MachineName();
  // A device's width or height for the fit: down to a multiple of 4, within FitMin..FitMax.
  static int FitSide(int side);
  // The scale in percent: the given percent within 100..500, else the entry of ScaleList
  // nearest to scale x 75 (the first on ties).
  static int FitPercent(std::optional<int> percent, double scale);
  // One second of the frames loop: (quality, interval) after `sentBytes` in `elapsedMs`.
  static std::pair<int, int> AdaptFrames(int quality, int interval, int64_t sentBytes, int64_t elapsedMs,
                                         const Budget& budget);
  // The saved-host entry of the host list and the session details of a hand-over.
  static Json HostEntry(const Hosts::Host& host);
  static Json SessionDetails(const Hosts::Host& host);
  // RDP views fitted to a device that went away, waiting for their restore.
  static size_t PendingRestores();

  // State, for the session and tests.
  int SelectedMonitor() const { return selected_; }
  bool MirrorRunning() const;
  std::string DesktopMode() const;
  bool FramesRunning() const;
  bool ThumbsRunning() const;
  bool ExtendedOpen() const;

  // One handler per request kind, and their table (desk_handlers.h, private to the library).
  struct Handlers;

 private:
  void OnKeys(const std::string& kind, const Json& m, const std::function<void()>& ack);
  void RunAction(const std::string& name, const std::function<void()>& ack);
  void RdpPointer(uint32_t flags, const Json& m);
  void DesktopPointer(const Json& m, const MonitorRect& r);
  void RelativeMove(double dx, double dy);
  void OpenView(const Json& m);
  bool OpenDesktop(const std::string& mode);
  void SendViewOpened(const std::string& id, const std::string& mode, const std::string& kind, bool rdp,
                      const std::string& title, const std::string& subtitle);
  void EndDesktop();
  void SendMonitors();
  void SendMonitorList(const std::vector<MonitorRect>& list);
  MonitorRect SelectedRect() const;
  void MirrorOn(int size);
  void MirrorOff();
  void MirrorStep(uint64_t generation);
  void StartStream(const Json& m, const MonitorRect& target);
  void StopStream();
  void OpenExtended(const Json& m);
  void CloseExtended();
  void StreamPointer(const Json& m);
  // The frames view.
  void OpenFrames(const Json& m);
  void AddDirty(DeskRect area);
  void FramesStep(uint64_t generation, int quality, int interval, int64_t sent, int64_t windowStart);
  void SendPointerShape(const DeskPointerShape& shape);
  void StopFrames(bool delayed);
  void CancelRestore(const std::shared_ptr<DeskView>& rdp);
  void Thumbs(bool on);
  void ThumbsStep(uint64_t generation, std::shared_ptr<std::map<std::string, std::string>> cache);
  // Runs `fn` on the UI thread and waits for it (inline without a UI thread).
  void WaitOnUi(const std::function<void()>& fn) const;
  void Broadcast(const std::string& text);
  void OnHandoffRequest(const Json& m);
  void OnHandoffResult(const Json& m);
  void OnMacro(bool play, const Json& m, const std::function<void()>& ack);

  const NeighboursPtr n_;
  const SendFn send_;
  const std::function<Budget()> budget_;
  const std::string deviceName_;
  const std::string deviceId_;

  mutable std::mutex m_;
  bool desktop_ = false;
  std::string desktopMode_;
  std::shared_ptr<DeskView> sessionView_, framesView_;
  std::set<std::string> pressed_;
  double rx_ = 0, ry_ = 0;
  bool penUsed_ = false;
  int lastRdpX_ = -1, lastRdpY_ = -1;
  std::atomic<int> selected_{-2};

  // The mirror: a chain of timers, each one picture; a new generation stops the old chain.
  std::mutex mirrorLock_;
  std::atomic<uint64_t> mirrorGeneration_{0};
  bool mirrorOn_ = false;
  int mirrorSize_ = MirrorDefault;
  std::pair<int, int> lastSize_{0, 0};
  std::vector<uint8_t> lastPicture_;
  int64_t pause_ = PauseMin;
  std::unique_ptr<Sys::Timer> mirrorTimer_;
  std::atomic<bool> closed_{false};

  // The screen stream, the rectangle it shows, and its rate report.
  std::shared_ptr<ScreenStream> stream_;
  MonitorRect streamRect_;
  uint64_t lastBytes_ = 0;
  std::unique_ptr<Sys::Timer> rateTimer_;

  // The extended monitor, the request it was made for (width, height, scale), and the
  // generation of requests: a creation that finishes after a newer request or a close is thrown
  // away.
  std::shared_ptr<ExtendedScreen> extended_;
  std::array<int, 3> extendedAsked_{0, 0, 0};
  std::atomic<uint64_t> extendedGeneration_{0};

  // The frames loop (a chain of timers; a new generation ends the old chain) and the area
  // changed since its last tile.
  std::mutex framesLock_;
  uint64_t framesGeneration_ = 0;
  std::unique_ptr<Sys::Timer> framesTimer_;
  std::mutex dirtyLock_;
  bool dirty_ = false;
  DeskRect dirtyArea_;
  // Thumbnails, likewise, until their end time.
  std::mutex thumbsLock_;
  uint64_t thumbsGeneration_ = 0;
  int64_t thumbsEnd_ = 0;
  std::unique_ptr<Sys::Timer> thumbsTimer_;
  // A hand-over asked for and not yet answered: (session id, move).
  std::optional<std::pair<std::string, bool>> handoff_;
};

// Every device session's requests, each through a desk of its own made at its first request
// and closed when the session ends. One for the program, held by the companion host's
// neighbours.
class DeviceDesks {
 public:
  using Json = nlohmann::json;
  explicit DeviceDesks(DeviceDesk::NeighboursPtr neighbours) : neighbours_(std::move(neighbours)) {}
  // True when the desk served the request.
  bool Handle(const std::shared_ptr<CompanionHost::Link>& session, const Json& message);
  void Ended(const CompanionHost::Link* session);
  // The sessions list paired devices are told: this PC's desktop, then every session of the
  // main window in its order; read on the UI thread (waited for from other threads, at most
  // UiWaitMs; only the desktop when the UI thread does not answer or there is no window).
  static constexpr int64_t UiWaitMs = 5000;
  Json SessionList();
  // Session kinds and states in the list.
  static constexpr const char* DesktopKind = "desktop";
  static constexpr const char* RdpKind = "rdp";
  static constexpr const char* SessionKind = "session";
  static constexpr const char* ConnectingState = "connecting";
  static constexpr const char* ConnectedState = "connected";
  // Ended RDP and SSH views, and every view of another kind.
  static constexpr const char* OtherState = "other";

 private:
  const DeviceDesk::NeighboursPtr neighbours_;
  std::mutex mu_;
  std::map<const CompanionHost::Link*, std::shared_ptr<DeviceDesk>> desks_;
};

}  // namespace Pylonar::Companion
