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
// Process-wide state; every operation is thread-safe. A Scope gives a run of the guard a
// state of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

  // Starts the raw-input watch once per process and waits up to 3000 ms for it to report.
  // `display` is the X display (empty: $DISPLAY).
  static void Start(const std::string& display = {});
  static bool IsHeld();
  static boost::signals2::signal<void(bool)>& Changed();
  // Takes a hold; the release action releases it once, however often it is called.
  static Release Hold(const std::string& reason);
  static bool FromLocalUser(const std::string& what, bool act);
  // Screen coordinates; right <= left or bottom <= top removes the rectangle.
  static void SetAllowed(int32_t left, int32_t top, int32_t right, int32_t bottom, uintptr_t window);
  static bool OwnWindowAt(int32_t x, int32_t y);
  // (hooks working, failure text).
  static std::pair<bool, std::string> HooksWorking();

  // One event of the program's own windows; true drops it.
  static bool WindowMouse(Mouse event, int32_t x, int32_t y, bool injectedFlag, uint32_t extra);
  static bool WindowKey(bool press, uint32_t key, bool injectedFlag, uint32_t extra);
  // One event of the raw-input watch.
  static void NoteInput(bool button, bool injected, bool fromHook);
  // The filters alone.
  static bool FilterMouse(Mouse event, int32_t x, int32_t y, bool injected);
  static bool FilterKey(bool press, uint32_t key, bool injected);
  // Once a second from the guard's timer; tests call it by hand.
  static void Tick();
  // A hook log line, written by the log timer (at most 20 a second).
  static void LogLimited(const std::string& line);

  // What the program's windows tell the guard: the own top-level window under a screen
  // point (0: none of ours), whether one of its windows has the keyboard focus, and the
  // origin of the input event being handled.
  struct Windows {
    std::function<uintptr_t(int32_t, int32_t)> topLevelAt;
    std::function<bool()> foregroundOwn;
  };
  static void SetWindows(Windows windows);
  static void SetOrigin(Origin origin);
  // What the tick reads of the desktop: whether input reaches this session's desktop, and the
  // tick (32-bit ms) of the system's last input, none when it cannot be read.
  struct Desktop {
    std::function<bool()> reachable;
    std::function<std::optional<uint32_t>()> lastInput;
  };
  static void SetDesktop(Desktop desktop);

  // Program-clock ticks (ms) of the last local press, injected press and blocked remote
  // press; -1 while there was none.
  static int64_t LastLocalPress();
  static int64_t LastInjectedPress();
  static int64_t LastBlockedPress();
  static uint32_t BlockedCount();
  static uint32_t StaleCount();
  // Asks the raw-input watch to select its events again (on its own thread).
  static void Reinstall();

  // While it lives, the guard works on a fresh state of its own (holds, counts, hooks and
  // timers start afresh; its timers end with it); each test makes one. Scopes nest.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // The watch reports its state (support_guard_x11.cpp).
  static void ReportNeighbours(bool working, const std::string& failure);

  // X11: the raw events the watch saw, so that a window can tell whether the event it
  // handles (same kind, button or key code, and server time) came from a software device.
  // Waits up to `waitMs` (real time) for the watch to catch up; none when it never saw it.
  static std::optional<bool> InjectedRaw(bool key, bool press, uint32_t detail, uint32_t serverTime, int64_t waitMs = 50);
  static void NoteRaw(bool key, bool press, uint32_t detail, uint32_t serverTime, bool injected);
};

}  // namespace Pylonar::Companion
