// The take-over guard of the helped PC: while a remote helper injects input, injected clicks,
// wheel turns and key presses aimed at this program's own windows are dropped (except inside
// one allowed rectangle over one allowed window), the support window can ask whether the
// input it handles came from the person at the PC, and holds pause the helper's input while
// the local user answers a question.
//
// On X11 the guard's "hooks" are two: a watch of the X server's raw input events on a
// connection and thread of its own, which sees every event of every device and tells the
// software devices (XTEST) from the physical ones, and the program's own windows, which hand
// each input event they receive to WindowMouse / WindowKey before it is dispatched (the
// filter in main/serve/support/ui). Input this program injects itself carries Marker.
//
// One object per run of the guard, made by the program (or a test) with its neighbours and
// handed to what uses it; every operation is thread-safe. Its watch and timers end with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Companion {

class SupportGuard {
 public:
  static constexpr uint32_t Marker = 0x50594C4E;  // "PYLN"
  static constexpr int64_t StartWaitMs = 3000;
  static constexpr int64_t TickMs = 1000;
  static constexpr uint32_t StaleGapMs = 1500;
  static constexpr uint32_t RecentInputMs = 60000;
  static constexpr int64_t RepeatStaleMs = 10000;
  static constexpr int64_t LocalPressMs = 400;
  static constexpr int64_t LogWakeMs = 250;
  static constexpr int LogBudget = 20;

  enum class Mouse { Move, LeftDown, LeftUp, RightDown, RightUp, MiddleDown, MiddleUp, XDown, XUp, DoubleClick, Wheel, HWheel };
  // Where the input message being handled came from.
  enum class Origin : int { Failed = -1, Unavailable = 0, Hardware = 1, Injected = 2, System = 3 };
  using Release = std::function<void()>;

  // What the program's windows tell the guard: the own top-level window under a screen
  // point (0: none of ours) and whether one of its windows has the keyboard focus. Empty: no
  // window is ours, none has the focus.
  struct Windows {
    std::function<uintptr_t(int32_t, int32_t)> topLevelAt;
    std::function<bool()> foregroundOwn;
  };
  // What the tick reads of the desktop: whether input reaches this session's desktop, and the
  // tick (32-bit ms) of the system's last input, none when it cannot be read. Empty: always
  // reachable, and the X server's idle time.
  struct Desktop {
    std::function<bool()> reachable;
    std::function<std::optional<uint32_t>()> lastInput;
  };
  struct Neighbours {
    Windows windows;
    Desktop desktop;
  };

  explicit SupportGuard(Neighbours n = {});
  ~SupportGuard();
  SupportGuard(const SupportGuard&) = delete;
  SupportGuard& operator=(const SupportGuard&) = delete;

  // Starts the raw-input watch once and waits up to 3000 ms for it to report. `display` is
  // the X display (empty: $DISPLAY).
  void Start(const std::string& display = {});
  bool IsHeld() const;
  boost::signals2::signal<void(bool)>& Changed();
  // Takes a hold; the release action releases it once, however often it is called (also
  // after the guard is gone).
  Release Hold(const std::string& reason);
  bool FromLocalUser(const std::string& what, bool act);
  // Screen coordinates; right <= left or bottom <= top removes the rectangle.
  void SetAllowed(int32_t left, int32_t top, int32_t right, int32_t bottom, uintptr_t window);
  bool OwnWindowAt(int32_t x, int32_t y);
  // (hooks working, failure text).
  std::pair<bool, std::string> HooksWorking() const;

  // One event of the program's own windows; true drops it.
  bool WindowMouse(Mouse event, int32_t x, int32_t y, bool injectedFlag, uint32_t extra);
  bool WindowKey(bool press, uint32_t key, bool injectedFlag, uint32_t extra);
  // The origin of the input event being handled, as the windows see it.
  void SetOrigin(Origin origin);
  // One event of the raw-input watch.
  void NoteInput(bool button, bool injected, bool fromHook);
  // The filters alone.
  bool FilterMouse(Mouse event, int32_t x, int32_t y, bool injected);
  bool FilterKey(bool press, uint32_t key, bool injected);
  // Once a second from the guard's timer; tests call it by hand.
  void Tick();
  // A hook log line, written by the log timer (at most 20 a second).
  void LogLimited(const std::string& line);

  // Program-clock ticks (ms) of the last local press, injected press and blocked remote
  // press; -1 while there was none.
  int64_t LastLocalPress() const;
  int64_t LastInjectedPress() const;
  int64_t LastBlockedPress() const;
  uint32_t BlockedCount() const;
  uint32_t StaleCount() const;
  // Asks the raw-input watch to select its events again (on its own thread).
  void Reinstall();

  // The watch reports its state (support_guard_x11.cpp).
  void ReportNeighbours(bool working, const std::string& failure);

  // X11: the raw events the watch saw, so that a window can tell whether the event it
  // handles (same kind, button or key code, and server time) came from a software device.
  // Waits up to `waitMs` (real time) for the watch to catch up; none when it never saw it.
  std::optional<bool> InjectedRaw(bool key, bool press, uint32_t detail, uint32_t serverTime, int64_t waitMs = 50);
  void NoteRaw(bool key, bool press, uint32_t detail, uint32_t serverTime, bool injected);

 private:
  struct State;
  // The watch's side: its record of raw events and its requests (support_guard_x11.cpp).
  struct Watch;
  static std::shared_ptr<Watch> MakeWatch();
  // The watch's thread body: calls `ready` once it knows whether its events are selected,
  // then reads events until its server goes or the guard ends.
  void RunWatch(const std::string& display, const std::function<void()>& ready);
  void StopWatch();
  void StartLogTimer();
  void WriteLog();
  uintptr_t TopLevelAt(int32_t x, int32_t y);
  bool Allowed(int32_t x, int32_t y);

  const Neighbours n_;
  // Shared with the release actions of the holds, which may outlive the guard.
  std::shared_ptr<State> s_;
  std::shared_ptr<Watch> watch_;
  std::thread thread_;
};

}  // namespace Pylonar::Companion
