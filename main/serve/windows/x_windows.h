// The window-manager questions and requests of the stream windows, asked of the X server
// and of an EWMH window manager: top-level windows in stacking order, their state, frame,
// class, title, process and icon, the monitors, the active window, and the screen's pixels.
//
// Top-level windows are the manager's client windows (_NET_CLIENT_LIST_STACKING). Their
// rectangle is the frame the manager draws around them (the client area widened by
// _NET_FRAME_EXTENTS), in root coordinates. Calls go over one connection per process under
// its own lock; a window that vanished makes a call fail, never the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Companion {

namespace XWindows {

using Handle = uint64_t;

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// Another display than $DISPLAY (tests); takes effect before the first call.
void UseDisplay(const std::string& name);
// A connection to the display could be opened.
bool Available();

// Top-level windows, the top of the stacking order first.
std::vector<Handle> TopLevel();
// Children of the root that the manager does not manage (menus, lists, tips), top first,
// beside the managed ones; for popups.
std::vector<Handle> RootStackTopFirst();
bool IsWindow(Handle w);
// Mapped or minimized (the manager keeps its state).
bool Visible(Handle w);
bool Iconic(Handle w);
// A tool, dock, desktop or skip-taskbar window.
bool ToolWindow(Handle w);
// On another virtual desktop than the current one.
bool Cloaked(Handle w);
bool OverrideRedirect(Handle w);
// The window it is transient for, 0 when none.
Handle Owner(Handle w);
std::optional<Rect> FrameRect(Handle w);
std::string ClassName(Handle w);
std::string Title(Handle w);
uint32_t Pid(Handle w);
Handle Active();
// The client window at a desktop point, 0 when none.
Handle WindowAt(int32_t x, int32_t y);
// Where the pointer is on the desktop; none when it cannot be read.
std::optional<std::pair<int32_t, int32_t>> PointerPosition();

std::vector<Rect> Monitors();
// The monitor nearest to the rectangle (the largest overlap, else the closest centre).
std::optional<Rect> NearestMonitor(const Rect& r);

// The window's icon (_NET_WM_ICON) scaled to size x size, as BGRA rows; none without one.
std::optional<std::vector<uint8_t>> Icon(Handle w, int size);
// BGRA rows of the screen inside `r`; none when it cannot be read.
std::optional<std::vector<uint8_t>> Grab(const Rect& r);

// What a window's placement holds: its frame and whether it is maximized or minimized.
struct Placement {
  Rect frame;
  // The window's own size inside the frame.
  int32_t width = 0, height = 0;
  bool maximized = false, minimized = false;
};
std::optional<Placement> GetPlacement(Handle w);
bool SetPlacement(Handle w, const Placement& p);
void Restore(Handle w);
void Maximize(Handle w, bool on);
void MoveResize(Handle w, int32_t x, int32_t y, int32_t width, int32_t height);
// Asks the manager to raise and focus the window (as a pager would); true when asked.
bool Activate(Handle w);
// Repaints the window (an expose of its whole area).
void Redraw(Handle w);
// Waits until the server has handled every request sent.
void Sync();

}  // namespace XWindows

}  // namespace Pylonar::Companion
