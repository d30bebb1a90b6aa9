// Small routines of the pixel scenes (the bug meadow, the fish lake, the pixel designs) over the
// pixel canvas: colour texts, a repeatable hash, rounding and clamping, colour mixing, and
// blending of single cells, discs, dithered colour bands and letter-map sprites. Every write
// but the band's goes through Blend, so nothing lands outside the canvas.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "main/designs/art/pixel_canvas.h"

namespace Pylonar::Designs::BugPixel {

// The 4 × 4 ordered-dither matrix, row by row.
inline constexpr int Bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Leading '#'s dropped, the rest read as up to eight hexadecimal digits, made opaque. Throws
// std::invalid_argument for a text that is not that (the texts are the program's own).
uint32_t ParseColor(std::string_view text);
std::vector<uint32_t> ParseColors(const std::vector<std::string_view>& texts);
// floor(x + 0.5), saturated to int32; NaN gives 0.
int32_t Round(double x);
// A value in [0, 1) that depends only on n.
float Hash01(int32_t n);
int ClampInt(int value, int low, int high);
float ClampFloat(float value, float low, float high);
// b made opaque when t ≥ 1, a unchanged when t ≤ 0, else the opaque mix of their colours.
uint32_t Mix(uint32_t a, uint32_t b, float t);
void Blend(Px& canvas, int x, int y, uint32_t colour, float alpha);
void Disc(Px& canvas, float cx, float cy, float radius, uint32_t colour, float alpha);
// Rows top..bottom (inside the canvas) in bands of the colours with an ordered-dither seam
// between each two; fewer than two colours paint nothing.
void Gradient(Px& canvas, int top, int bottom, const std::vector<uint32_t>& colours);
// Each character of each row with a colour in the map blended at (x + column, y + row).
void Stamp(Px& canvas, const std::vector<std::string_view>& rows, const std::map<char, uint32_t>& colours, int x,
           int y, float alpha);

}  // namespace Pylonar::Designs::BugPixel
