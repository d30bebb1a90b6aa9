// Synthetic touch screens, pens and gamepads of this PC: what the touch, pen and gamepad
// state machines emit, and the back end that makes them real devices (uinput through
// libevdev). Pointer records keep the flag words of the remote side's pointer model, so a
// recording back end shows exactly what the state machines decided.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Companion {

namespace PointerFlags {
inline constexpr uint32_t New = 0x1, InRange = 0x2, InContact = 0x4, Primary = 0x2000, Confidence = 0x4000,
                          Down = 0x10000, Update = 0x20000, Up = 0x40000;
inline constexpr uint32_t PenBarrel = 1, PenInverted = 2, PenEraser = 4;
}  // namespace PointerFlags

struct TouchRecord {
  int32_t slot = 0;  // 0..9
  int32_t x = 0, y = 0;
  uint32_t flags = 0;
  // Contact area (left, top, right, bottom).
  int32_t l = 0, t = 0, r = 0, b = 0;
  bool operator==(const TouchRecord&) const = default;
};

struct PenRecord {
  int32_t x = 0, y = 0;
  uint32_t flags = 0;
  uint32_t penFlags = 0;
  uint32_t pressure = 0;  // 0..1024
  int32_t tiltX = 0, tiltY = 0;
  bool operator==(const PenRecord&) const = default;
};

// One gamepad report in the XInput layout.
struct PadReport {
  uint16_t buttons = 0;
  uint8_t leftTrigger = 0, rightTrigger = 0;
  int16_t lx = 0, ly = 0, rx = 0, ry = 0;
  bool operator==(const PadReport&) const = default;
};

// The DualShock 4 form of a report.
struct Ds4Report {
  enum Dpad : uint8_t { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest, None };
  uint16_t buttons = 0;  // Ds4Button bits
  bool ps = false;
  Dpad dpad = None;
  uint8_t leftTrigger = 0, rightTrigger = 0;
  uint8_t lx = 128, ly = 128, rx = 128, ry = 128;
  bool operator==(const Ds4Report&) const = default;
};

namespace Ds4Button {
inline constexpr uint16_t Square = 1 << 0, Cross = 1 << 1, Circle = 1 << 2, Triangle = 1 << 3, ShoulderLeft = 1 << 4,
                          ShoulderRight = 1 << 5, TriggerLeft = 1 << 6, TriggerRight = 1 << 7, Share = 1 << 8,
                          Options = 1 << 9, ThumbLeft = 1 << 10, ThumbRight = 1 << 11;
}

// A virtual gamepad on the bus; feedback (rumble) arrives through the callback given at
// creation, on the device's own thread.
class PadTarget {
 public:
  virtual ~PadTarget() = default;
  virtual bool IsDs4() const = 0;
  // Throws on a failed submission.
  virtual void Submit(const PadReport& xbox) = 0;
  virtual void Submit(const Ds4Report& ds4) = 0;
};

using RumbleFn = std::function<void(uint8_t large, uint8_t small)>;

class DeviceBackEnd {
 public:
  virtual ~DeviceBackEnd() = default;
  // Touch screen covering the virtual screen.
  virtual bool CreateTouch(int contacts) = 0;
  virtual bool InjectTouch(const std::vector<TouchRecord>& frame) = 0;
  virtual void DestroyTouch() = 0;
  virtual bool CreatePen() = 0;
  virtual bool InjectPen(const PenRecord& record) = 0;
  virtual void DestroyPen() = 0;
  // Gamepads; throws with the reason when the bus refuses.
  virtual std::unique_ptr<PadTarget> CreatePad(bool ds4, RumbleFn rumble) = 0;
  // None when gamepads can be made, else why not.
  virtual std::optional<std::string> PadProblem() = 0;
  // The last error of a failed call.
  virtual std::string LastError() { return {}; }
};

// uinput through libevdev; `width` x `height` is the virtual screen the touch and pen
// coordinates cover.
std::shared_ptr<DeviceBackEnd> MakeUinputBackEnd(std::function<std::pair<int, int>()> screenSize);
// Where the uinput node is, and whether this process may write it (why not, else empty).
std::string UinputProblem();

}  // namespace Pylonar::Companion
