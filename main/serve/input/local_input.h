// Real keyboard and mouse input on this PC for what viewers and devices send: keys with the
// Win+L gate, chords, typed text, absolute and relative pointer moves, buttons and the wheel.
// Each call builds its events as one list of input records and hands the whole list to one
// sink call, so the events of one request are never interleaved with another's. The real sinks
// replay records on the session's X display through XTest, or on a Wayland compositor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/serve/neighbours/desk_neighbours.h"

namespace Pylonar::Media {
class SoundPlayback;
}

namespace Pylonar::Companion {

// One input record as the remote side's input model has it.
struct InputRecord {
  enum Type : uint32_t { Mouse = 0, Keyboard = 1 };
  uint32_t type = Keyboard;
  // Keyboard.
  uint16_t vk = 0;
  uint16_t scan = 0;  // the UTF-16 unit for a Unicode record
  // Mouse.
  int32_t dx = 0, dy = 0;
  uint32_t mouseData = 0;
  uint32_t flags = 0;
  uint32_t extraInfo = 0;
  bool operator==(const InputRecord&) const = default;
};

namespace InputFlags {
// Position: the virtual key names a key by where it sits (the key a US keyboard has there), as
// a viewer's keys do; the sink presses the key there, which types what the PC's layout has on it.
inline constexpr uint32_t ExtendedKey = 0x1, KeyUp = 0x2, Unicode = 0x4, Position = 0x8;
inline constexpr uint32_t Move = 0x1, LeftDown = 0x2, LeftUp = 0x4, RightDown = 0x8, RightUp = 0x10,
                          MiddleDown = 0x20, MiddleUp = 0x40, XDown = 0x80, XUp = 0x100, Wheel = 0x800,
                          HWheel = 0x1000, VirtualDesk = 0x4000, AbsoluteMove = 0x8000;
}  // namespace InputFlags

// The virtual screen: the bounding box of every monitor.
struct VirtualScreen {
  int32_t left = 0, top = 0, width = 1, height = 1;
};

struct TouchRecord;
class DeviceBackEnd;

// Where records go; one call per request.
class InputSink {
 public:
  virtual ~InputSink() = default;
  // Returns the number of records inserted, 0 on failure.
  virtual int Send(const std::vector<InputRecord>& records) = 0;
  virtual VirtualScreen Screen() = 0;
  // The keyboard layout of the foreground (a language id: 0x0412 Korean), 0 when unknown.
  virtual uint32_t ForegroundLayout() { return 0; }
  // The characters that could not be typed since the last call (no key of the layout, nor a
  // way to make them with it), each once.
  virtual std::u32string TakeUntyped() { return {}; }
  // The foreground window's process id, 0 when none.
  virtual int ForegroundPid() { return 0; }
  // A touch screen of the sink's own (a compositor's remote desktop), and a frame of its
  // contacts in Screen() pixels; without one, touches go to a device of this PC.
  virtual bool HasTouch() { return false; }
  virtual bool Touch(const std::vector<TouchRecord>& /*frame*/) { return false; }
};

// `devices`, with touches going to the sink where it has a touch screen of its own.
std::shared_ptr<DeviceBackEnd> WithSinkTouch(std::shared_ptr<InputSink> sink, std::shared_ptr<DeviceBackEnd> devices);

// The session's X display through XTest ($DISPLAY when `display` is empty).
std::shared_ptr<InputSink> MakeXTestSink(std::string display = {});
// The desktop portal's remote desktop (GNOME, KDE), its restore token kept in the portals'
// token store; started at the first request.
std::shared_ptr<InputSink> MakePortalSink();
// GNOME's compositor's own remote desktop (it asks no one); started at the first request.
std::shared_ptr<InputSink> MakeCompositorSink();
// Whether this is a Wayland session whose compositor offers its own screen cast (GNOME), and
// whether the person allowed this PC to be served through it without asking (kept for the
// capture and the input alike; false when it could not be saved).
bool CompositorServicesOffered();
bool CompositorUnattended();
bool SetCompositorUnattended(bool on);
// The sink of this session: in a Wayland session the compositor's virtual devices where it
// offers them, else GNOME's own remote desktop where the person allowed access without asking,
// else the portal's remote desktop where the bus has it, else XTest (which in a Wayland session
// reaches XWayland's windows only).
std::shared_ptr<InputSink> MakeSessionSink();
// The foreground window's process in this session, 0 when none: the compositor's focus where
// it tells (sway), else the X display's active window (in a Wayland session XWayland's: X11
// programs, as most games are).
int SessionForegroundPid();

class XLocalInput final : public LocalInput {
 public:
  // The marker written into every record this class builds.
  static constexpr uint32_t Marker = 0x504C4E52;
  // Button and action words.
  static constexpr const char* Left = "left";
  static constexpr const char* Right = "right";
  static constexpr const char* Middle = "middle";
  static constexpr const char* Extra1 = "x1";
  static constexpr const char* Extra2 = "x2";
  static constexpr const char* Press = "down";
  static constexpr const char* Release = "up";
  static constexpr const char* WheelKind = "wheel";

