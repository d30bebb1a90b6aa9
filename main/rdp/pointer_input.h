// Pointer input of an RDP surface as plain arithmetic: where the desktop picture sits in the
// control (shrunk to fit, centred, never enlarged beyond one device pixel per desktop pixel),
// control points to desktop pixels, button and wheel flags of RDP pointer events, and the
// server's pointer shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace Pylonar::Rdp {

namespace PointerFlags {
constexpr int32_t Move = 0x0800;
constexpr int32_t Left = 0x1000;
constexpr int32_t Right = 0x2000;
constexpr int32_t Middle = 0x4000;
constexpr int32_t Down = 0x8000;
constexpr int32_t Wheel = 0x0200;
constexpr int32_t HWheel = 0x0400;
constexpr int32_t WheelNegative = 0x0100;
// Extended events.
constexpr int32_t X1 = 0x0001;
constexpr int32_t X2 = 0x0002;
}  // namespace PointerFlags

struct Placement {
  double Scale = 1.0;
  double OffsetX = 0;
  double OffsetY = 0;
};

enum class MouseButton { Left, Middle, Right, X1, X2, Other };

struct ButtonEvent {
  int32_t Flags = 0;
  bool Extended = false;
};

class PointerMath {
 public:
  // Placement of a w x h desktop in a control of W x H device-independent units at render
  // scaling r.
  static Placement Fit(double controlW, double controlH, double renderScaling, int32_t w, int32_t h);
  // A control point as a desktop pixel of a w x h desktop.
  static void ToRemote(double px, double py, double controlW, double controlH, double renderScaling, int32_t w,
                       int32_t h, int32_t& x, int32_t& y);
  // Truncation toward zero with NaN as 0 and saturation to 32 bits.
  static int32_t Truncate(double v);
  // The flags of a button going down or up; none for a button RDP does not know.
  static std::optional<ButtonEvent> Button(MouseButton button, bool down);
  // The flags of one wheel event for a delta in UI units (1.0 = one notch = 120 RDP units);
  // none for a delta of exactly 0.
  static std::optional<int32_t> Wheel(double delta, int32_t baseFlag);
};

// One pointer shape of the server, copied out of the library's call.
struct PointerShape {
  // BGRA rows without gaps, not premultiplied; none = the server hides the pointer; empty =
  // the system's default pointer.
  std::optional<std::vector<uint8_t>> Pixels;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t HotX = 0;
  int32_t HotY = 0;
  bool operator==(const PointerShape&) const = default;

  static PointerShape FromLibrary(const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
  bool Hidden() const { return !Pixels; }
  bool IsDefault() const { return Pixels && (Pixels->empty() || Width <= 0 || Height <= 0); }
  // The hot spot limited to the picture.
  int32_t ClampedHotX() const;
  int32_t ClampedHotY() const;
};

}  // namespace Pylonar::Rdp
