// Input on a wlroots compositor through its virtual pointer and virtual keyboard protocols:
// absolute moves on the layout of the outputs, relative moves, buttons, the wheel, keys of the
// keyboard layout by key symbol or key code, and typed characters through a keymap of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Pylonar::Platform::Wayland {

class VirtualInput {
 public:
  // Connects to $WAYLAND_DISPLAY; null with `error` set when there is no compositor or it does
  // not offer the protocols.
  static std::unique_ptr<VirtualInput> Open(std::string& error);
  virtual ~VirtualInput() = default;

  // The bounding box of the outputs in the compositor's coordinates.
  struct Box {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  virtual Box Layout() = 0;
  // A point of the layout (compositor coordinates).
  virtual bool MoveTo(int32_t x, int32_t y) = 0;
  virtual bool MoveBy(int32_t dx, int32_t dy) = 0;
  // Linux button codes (BTN_LEFT ...).
  virtual bool Button(uint32_t code, bool down) = 0;
  // Whole wheel steps; positive turns down (or right).
  virtual bool Wheel(bool horizontal, int32_t steps) = 0;
  // The key of the layout that carries `sym` (0 when it has none), pressed or released, with
  // Shift held around it when the symbol is on the shifted level.
  virtual bool KeySym(uint32_t sym, bool down) = 0;
  // A key symbol typed through the typing keymap, where any symbol has a key.
  virtual bool TypeSym(uint32_t sym, bool down) = 0;
  // A contact of the touch screen (`slot`, 0 to 9) going down on or moving to a point of the
  // layout, or lifting (the point unused). False where the devices have no touch screen.
  enum class Touching { Down, Motion, Up };
  virtual bool HasTouch() const { return false; }
  virtual bool Touch(Touching, uint32_t /*slot*/, int32_t /*x*/, int32_t /*y*/) { return false; }
  // Sends what was asked and waits for the compositor to take it; false once the connection
  // is lost.
  virtual bool Flush() = 0;
};

// The box around those of `boxes` that have a size (0 x 0 when none has).
VirtualInput::Box BoundingBox(const std::vector<VirtualInput::Box>& boxes);

// The outputs of $WAYLAND_DISPLAY's compositor, in its coordinates (empty without one).
std::vector<VirtualInput::Box> ListOutputs();

}  // namespace Pylonar::Platform::Wayland
