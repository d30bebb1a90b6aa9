/*
 * Paints small pixel scenes cell by cell on a canvas of packed ARGB values. Disc and Stamp pass
 * each cell to Blend, which drops positions off the canvas and lets Mix compute the new colour.
 * Gradient writes its rows directly and therefore limits its own loops to the canvas. No state is
 * kept between calls, so the same arguments on the same canvas give the same picture.
 */
#include "main/designs/art/bug_pixel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "main/base/whole_numbers.h"

namespace Pylonar::Designs::BugPixel {

// Short texts are not widened: "#1A2" gives 0xFF0001A2. With eight digits the first two are
// overwritten by the opaque alpha.
uint32_t ParseColor(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Checked after the '#'s are gone, so "#" alone throws. The limit of eight digits keeps the
  // shifts below within 32 bits.
  if (text.empty() || text.size() > 8) throw std::invalid_argument("not a colour: " + std::string(text));
  uint32_t v = 0;
  for (char ch : text) {
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (d < 0) throw std::invalid_argument("not a colour: " + std::string(text));
    v = v << 4 | uint32_t(d);
  }
  return v | 0xFF000000u;
}

std::vector<uint32_t> ParseColors(const std::vector<std::string_view>& texts) {
  std::vector<uint32_t> out;
  out.reserve(texts.size());
  for (auto t : texts) out.push_back(ParseColor(t));
  return out;
}

int32_t Round(double x) { return Base::RoundHalfUpInt32(x); }

float Hash01(int32_t n) {
  // Subtracting the floor rather than truncating keeps the fraction at 0 or above for negative
  // products as well.
  const double v = std::sin(double(n) * 127.1 + 311.7) * 43758.5453;
  float f = float(v - std::floor(v));
  // Narrowing a value just below 1 may round it up to 1.
  return f >= 1.0f ? std::nextafter(1.0f, 0.0f) : f;
}

int ClampInt(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

float ClampFloat(float value, float low, float high) { return value < low ? low : value > high ? high : value; }

// An unchanged a may be transparent, but any real mix comes out opaque. Halfway from channel 0 to
// 255 is 127.5, which rounds to 128.
uint32_t Mix(uint32_t a, uint32_t b, float t) {
  if (t >= 1) return b | 0xFF000000u;
  if (t <= 0) return a;
  auto channel = [&](int shift) {
    const float ca = float((a >> shift) & 0xFFu), cb = float((b >> shift) & 0xFFu);
    return uint32_t(ClampInt(Round(ca * (1 - t) + cb * t), 0, 255)) << shift;
  };
  return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

void Blend(Px& canvas, int x, int y, uint32_t colour, float alpha) {
  if (x < 0 || y < 0 || x >= canvas.Width || y >= canvas.Height) return;
  uint32_t& cell = canvas.Cells[size_t(y) * size_t(canvas.Width) + size_t(x)];
  cell = Mix(cell, colour, alpha);
}

void Disc(Px& canvas, float cx, float cy, float radius, uint32_t colour, float alpha) {
  const float r = radius;
  const int y0 = Base::SaturatingInt32(std::floor(cy - r - 1)), y1 = Base::SaturatingInt32(std::ceil(cy + r + 1));
  const int x0 = Base::SaturatingInt32(std::floor(cx - r - 1)), x1 = Base::SaturatingInt32(std::ceil(cx + r + 1));
  // Only cells on the canvas can change; the rest of the square is skipped.
  for (int y = std::max(y0, 0); y <= std::min(y1, canvas.Height - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, canvas.Width - 1); ++x) {
      const float dx = float(x) - cx, dy = float(y) - cy;
      // The extra 0.3 rounds out small discs: radius 1 on a cell's centre takes its four
      // neighbours (1 ≤ 1.3) but not the diagonals (2 > 1.3).
      if (dx * dx + dy * dy <= r * r + 0.3f) Blend(canvas, x, y, colour, alpha);
    }
}

void Gradient(Px& canvas, int top, int bottom, const std::vector<uint32_t>& colours) {
  const int n = int(colours.size());
  if (n < 2) return;
  for (int y = std::max(top, 0); y <= std::min(bottom, canvas.Height - 1); ++y) {
    // Measured from the unclipped top, so a band that starts above the canvas keeps its colours in
    // place. The max avoids dividing by zero for a single row.
    const float f = float(y - top) / float(std::max(bottom - top, 1)) * float(n - 1);
    // On the last row f reaches n - 1. Holding i at n - 2 keeps i + 1 a valid index, and frac
    // becomes 1, which selects the last colour.
    const int i = std::min(int(f), n - 2);
    const float frac = f - float(i);
    uint32_t* row = canvas.Cells.data() + size_t(y) * size_t(canvas.Width);
    for (int x = 0; x < canvas.Width; ++x) {
      // The threshold runs from 0.39 to about 0.596, so cells mix only near the middle between two
      // colours and the rest of each band is plain.
      const float threshold = (float(Bayer[(y % 4) * 4 + (x % 4)]) * 0.0625f - 0.5f) * 0.22f + 0.5f;
      row[x] = frac > threshold ? colours[size_t(i + 1)] : colours[size_t(i)];
    }
  }
}

void Stamp(Px& canvas, const std::vector<std::string_view>& rows, const std::map<char, uint32_t>& colours, int x,
           int y, float alpha) {
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      auto it = colours.find(rows[r][c]);
      // Characters without a colour leave the cell below as it was, which makes them the sprite's
      // transparent parts.
      if (it != colours.end()) Blend(canvas, x + int(c), y + int(r), it->second, alpha);
    }
}

}  // namespace Pylonar::Designs::BugPixel
