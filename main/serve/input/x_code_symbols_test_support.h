// A key code's symbols as an X server has them, for the input tests that read a display's key
// map back. Kept apart from the typed texts' support, as Xlib's macros break headers included
// after it.
#pragma once

#include <vector>

#include <X11/Xlib.h>

namespace Pylonar::Tests {

// A key code's symbols as the server has them now (read afresh, not from Xlib's copy), without
// the empty ones at the end.
inline std::vector<KeySym> CodeSymbols(Display* d, int code) {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(code), 1, &per);
  std::vector<KeySym> out(syms, syms + per);
  XFree(syms);
  while (!out.empty() && out.back() == NoSymbol) out.pop_back();
  return out;
}

}  // namespace Pylonar::Tests
