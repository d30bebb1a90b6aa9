// The host side of a live stream of this PC's screen and sound to one viewer (another PC of
// the account) over a device link: the stream hook takes the channel and its first message,
// negotiates, starts the capture and encoder session of pylonar-stream, answers with the
// ready message and runs the control loop until the link closes. Video goes over the link
// (kind-2 frames), the UDP video path or a WebRTC data channel of the viewer's, each with the
// session's queue, pacing and rate adaptation. One viewer at a time: a request from another
// device takes the stream over.
//
// Also here: pointer shapes as PNG and the sleep after a viewer's goodbye.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/desk_neighbours.h"
#include "main/serve/neighbours/stream_game.h"
#include "main/serve/input/touch_input.h"
#include "main/serve/input/viewer_input.h"
#include "main/serve/stream/session_clipboard.h"
#include "main/serve/stream/stream_item.h"
#include "main/serve/stream/stream_tap.h"
#include "main/link/link.h"
#include "main/link/udp/udp_neighbours.h"
#include "main/service_link/console_guard.h"
#include "main/service_link/console_session.h"
#include "main/service_link/keep_awake.h"
#include "platform/clock.h"

namespace Pylonar::Link::PylonarLink {
class NamedChannels;
}  // namespace Pylonar::Link::PylonarLink

namespace Pylonar::Companion {

// The windows of a streamed program in one session: the window follower, its popups and the
// window list. Made by the application for each session when it has them.
class SessionWindows {
 public:
  virtual ~SessionWindows() = default;
  // A viewer's message about windows, handled; false when it is none.
  virtual bool Handle(const nlohmann::json& message) = 0;
  // The desktop point of a pointer message aimed at a popup; none for other messages.
  virtual std::optional<std::pair<int, int>> PopupPoint(const nlohmann::json& message) = 0;
  // The desktop rectangle the picture shows while a window is captured; none otherwise.
  virtual std::optional<ViewRect> View() = 0;
  // After the viewer's pointer acted at a desktop point.
  virtual void PointerAt(int x, int y) = 0;
  // Stops its loops and waits for them.
  virtual void End() = 0;
};

// What the session gives its windows.
struct SessionWindowsAccess {
  // Runs a function on the session's encoder under its lock: its result, -1 without one.
  std::function<int32_t(const std::function<int32_t(void*)>&)> withEncoder;
  std::function<void(const nlohmann::json&)> send;
  // False while the desktop does not take this program's input.
  std::function<bool()> inputDesktop;
  // The followed window's size (0, 0: the follower let it go), for the session's capture.
  std::function<void(int32_t width, int32_t height)> followerSize;
};

// What a session gives its capture: its encoder (under its lock) and the session state that a
// new encoder session resets.
struct SessionCaptureAccess {
  std::atomic<void*>* encoder = nullptr;
  std::mutex* encoderLock = nullptr;
  // The request's sizes (the display the viewer wants, the stream's picture), its frame rate
  // and monitor.
  int32_t requestedWidth = 0, requestedHeight = 0, streamWidth = 0, streamHeight = 0, fps = 60, monitor = 0;
  // The viewer's own screen (0: not told), the refresh of a virtual display made for it and
  // the viewer screen's density (dots per inch, 0: not told).
  int32_t viewerWidth = 0, viewerHeight = 0, refresh = 60, density = 0;
  // Only this PC's built-in panel is lit and its lid is closed: a virtual display is made at
  // once rather than while the stream runs on the screen.
  bool internalOnly = false;
  // Starts an encoder session with the session's codec, rate and frame callback.
  std::function<void*(int32_t monitor, int32_t width, int32_t height, int32_t fps, uint32_t flags, std::string* error)>
      start;
  // Clears its pointer callback and stops it.
  std::function<void(void*)> stop;
  std::function<void(void*)> registerPointer;
  // The capture rectangle of a new encoder session, which the session then maps input onto.
  std::function<ViewRect(void*)> captureRect;
  std::function<void(bool secure)> resetAfterSwitch;
  std::function<void(int64_t until)> setStartCap;
  std::function<void()> closeLink;
  // Queues the hidden-pointer message for the viewer.
  std::function<void()> hiddenPointer;
  std::function<int32_t()> effectiveFps;
  std::function<uint32_t()> flags;
  std::function<bool()> gotFrame;
  std::function<bool()> inputDesktop;
  std::function<bool()> serviceUsable;
  // False once the session ended.
  std::function<bool()> alive;
  std::function<void(const std::string&)> log;
};

// The capture of a session beyond one physical monitor: a virtual display made for the
// viewer (at the start, or switched to once it is ready), and the secure desktop's pictures,
// read by the service's helper while the desktop cannot be drawn, and back. Made by the
// application for each session when it has them.
class SessionCapture {
 public:
  virtual ~SessionCapture() = default;
  // Before the first encoder session, when the viewer asked for no monitor of this PC: the
  // monitor index of a virtual display to capture; none: the physical screen (a display still
  // being made is switched to once ready).
  virtual std::optional<int32_t> OpenDisplay() = 0;
  // After the first encoder session started.
  virtual void Started() = 0;
  // A virtual display is captured or being made.
  virtual bool VirtualDisplay() = 0;
  // Looks at the desktop and at a virtual display's place among other displays (the session's
  // monitor runs it every 2 s).
  virtual void CheckSecureDesktop() = 0;
  virtual bool SecureFrames() = 0;
  // The open service route the capture already holds (none: the session opens its own).
  virtual std::shared_ptr<SecureRoute> Route() = 0;
  // The viewer's window changed: the virtual display takes (displayWidth, displayHeight) and
  // the encoder starts again at (width, height), in the background. False, with the reason
  // logged, when there is no virtual display, a switch still runs, the secure desktop is
  // streamed or a size is not positive.
  virtual bool Resize(int32_t width, int32_t height, int32_t displayWidth, int32_t displayHeight) = 0;
  // At the session's end, before its encoder stops: the switches end and the virtual display
  // is closed (`closeDisplay`) or kept a while for the same viewer.
  virtual void End(bool closeDisplay) = 0;
  // The size of the window the session follows (0, 0 once it let the window go): a portrait
  // virtual display turns to landscape while a wide window does not fit it.
  virtual void FollowerSize(int32_t width, int32_t height) { (void)width, (void)height; }
};

// The console kept for a viewer that left (LinkStream::HoldConsole): the pending hold and its
// timer. The streams' neighbours hold one (StreamNeighbours::consoleHold), so each program has
// its own.
class ConsoleHold {
 public:
  ConsoleHold() = default;
  ConsoleHold(const ConsoleHold&) = delete;
  ConsoleHold& operator=(const ConsoleHold&) = delete;

