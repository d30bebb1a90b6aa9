// A change counter of the desktop clipboard (the X11 CLIPBOARD selection): it grows by one
// each time a program takes the clipboard, so a poller sees a change without reading the
// content. It listens on a connection of its own, opened at a call that finds none (the
// first, and those after its server went away).
#pragma once

#include <cstdint>

namespace Pylonar::Sys {

class X11ClipboardSequence {
 public:
  // The number of clipboard owner changes seen so far; 0 while there has been no display.
  static uint32_t Current();
};

}  // namespace Pylonar::Sys
