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

// The benchmarks' changing screen: eight pictures shown in turn, each of bright and dark bands
// across it (16, 12, 20 or 10 bands, each count once as it is and once with bright and dark
// swapped), every one unlike the seven others, so that a compositor frame that takes several
// swaps at once (fewer than eight) still shows a changed picture, as a moving picture would.
constexpr int StripeCycle = 8;
inline int StripeBands(int picture) {
  constexpr int counts[4] = {16, 12, 20, 10};
  return counts[(picture / 2) % 4];
}
// Whether band `band` of picture `picture` is bright.
inline bool StripeBandBright(int band, int picture) { return (band % 2 == 0) == (picture % 2 == 1); }
inline uint32_t StripePixel(int y, int h, int picture) {
  return StripeBandBright(y * StripeBands(picture) / (h > 0 ? h : 1), picture) ? 0xFFF0F0F0u : 0xFF101010u;
}

}  // namespace Pylonar::Tests