 private:
  friend class LinkStream;
  // Under `lock`. A timer that ended its own hold is kept until the next hold, since it cannot
  // be dropped from inside its callback.
  std::mutex lock;
  std::unique_ptr<Sys::Timer> timer, spent;
  uint64_t id = 0;
  bool pending = false;
};

// What the stream sessions use of their neighbours; the application makes it and hands it to
// each request it passes on.
class GpuLoad;

struct StreamNeighbours {
  std::shared_ptr<LocalInput> input;
  std::shared_ptr<PenInput> pen;
  std::shared_ptr<TouchInput> touch;
  // The service route while this program's input cannot reach the desktop.
  std::function<bool()> serviceUsable;
  std::function<std::shared_ptr<SecureRoute>()> openRoute;
  // The whole screen that the service's absolute moves span (the capture when not given).
  std::function<ViewRect()> screen;
  // A session's gamepads, when the gamepad bus works.
  std::function<bool()> padsAllowed;
  std::function<std::shared_ptr<PadSink>(std::function<void(const nlohmann::json&)> send)> makePads;
  Link::UdpNeighbours udp;
  // The program's table of data channels taken by key, where a session with the UDP path
  // registers its token for the viewer's data channel (none: no data-channel path is offered).
  std::shared_ptr<Link::PylonarLink::NamedChannels> channels;
  // The windows of a session (none: the session streams displays only).
  std::function<std::unique_ptr<SessionWindows>(const nlohmann::json& request, SessionWindowsAccess access)> windows;
  // The UDP video path may share the link port (off in tests that run several at once).
  bool udpOnLinkPort = true;
  // A second receiver of each session's stream (someone watching), made when the session
  // starts and closed when it ends; none: nobody can watch.
  std::function<std::shared_ptr<StreamTap>(const StreamTapInfo&)> openTap;
  std::function<void(const std::shared_ptr<StreamTap>&)> closeTap;
  // The capture of a session beyond one monitor (none: the session streams its monitor only).
  std::function<std::unique_ptr<SessionCapture>(const nlohmann::json& request, SessionCaptureAccess access)> capture;
  // The GPU's load for the scaling of a virtual display (unset: the system's, GpuLoad::Open;
  // none: no scaling).
  std::function<std::unique_ptr<GpuLoad>()> gpuLoad;
  // A virtual display is wanted for streams (a shorter settling time after a console move).
  std::function<bool()> virtualDisplayWanted;
  // This program's login session: whether it is off the screen, the console's or remote, and
  // locking it (empty members: logind's answers).
  ::Pylonar::ServiceLink::ConsoleSession::Source session;
  // The program's console guard, which a session that moved to the console runs (none: no
  // guard).
  std::shared_ptr<::Pylonar::ServiceLink::ConsoleGuard> guard;
  // The program's keep-awake hold, which each session takes while it streams (none: the PC may
  // sleep).
  std::shared_ptr<::Pylonar::ServiceLink::PowerRequest> keepAwake;
  // The console held after a viewer left, shared by the copies of these neighbours (none: the
  // console is restored at once).
  std::shared_ptr<ConsoleHold> consoleHold = std::make_shared<ConsoleHold>();
  // Only the built-in panel is lit and the lid is closed (none: `LinkStream::InternalOnly`).
  std::function<bool()> internalOnly;
  // Whether Caps Lock is on (none: the X keyboard's indicator).
  std::function<bool()> capsLockOn;
  // The system's sleep (not hibernate, not forced); true when it accepted the request (none:
  // `LinkStream::SystemSuspend`).
  std::function<bool()> suspend;
  // This PC's clipboard, shared with viewers that ask (none: never shared).
  ClipboardAccess clipboard;
  // The small tasks beside a session's media (reporting the foreground program and the like),
  // started when the session streams: what they need kept until the session ends.
  std::function<std::shared_ptr<void>(const nlohmann::json& request, std::function<void(const nlohmann::json&)> send,
                                      std::function<bool()> ended)>
      sideTasks;
  // The viewer's probes for a text field under a desktop point, made once per session with the
  // session's send: each probe gets the point, the probe's id and the picture's vertical origin
  // and height (none: every probe is answered not found).
  using TextProbeFn = std::function<void(int32_t x, int32_t y, const nlohmann::json& id, int32_t originY, int32_t height)>;
  std::function<TextProbeFn(std::function<void(const nlohmann::json&)> send)> textProbe;
  // After a goodbye that asked for it: puts this PC to sleep when that is allowed (none:
  // `LinkStream::SleepAfterGoodbye`).
  std::function<void()> sleepAfterGoodbye;
  // The game host's part in a game-mode session (frame-rate cap, game pause, GPU hold).
  StreamGameHooks game;
  // A viewer's device no longer streams (its session ended, or its request gave up waiting for
  // the one before): what it shared with this PC for the stream goes, unless that device is the
  // viewer streaming now (none: nothing is released).
  std::function<void(const std::string& deviceId)> viewerGone;
};

class LinkStream {
 public:
  using Item = StreamItem;
  using ChannelPtr = Link::PylonarLink::ChannelPtr;
  using Json = nlohmann::json;

