/*
 * Fit yields the scale and offsets that ToRemote inverts to turn a control point into a desktop
 * pixel. Button and Wheel build flag words, and PointerShape owns a copy of the server's picture.
 */
#include "main/rdp/pointer_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Pylonar::Rdp {

Placement PointerMath::Fit(double W, double H, double r, int32_t w, int32_t h) {
  Placement p;
  if (w > 0 && h > 0 && W > 0 && H > 0) {
    // W * r is the width in device pixels. For 960 x 600 at r = 2 and a 2560 x 1440 desktop, a is
    // 0.75 and b 0.83, so the scale is 0.75 and the offsets are 0 and 30.
    double a = W * r / w;
    double b = H * r / h;
    double s = (std::isnan(a) || a < b) ? a : b;
    if (!(s <= 1.0)) s = 1.0;  // never enlarged; a NaN scale is none
    p.Scale = s;
    p.OffsetX = (W - w * s / r) * 0.5;
    p.OffsetY = (H - h * s / r) * 0.5;
  }
  return p;
}

int32_t PointerMath::Truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

void PointerMath::ToRemote(double px, double py, double W, double H, double r, int32_t w, int32_t h, int32_t& x,
                           int32_t& y) {
  Placement p = Fit(W, H, r, w, h);
  x = Truncate((px - p.OffsetX) * r / p.Scale);
  y = Truncate((py - p.OffsetY) * r / p.Scale);
  // Points in the margins land on the nearest edge pixel; an empty desktop gives 0.
  x = std::clamp(x, 0, std::max(w - 1, 0));
  y = std::clamp(y, 0, std::max(h - 1, 0));
}

std::optional<ButtonEvent> PointerMath::Button(MouseButton button, bool down) {
  int32_t d = down ? PointerFlags::Down : 0;
  switch (button) {
    case MouseButton::Left: return ButtonEvent{PointerFlags::Left | d, false};
    case MouseButton::Middle: return ButtonEvent{PointerFlags::Middle | d, false};
    case MouseButton::Right: return ButtonEvent{PointerFlags::Right | d, false};
    case MouseButton::X1: return ButtonEvent{PointerFlags::X1 | d, true};
    case MouseButton::X2: return ButtonEvent{PointerFlags::X2 | d, true};
    case MouseButton::Other: break;
  }
  return std::nullopt;
}

std::optional<int32_t> PointerMath::Wheel(double delta, int32_t baseFlag) {
  if (delta == 0 || std::isnan(delta)) return std::nullopt;
  double units = std::nearbyint(std::fabs(delta) * 120.0);  // ties to even in the default mode
  // At least 1, so a tiny movement is not lost, and at most 255 to fit the low eight bits.
  int32_t n = units >= 255 ? 255 : std::max(1, static_cast<int32_t>(units));
  if (delta > 0) return baseFlag | n;
  // Downward turns carry the count as an eight-bit two's complement: one notch is 256 - 120 = 136.
  return baseFlag | PointerFlags::WheelNegative | ((256 - n) & 0xFF);
}

PointerShape PointerShape::FromLibrary(const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                       int32_t hotY) {
  PointerShape s;
  s.Width = width;
  s.Height = height;
  s.HotX = hotX;
  s.HotY = hotY;
  if (!pixels) return s;
  // Set before the size check, so pixels with no area mean the default pointer and not a hidden
  // one.
  s.Pixels.emplace();
  if (width > 0 && height > 0) {
    size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    s.Pixels->assign(pixels, pixels + n);
  }
  return s;
}

int32_t PointerShape::ClampedHotX() const { return std::clamp(HotX, 0, std::max(Width - 1, 0)); }
int32_t PointerShape::ClampedHotY() const { return std::clamp(HotY, 0, std::max(Height - 1, 0)); }

}  // namespace Pylonar::Rdp