  struct Neighbours {
    std::shared_ptr<InputSink> sink;
    // Locks the session (the login manager's lock); true on success.
    std::function<bool()> lock;
    // Opens a program, document or address (argument vector, no shell).
    std::function<void(const std::string&)> open;
    // Whether the session's desktop takes our input now (false while locked).
    std::function<bool()> desktopOpen;
    // The name of a running process, empty when it cannot be read.
    std::function<std::string(int pid)> processName;
    // The user id a process runs as: -1 when the process is gone, -2 when it is there but
    // cannot be read.
    std::function<int64_t(int pid)> processUid;
    // Runs after input went to the desktop (on the sending thread).
    std::function<void()> sent;
    // Plays a device's sound clips; none: no clip is played.
    std::shared_ptr<Media::SoundPlayback> sound;
  };
  explicit XLocalInput(Neighbours parts);
  // The real parts: XTest on $DISPLAY, the lock and desktop state through logind, xdg-open.
  static std::shared_ptr<XLocalInput> ForSession(std::function<void()> sent = {});

  // Record builders.
  static bool IsExtendedKey(int code);
  static InputRecord KeyInput(int code, bool up, bool extended);
  static InputRecord UnicodeInput(uint16_t unit, bool up);

  int SendAll(const std::vector<InputRecord>& records);

  void Chord(int vk, bool ctrl, bool alt, bool shift, bool win) override;
  void SendKey(int vk, bool down) override;
  void SendLetterKey(int vk, bool down) override;
  void Type(const std::string& text) override;
  std::u32string TakeUntyped() override { return p_.sink ? p_.sink->TakeUntyped() : std::u32string(); }
  void Open(const std::string& target) override;
  void Mouse(const std::string& kind, const std::string& button, int x, int y, int notches) override;
  void MouseRaw(int dx, int dy) override;
  void Button(const std::string& button, bool down) override;
  void Wheel(int notches, bool horizontal) override;
  void LockWorkStation() override;
  std::string ForegroundName() override;
  int ImeKey(int code) override;
  bool CanOpenInputDesktop() override;
  bool ForegroundElevated() override;
  // A device's sound clip, through the sound playback (the same clip again stops it); false
  // when there is nothing to play or nothing to play it.
  bool PlaySound(const std::vector<uint8_t>& file) override;

  // The last result of a sending call (records inserted).
  int LastResult() const { return last_; }

 private:
  bool TrackWinKeys(int code, bool down);
  void LockFromWinL();

  Neighbours p_;
  std::mutex winLock_;
  int winBits_ = 0;  // bit 0 left, bit 1 right Windows key held
  std::atomic<int> last_{0};
};

}  // namespace Pylonar::Companion