  // The streaming setting (default on).
  static constexpr const char* StreamingSetting = "linkStreaming";
  static constexpr int64_t TakeOverNoticeMs = 500;
  static constexpr int64_t TakeOverWaitMs = 20000;
  static constexpr int64_t ShutdownWaitMs = 6000;
  // At shutdown the service is told of the lock state, retried this long and this often.
  static constexpr int64_t ShutdownLockTellMs = 2500;
  static constexpr int64_t ShutdownLockRetryMs = 300;
  // Virtual displays refresh at twice the stream's frame rate (at most 240) when on.
  static constexpr const char* DoubleRefreshSetting = "virtualDisplayDoubleRefresh";

  // The stream hook: false when the streaming setting is off (the request server answers);
  // true when the channel was taken. The session works with `neighbours`.
  static bool Handle(const StreamNeighbours& neighbours, const ChannelPtr& channel, const Json& request);
  // Ends streaming for good.
  static void Shutdown(const StreamNeighbours& neighbours);
  // The service learns of the lock state: tried every ShutdownLockRetryMs until it answers
  // or ShutdownLockTellMs passed (nothing when the service cannot be used).
  static void TellServiceAtShutdown(const StreamNeighbours& neighbours);
  static bool Stopping();
  // The device id of the running session's viewer.
  static std::optional<std::string> CurrentViewer();
  static std::string ExplainStartError(const std::string& error);
  static std::string DescribeDisplay(void* session);
  static std::string DescribeAudio(void* capture);
  // Sends the stopping error and closes the channel.
  static bool Refuse(const ChannelPtr& channel);
  // Tests: a fresh process-wide state (not stopping, nothing active, no monitors cached).
  static void ResetForTests();

