// Input into one X display through XTest: what a remote user's mouse and keyboard do,
// replayed as if the local devices did it. One connection per object, opened on first use
// and opened again after the display went away; safe to call from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct _XDisplay;

namespace Pylonar::Sys {

// Opens `display` ($DISPLAY when empty) for XTest input: none when it does not answer or has
// no XTest. X errors are ignored process-wide and a lost connection never ends the process:
// it sets `*dead`, and the owner opens a new connection at its next event.
_XDisplay* OpenXTestDisplay(const std::string& display, bool* dead);

class XTestInjector {
 public:
  // `display` is the X display name (":0"); empty takes $DISPLAY. The X authority file is
  // the one $XAUTHORITY names, as for any X client.
  explicit XTestInjector(std::string display = {});
  ~XTestInjector();
  XTestInjector(const XTestInjector&) = delete;
  XTestInjector& operator=(const XTestInjector&) = delete;

  // True when the display answers and has the XTest extension.
  bool Available();

  // Pointer to (x, y) given as 0..65535 across the whole screen (values outside are
  // clamped).
  bool MoveAbsolute(int32_t x, int32_t y);
  // Pointer moved by (dx, dy) pixels.
  bool MoveRelative(int32_t dx, int32_t dy);
  // Button 0 left, 1 middle, 2 right.
  bool Button(int index, bool down);
  // Wheel by `amount` in 120ths of a notch (positive: up, or right when horizontal); each
  // whole notch is one click of the wheel button, and a smaller non-zero amount one click.
  bool Wheel(int32_t amount, bool horizontal);
  // A key by its virtual-key code; false when the code has no key on this display.
  bool Key(uint16_t vk, bool down, bool extended);

 private:
  bool OpenLocked();
  void CloseLocked();
  bool Flush();

  std::mutex mu_;
  std::string name_;
  _XDisplay* dpy_ = nullptr;
  bool dead_ = false;
};

}  // namespace Pylonar::Sys
