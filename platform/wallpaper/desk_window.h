// A window as the desktop of an X11 session: typed as the desktop (window managers keep it
// under every other window, give it no frame and leave it out of task bars and pagers), and
// the test whether another window covers the monitor (then nobody sees the desktop). The
// display is the process's (DISPLAY) unless one is named. Any thread; each call opens and
// closes its own connection.
#pragma once

#include <optional>
#include <string>

namespace Pylonar::Sys::DeskWindow {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Marks a window that is not mapped yet; false when there is no display or no such window.
bool MakeDesktop(unsigned long window, const std::string& display = {});
// The window still exists and is typed as the desktop.
bool IsDesktop(unsigned long window, const std::string& display = {});

enum class Cover { Uncovered, Maximized, FullScreen };
// The topmost shown window other than `self` (and other than desktops and docks) that covers
// `monitor` up to 8 px at its left, top and right edges and 80 px at its bottom.
Cover CoveringWindow(const Rect& monitor, unsigned long self, const std::string& display = {});
bool Covers(const Rect& window, const Rect& monitor);

}  // namespace Pylonar::Sys::DeskWindow
