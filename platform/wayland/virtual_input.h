// Input on a wlroots compositor through its virtual pointer and virtual keyboard protocols:
// absolute moves on the layout of the outputs, relative moves, buttons, the wheel, keys of the
// keyboard layout by key symbol or key code, and typed characters through a keymap of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_output;
struct wl_registry;
struct zxdg_output_manager_v1;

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
  // The key at a place of the keyboard (an evdev key code), pressed or released in the
  // session's own layout, so that it types what that layout has there. False where the devices
  // cannot name a key so or the layout has no key there (a symbol goes in its place).
  virtual bool KeyCode(uint32_t /*evdev*/, bool /*down*/) { return false; }
  // The name of the layout's first group as the keymap gives it ("Korean", "German"), empty
  // where the devices do not know the session's layout.
  virtual std::string LayoutName() { return {}; }
  // A key symbol typed through the typing keymap, where any symbol has a key.
  virtual bool TypeSym(uint32_t sym, bool down) = 0;
  // The symbols a text will type, in order and each once: the typing keymap takes as many of
  // them as it holds at once (the devices that take symbols as they are need nothing).
  virtual void PrepareTyping(const std::vector<uint32_t>& /*syms*/) {}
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

// The outputs a client of the compositor sees, with their places in its layout (xdg-output):
// the client's registry hands each global to `Global` and each removal to `Gone`.
class OutputList {
 public:
  OutputList() = default;
  OutputList(const OutputList&) = delete;
  OutputList& operator=(const OutputList&) = delete;
  ~OutputList() { Clear(); }
  // Lets go of the outputs (before the connection closes).
  void Clear();
  // Binds the global when it is an output or the xdg-output manager; false for any other.
  bool Global(wl_registry* registry, uint32_t name, const char* iface, uint32_t version);
  // True when the global gone was an output.
  bool Gone(uint32_t name);
  // The outputs that have a size, in the order the compositor announced them.
  std::vector<VirtualInput::Box> Boxes() const;
  // The output of Boxes()' entry `index`, null when there is none.
  wl_output* At(size_t index) const;
  // The output of the global `name`, null when it is none.
  wl_output* Named(uint32_t name) const;

 private:
  struct Output;
  void Watch(Output* o);
  static void Drop(Output* o);
  zxdg_output_manager_v1* manager_ = nullptr;
  std::vector<Output*> outputs_;
};

}  // namespace Pylonar::Platform::Wayland
