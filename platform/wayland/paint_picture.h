// The picture the tests' Wayland client paints (XRGB, as a 32-bit word per pixel): four
// coloured quarters with gradients, so a shift or a scale shows.
#pragma once

#include <cstdint>

namespace Pylonar::Tests {

inline uint32_t PaintPixel(int x, int y, int w, int h) {
  const uint32_t r = static_cast<uint32_t>(x * 255 / (w > 1 ? w - 1 : 1));
  const uint32_t g = static_cast<uint32_t>(y * 255 / (h > 1 ? h - 1 : 1));
  const uint32_t b = (x < w / 2) == (y < h / 2) ? 200u : 40u;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

}  // namespace Pylonar::Tests
