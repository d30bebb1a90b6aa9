// The screen of an X display as its server has it, for tests of what a window manager without
// a compositor shows: the root window's pixels, and where a window lies on the root now.
#pragma once

#include <string>

#include <QImage>
#include <QRect>

namespace Pylonar::Tests {

// The pixels of `area` of the root window (clipped to the screen); null when the display
// cannot be opened or read.
QImage GrabRoot(const std::string& display, QRect area);

// Where the X window lies on the root now (its inside, without the window manager's frame);
// empty when the window or the display is gone.
QRect OnRoot(const std::string& display, unsigned long long window);

}  // namespace Pylonar::Tests