  // ---- the console and the secure desktop ----
  static constexpr int64_t AskEndRemoteMs = 90000;
  static constexpr int64_t ConsoleHoldMs = 60000;
  static constexpr int64_t DisconnectPollMs = 100;
  static constexpr int DisconnectPolls = 30;
  static constexpr int MoveRetries = 3;
  static constexpr int64_t MoveRetryMs = 2000;
  static constexpr int64_t MoveGiveUpMs = 17999;
  static constexpr int64_t SettleMs = 1500;
  static constexpr int64_t SettleVirtualMs = 300;
  static constexpr const char* GuardBlockSetting = "linkStreamGuardBlock";
  static constexpr const char* GuardHideSetting = "linkStreamGuardHide";
  // The screen lockers whose window is the secure desktop of an X session.
  static const std::vector<std::string>& LockScreenPrograms();

  // This session is a remote desktop's session that is shown now: neither waiting
  // disconnected nor the console's, and remote.
  static bool IsRemoteSessionActive(const StreamNeighbours& neighbours);
  static bool CanEndRemoteSession(const StreamNeighbours& neighbours);
  // Asks the viewer before the remote desktop session is ended: true on its confirmation;
  // otherwise (another answer, none within AskEndRemoteMs, a broken link) the channel is
  // closed.
  static bool AskEndRemoteSession(const ChannelPtr& channel);
  // Brings this session onto the console through the service: true when it was moved.
  // `remoteEnded` runs when a remote desktop's connection was ended on the way.
  static bool MoveToConsole(const StreamNeighbours& neighbours, const std::function<bool()>& stillWanted,
                            const std::function<void()>& remoteEnded);
  // After streaming: the guard stops and the console is locked.
  static void RestoreConsole(const StreamNeighbours& neighbours);
  // Keeps the console for ConsoleHoldMs so that a viewer that comes back finds it as it was;
  // then it is restored with `neighbours`. The hold is the neighbours' `consoleHold`, which a
  // later hold replaces.
  static void HoldConsole(const StreamNeighbours& neighbours);
  // True when a hold was pending (it is cancelled and the console stays moved).
  static bool CancelConsoleHold(const StreamNeighbours& neighbours);
  // A pending hold ends now with the console restored.
  static void EndConsoleHold(const StreamNeighbours& neighbours);
  // The input desktop (of the neighbours' input) cannot be opened and a screen locker runs.
  static bool SecureDesktopShown(const StreamNeighbours& neighbours);
  // A physical display is lit, the lid is closed and only the built-in panel is active.
  static bool InternalOnly();
  // The lid of this PC is closed (the ACPI lid button's state).
  static bool LidClosed();
  // Types a text through the service's input as key presses of a US layout (characters
  // without a key are left out); Caps Lock (`capsLockOn`; none: the X keyboard's indicator)
  // turns the Shift of letters round.
  static void TypeSecure(SecureRoute& source, const std::string& text, const std::function<bool()>& capsLockOn);

  // ---- pictures and sleep ----
  // Rows top-down, each exactly width x 4 bytes (blue, green, red, alpha); bytes beyond
  // width x height x 4 are ignored. Throws std::invalid_argument for a width or height below
  // 1, std::out_of_range for too few bytes, std::runtime_error when encoding fails; never
  // returns part of a file.
  static std::vector<uint8_t> ToPng(const std::vector<uint8_t>& pixels, int32_t width, int32_t height);

  static constexpr int64_t SleepDelayMs = 1500;
  // Waits SleepDelayMs on a background task, then asks the system to sleep (`suspend`; none:
  // SystemSuspend); a refusal is not looked at.
  static void SleepAfterGoodbye(std::function<bool()> suspend);
  // The system's own sleep through the login manager.
  static bool SystemSuspend();
};

}  // namespace Pylonar::Companion
