// What the device requests use of their neighbours: the local input queue, the pen, and the
// main window's session views (an RDP or SSH view, or another). Only the interfaces are
// declared here; each comes with its own work and the application hands them in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Pylonar::Companion {

class LocalInput {
 public:
  virtual ~LocalInput() = default;
  // Virtual-key codes; 0x100 in a code forces the extended-key flag.
  virtual void Chord(int vk, bool ctrl, bool alt, bool shift, bool win) = 0;
  virtual void SendKey(int vk, bool down) = 0;
  virtual void Type(const std::string& text) = 0;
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
  // RDP views.
  virtual void SendCombo(int vk, bool ctrl, bool alt, bool shift, bool win) = 0;
  virtual void SendKey(int vk, bool down) = 0;
  virtual void TypeText(const std::string& text) = 0;
  virtual void RunProgram(const std::string& text) = 0;
  virtual void NextDesktop() = 0;
  virtual void PreviousDesktop() = 0;
  virtual void SendTabCombo() = 0;
  virtual void SendCtrlAltDel() = 0;
  virtual void Pointer(uint32_t flags, int x, int y) = 0;
  // SSH views.
  virtual void SendText(const std::string& text) = 0;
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
