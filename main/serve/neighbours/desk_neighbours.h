// What the device requests use of their neighbours: the local input queue, the pen, the
// main window's session views (an RDP or SSH view, or another), and the screen-recording
// program's remote control. Only the interfaces are declared here; each comes with its own
// work and the application hands them in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace Pylonar::Companion {

class LocalInput {
 public:
  virtual ~LocalInput() = default;
  // Virtual-key codes; 0x100 in a code forces the extended-key flag.
  virtual void Chord(int vk, bool ctrl, bool alt, bool shift, bool win) = 0;
  virtual void SendKey(int vk, bool down) = 0;
  // A key named by the letter it shows (a shortcut's: 'Z' for Ctrl+Z), pressed where this PC's
  // layout has that letter; by its place where the input knows no layouts.
  virtual void SendLetterKey(int vk, bool down) { SendKey(vk, down); }
  virtual void Type(const std::string& text) = 0;
  // The characters typed since the last call that this PC could not type, each once.
  virtual std::u32string TakeUntyped() { return {}; }
  // Opens a program, document or address through the desktop (one argument, no shell).
  virtual void Open(const std::string& target) = 0;
  // An absolute pointer action ("move", "down", "up", ...) with a button name.
  virtual void Mouse(const std::string& action, const std::string& button, int x, int y, int extra) = 0;
  virtual void MouseRaw(int dx, int dy) = 0;
  virtual void Button(const std::string& button, bool down) = 0;
  virtual void Wheel(int notches, bool horizontal) = 0;
  virtual void LockWorkStation() = 0;
  // The lower-case program name of the foreground window, empty when none.
  virtual std::string ForegroundName() = 0;
  // Right Alt and right Ctrl (with 0x100) become the Hangul and Hanja keys under a Korean
  // layout of the foreground; every other code comes back unchanged.
  virtual int ImeKey(int vk) { return vk; }
  // False while the session's desktop does not take this program's input (locked).
  virtual bool CanOpenInputDesktop() { return true; }
  // True when the foreground window belongs to a more privileged process.
  virtual bool ForegroundElevated() { return false; }

  // The programs a device may start: five texts each (name, command, icon, group, kind).
  struct Program {
    std::string name, command, icon, group, kind;
  };
  virtual std::vector<Program> Programs() { return {}; }
  // Plays a sound file (WAVE or Ogg) once; false when it cannot be played.
  virtual bool PlaySound(const std::vector<uint8_t>& file) {
    (void)file;
    return false;
  }
};

// The screen-recording program's remote control. Calls may block; they run off the UI thread.
class Obs {
 public:
  virtual ~Obs() = default;
  // A named command (start or stop recording, switch scene ...).
  virtual void Command(const std::string& name) = 0;
  // Two lists of texts (the scenes, and the states that are on).
  virtual std::pair<std::vector<std::string>, std::vector<std::string>> State() = 0;
};

// A rectangle of a session's picture, in its pixels.
struct DeskRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DeskRect&) const = default;
};

// A session's pointer shape: hidden (no pixels), or width x height BGRA rows with a hot spot.
struct DeskPointerShape {
  std::optional<std::vector<uint8_t>> pixels;
  int width = 0, height = 0, hotX = 0, hotY = 0;
};

class PenInput {
 public:
  virtual ~PenInput() = default;
  // Phase 0 hover, 1 down, 2 move, 3 up, 4 leave; true when the pen event was injected.
  virtual bool Send(int phase, int x, int y, double pressure, int tiltX, int tiltY, bool barrel, bool eraser) = 0;
  virtual void Release() = 0;
};

// A main-window session view as the device requests see it (called on the UI thread, except
// Pointer, which the RDP view takes from any thread).
class DeskView {
 public:
  enum class Kind { Rdp, Ssh, Other };
  virtual ~DeskView() = default;
  virtual Kind ViewKind() = 0;
  virtual bool Connected() = 0;
  virtual std::string Title() = 0;
  virtual std::string DisplayName() = 0;
  // RDP views (other kinds take none of these).
  virtual void SendCombo(int vk, bool ctrl, bool alt, bool shift, bool win) { (void)vk, (void)ctrl, (void)alt, (void)shift, (void)win; }
  virtual void SendKey(int vk, bool down) { (void)vk, (void)down; }
  virtual void TypeText(const std::string& text) { (void)text; }
  virtual void RunProgram(const std::string& text) { (void)text; }
  virtual void NextDesktop() {}
  virtual void PreviousDesktop() {}
  virtual void SendTabCombo() {}
  virtual void SendCtrlAltDel() {}
  virtual void Pointer(uint32_t flags, int x, int y) { (void)flags, (void)x, (void)y; }
  // SSH views.
  virtual void SendText(const std::string& text) { (void)text; }

  // The frames view of an RDP view. FitToDevice (UI thread) gives the session the device's
  // size (width x height, scale in percent) until EndDeviceFit and reports every updated
  // rectangle of its picture to `dirty` on the session's thread; false when not connected.
  virtual bool FitToDevice(int width, int height, int percent, bool flag, std::function<void(DeskRect)> dirty) {
    (void)width, (void)height, (void)percent, (void)flag, (void)dirty;
    return false;
  }
  virtual void EndDeviceFit() {}
  // Any thread: (fitted, width, height) of the device fit, and a rectangle of the picture as
  // packed BGRA rows (none when it cannot be copied).
  virtual std::tuple<bool, int, int> DeviceSize() { return {false, 0, 0}; }
  virtual std::optional<std::vector<uint8_t>> CopyRegion(DeskRect area) {
    (void)area;
    return std::nullopt;
  }
  // Pointer-shape handlers by owner (UI thread); shapes arrive on the session's thread.
  virtual void AddPointerShapeHandler(const void* owner, std::function<void(const DeskPointerShape&)> handler) {
    (void)owner, (void)handler;
  }
  virtual void RemovePointerShapeHandler(const void* owner) { (void)owner; }
  virtual std::optional<DeskPointerShape> CurrentPointerShape() { return std::nullopt; }

  // The macros of the view's host (UI thread): their names in order, whether one plays, and
  // playing the first of a name (false when there is none).
  virtual bool HasMacroRunner() { return false; }
  virtual std::vector<std::string> MacroNames() { return {}; }
  virtual bool MacroPlaying() { return false; }
  virtual void StopMacro() {}
  virtual bool PlayMacro(const std::string& name) {
    (void)name;
    return false;
  }
};

// A hardware-encoded stream of one screen rectangle that a device receives on a TLS
// connection of its own (identified by the token).
class ScreenStream {
 public:
  virtual ~ScreenStream() = default;
  virtual uint16_t Port() = 0;
  virtual std::string Token() = 0;
  virtual int Width() = 0;
  virtual int Height() = 0;
  virtual bool Hardware() = 0;
  // Bytes sent to the device so far.
  virtual uint64_t BytesSent() = 0;
  // Kilobits per second; the stream clamps it to 1000..80 000.
  virtual void SetBitrate(int kbps) = 0;
  virtual void KeyFrame() = 0;
  virtual void Stop() = 0;
};

}  // namespace Pylonar::Companion
