/*
 * Turns colour strings and letter maps into palettes and sprites, and blends shapes, lines and
 * sprites into a Px cell by cell. The palettes and sprites are built on first request and then
 * kept in function statics, so callers share one read-only copy. The shapes and both sprite
 * routines work out which cells they cover and pass them to Plot; only the gradient goes to
 * BugPixel directly. Nothing is remembered between drawing calls except the canvas itself, so what
 * is painted later lies over what was painted before.
 */
#include "main/play/fish/art/fish_pixel.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "main/base/whole_numbers.h"
#include "main/designs/art/bug_pixel.h"

namespace Pylonar::Play::Fish::FishPixel {

namespace BP = Designs::BugPixel;

namespace {

uint32_t C(const char* text) { return BP::ParseColor(text); }
std::vector<uint32_t> Cs(std::initializer_list<const char*> texts) {
  std::vector<uint32_t> out;
  for (const char* t : texts) out.push_back(C(t));
  return out;
}

std::vector<Pal> MakePalettes() {
  // Sized before the references below are taken: growing the vector afterwards could move its
  // elements and leave dawn, day, dusk and night dangling. The index is the phase number Palette
  // looks up.
  std::vector<Pal> p(4);
  Pal& dawn = p[0];
  dawn.Sky = Cs({"#3B3F6E", "#5E4F86", "#8E5E8E", "#C56F7E", "#E8906E", "#F4B27A", "#FAD49A"});
  dawn.Reflex = Cs({"#FAD49A", "#F4B27A"});
  dawn.Water = Cs({"#7A6E96", "#5E628A", "#4A5680", "#3A4A72", "#2E3E64", "#243456"});
  dawn.Pier = Cs({"#9A7456", "#6E4E3A", "#4A3428"});
  dawn.Sun = C("#FFD27A");
  dawn.SunCore = C("#FFF0C8");
  dawn.SunRadius = 6;
  dawn.FarHill = C("#6A5A7E");
  dawn.NearShore = C("#3E4A4E");
  dawn.Tree = C("#2E3E3A");
  dawn.TreeLight = C("#5E6A4E");
  dawn.Cloud = C("#F2B8A8");
  dawn.CloudShadow = C("#C88A8E");
  dawn.Stars = 5;
  dawn.Underwater = C("#2A2E4E");
  dawn.Line = C("#F0E6D8");
  dawn.SunX = 0.22f;
  dawn.SunLift = 0;
  dawn.Light = 0.9f;
  dawn.Streaks = true;

  Pal& day = p[1];
  day.Sky = Cs({"#3E8EDE", "#58A2E6", "#74B6EC", "#92C8F0", "#B0D8F4", "#CDE8F8"});
  day.Reflex = Cs({"#FFFFFF", "#E6F4FF"});
  day.Water = Cs({"#5AA8D8", "#4696CC", "#3684BE", "#2A72AE", "#20629C", "#18528A"});
  day.Pier = Cs({"#B88A5E", "#8A6240", "#5E4230"});
  day.Sun = C("#FFF2A8");
  day.SunCore = C("#FFFFFF");
  day.SunRadius = 6;
  day.FarHill = C("#6E9E7A");
  day.NearShore = C("#4E8A4A");
  day.Tree = C("#2E6A3A");
  day.TreeLight = C("#5E9E4E");
  day.Cloud = C("#FFFFFF");
  day.CloudShadow = C("#D6E6F2");
  day.Stars = 0;
  day.Underwater = C("#1E4E7A");
  day.Line = C("#FFFFFF");
  day.SunX = 0.4f;
  // Lifts the sun by a share of the horizon row: with the horizon at row 15 its centre is at 15 ×
  // (1 - 0.78) = 3.3. Dawn and dusk use 0, which puts it on the horizon.
  day.SunLift = -0.78f;
  day.Light = 1.0f;
  day.Birds = true;

  Pal& dusk = p[2];
  dusk.Sky = Cs({"#2A2E5E", "#4A3A72", "#74427E", "#A24E7A", "#CE5E6A", "#E8785A", "#F49A5A", "#F8BE6E"});
  dusk.Reflex = Cs({"#F8BE6E", "#E8785A"});
  dusk.Water = Cs({"#8A5A6E", "#6E4E6A", "#56446A", "#443A62", "#363258", "#2A2A4E"});
  dusk.Pier = Cs({"#8A5E46", "#5E4032", "#3E2C24"});
  dusk.Sun = C("#FF9A4E");
  dusk.SunCore = C("#FFD08A");
  dusk.SunRadius = 9;
  dusk.FarHill = C("#5A3E5E");
  dusk.NearShore = C("#36303E");
  dusk.Tree = C("#262432");
  dusk.TreeLight = C("#5E3E46");
  dusk.Cloud = C("#E88A7A");
  dusk.CloudShadow = C("#A25A6E");
  dusk.Stars = 10;
  dusk.Underwater = C("#22203E");
  dusk.Line = C("#F8E0C8");
  dusk.SunX = 0.66f;
  dusk.SunLift = 0;
  dusk.Light = 0.82f;
  dusk.Birds = true;

  Pal& night = p[3];
  night.Sky = Cs({"#060A1E", "#0A1028", "#101834", "#16203E", "#1E2A4A", "#283656"});
  night.Reflex = Cs({"#C8D4F0", "#8A9AC8"});
  night.Water = Cs({"#1E2A4A", "#18223E", "#121C36", "#0E162E", "#0A1226", "#080E1E"});
  night.Pier = Cs({"#4E4036", "#362C26", "#241E1A"});
  night.Sun = C("#F4F0D8");
  night.SunCore = C("#FFFFFF");
  night.SunRadius = 6;
  night.FarHill = C("#1A2238");
  night.NearShore = C("#121A26");
  night.Tree = C("#0C121C");
  night.TreeLight = C("#26324A");
  night.Cloud = C("#3A4462");
  night.CloudShadow = C("#262E48");
  night.Stars = 60;
  night.Underwater = C("#04081A");
  night.Line = C("#C8D0E0");
  night.SunX = 0.44f;
  night.SunLift = -0.74f;
  night.Light = 0.55f;
  night.Moon = night.Lantern = night.Fireflies = true;
  return p;
}

// The map is 12 × 15 letters; with the one-cell outline DrawSprite adds on each side it takes 14 ×
// 17 cells.
Spr MakeAngler() {
  return Spr{{
                 "....HHHH....",
                 "...HHHHHH...",
                 ".hhhhhhhhhh.",
                 "....SSSs....",
                 "....SEss....",
                 ".....ss.....",
                 "...RRRRRR...",
                 "..RRRrRRRRs.",
                 "..RRRrRRR.ss",
                 "..RRRRRRR...",
                 "...JJJJJJ...",
                 "...JJjJJJ...",
                 "...JJ..JJPP.",
                 "...PP..BBpp.",
                 "..BBB..BB...",
             },
             {{'H', C("#D8A23A")}, {'h', C("#A8782A")}, {'b', C("#6A4A2A")}, {'S', C("#F0C8A0")},
              {'s', C("#D0A07E")}, {'E', C("#2A2230")}, {'R', C("#C84A3A")}, {'r', C("#962E26")},
              {'J', C("#3A5A8A")}, {'j', C("#2A426A")}, {'P', C("#4A4E5A")}, {'p', C("#34383E")},
              {'B', C("#3A2A22")}}};
}

Spr MakeBaitBox() {
  return Spr{{
                 ".tttttt.",
                 "tGGGGGGt",
                 "tGggggGt",
                 "tGGGGGGt",
                 "tggggggt",
                 ".tttttt.",
             },
             {{'t', C("#3E3428")}, {'G', C("#5E8A4A")}, {'g', C("#3E6A36")}}};
}

Spr MakeLantern() {
  return Spr{{
                 ".kk.",
                 "kLLk",
                 "kYYk",
                 ".kk.",
             },
             {{'k', C("#2A2A2E")}, {'L', C("#FFE6A0")}, {'Y', C("#FFC04A")}}};
}

// Each cell once per call, whatever its coordinates.
class Once {
 public:
  // The insert succeeds only for a new pair, so a repeated cell answers false. Blending a cell
  // twice at an amount below 1 would leave it stronger than its neighbours.
  bool First(int x, int y) { return seen_.insert({x, y}).second; }

 private:
  std::set<std::pair<int, int>> seen_;
};

// Rounds down before converting, so -0.5 becomes -1 and not 0. Blit needs this: a sample just left
// of the sprite must not be read as column 0.
int Floor(double v) { return Base::SaturatingInt32(std::floor(v)); }
int Ceil(double v) { return Base::SaturatingInt32(std::ceil(v)); }

}  // namespace

const Pal& Palette(int phase) {
  static const std::vector<Pal> palettes = MakePalettes();
  // An out-of-range phase takes the nearest one: -1 gives dawn and 7 gives night.
  return palettes[static_cast<size_t>(std::clamp(phase, 0, 3))];
}
const Spr& Angler() {
  static const Spr s = MakeAngler();
  return s;
}
const Spr& BaitBox() {
  static const Spr s = MakeBaitBox();
  return s;
}
const Spr& Lantern() {
  static const Spr s = MakeLantern();
  return s;
}
uint32_t Outline() {
  static const uint32_t c = C("#1E1A22");
  return c;
}

// The colour's own alpha is ignored and the result is opaque. A channel of 200 becomes 110 at
// factor 0.55, and 255 at factor 1.5, where 300 is clamped.
uint32_t Shade(uint32_t colour, float factor) {
  auto channel = [&](int shift) {
    const float v = static_cast<float>((colour >> shift) & 0xFFu) * factor;
    return static_cast<uint32_t>(BP::ClampInt(BP::Round(v), 0, 255)) << shift;
  };
  return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

// Ring, Polyline and DrawSprite pass coordinates that may lie outside the canvas and rely on the
// blend to skip them.
void Plot(Px& c, int x, int y, uint32_t colour, float amount) { BP::Blend(c, x, y, colour, amount); }

void FillRect(Px& c, int x0, int y0, int x1, int y1, uint32_t colour, float amount) {
  // Clipping the ends first keeps the loop as short as the canvas, however far the rectangle
  // reaches past it.
  for (int y = std::max(y0, 0); y <= std::min(y1, c.Height - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, c.Width - 1); ++x) Plot(c, x, y, colour, amount);
}

void Disc(Px& c, float cx, float cy, float r, uint32_t colour, float amount, int lastRow) {
  const int y1 = std::min({Ceil(cy + r + 1), lastRow, c.Height - 1});
  const int x1 = std::min(Ceil(cx + r + 1), c.Width - 1);
  for (int y = std::max(Floor(cy - r - 1), 0); y <= y1; ++y)
    for (int x = std::max(Floor(cx - r - 1), 0); x <= x1; ++x) {
      const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
      // The extra 0.3 keeps the tips of small discs: centred on a cell with r = 1, the limit is
      // 1.3, so the four direct neighbours (1) are in and the diagonals (2) are out. With r = 0
      // the centre cell remains.
      if (dx * dx + dy * dy <= r * r + 0.3f) Plot(c, x, y, colour, amount);
    }
}

void Ring(Px& c, float cx, float cy, float rx, float ry, uint32_t colour, float amount) {
  // An ellipse is at most about 6.28 times its larger radius around, so 7 steps per unit of radius
  // keep neighbouring points less than a cell apart and leave no gaps. A radius of 10 gives 78
  // steps.
  const int n = Base::SaturatingInt32(7 * std::max(rx, ry)) + 8;
  Once once;
  bool havePrev = false;
  int px = 0, py = 0;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    const int x = Floor(std::cos(a) * rx + cx + 0.5), y = Floor(std::sin(a) * ry + cy + 0.5);
    // A cheap skip for consecutive points in one cell. Once is still needed for cells met again
    // later, as in a very flat ring whose upper and lower halves share a row.
    if (havePrev && x == px && y == py) continue;
    havePrev = true;
    px = x;
    py = y;
    if (once.First(x, y)) Plot(c, x, y, colour, amount);
  }
}

void Polyline(Px& c, const std::vector<QPointF>& points, uint32_t colour, float amount) {
  // Shared by all segments, so the joint where one ends and the next begins is blended once.
  Once once;
  for (size_t k = 1; k < points.size(); ++k) {
    const QPointF a = points[k - 1], b = points[k];
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    // The added 1 keeps each step under one cell and avoids dividing by zero when two points
    // coincide. From (0, 0) to (4, 2) n is 5, and x moves by 0.8 per step.
    const int n = Base::SaturatingInt32(std::max(std::fabs(dx), std::fabs(dy))) + 1;
    for (int j = 0; j <= n; ++j) {
      const double f = static_cast<double>(j) / n;
      const int x = BP::Round(a.x() + dx * f), y = BP::Round(a.y() + dy * f);
      if (once.First(x, y)) Plot(c, x, y, colour, amount);
    }
  }
}

void Gradient(Px& c, int y0, int y1, const std::vector<uint32_t>& colours) { BP::Gradient(c, y0, y1, colours); }

void Blit(Px& c, const Px& sprite, float cx, float cy, float width, float angleDeg, bool mirror,
          std::optional<uint32_t> tint, float amount) {
  const int w = sprite.Width, h = sprite.Height;
  // Written as a negation so that a NaN width is turned away too.
  if (w <= 0 || h <= 0 || !(width > 0)) return;
  const double s = width / w;
  // Half the diagonal of the scaled sprite, plus a cell of margin: no angle can turn a corner out
  // of this square, so the loops need only visit it.
  const double reach = std::sqrt(static_cast<double>(width) * width + (h * s) * (h * s)) / 2 + 1;
  const double a = angleDeg * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
  const int y0 = std::max(Floor(cy - reach), 0), y1 = std::min(Ceil(cy + reach), c.Height - 1);
  const int x0 = std::max(Floor(cx - reach), 0), x1 = std::min(Ceil(cx + reach), c.Width - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      int hits = 0;
      uint32_t r = 0, g = 0, b = 0;
      for (int m = 0; m < 4; ++m)
        for (int l = 0; l < 4; ++l) {
          const double dx = x + (m + 0.5) / 4 - cx, dy = y + (l + 0.5) / 4 - cy;
          // Works backwards from canvas to sprite: each sample is turned back by the angle into
          // the sprite's own axes, which leaves no holes when scaling up. With y pointing down, a
          // positive angle turns the picture clockwise.
          double along = dx * ca + dy * sa;
          // Flipped after turning back, so mirroring swaps the sprite's ends without changing its
          // tilt.
          if (mirror) along = -along;
          // Dividing by s goes from canvas cells to sprite cells: a sprite 48 wide drawn 24 wide
          // has s = 0.5, so a sample 6 cells along from the centre reads column 24 + 12 = 36, or
          // 12 when mirrored.
          const int u = Floor(w / 2.0 + along / s), v = Floor((dy * ca - dx * sa) / s + h / 2.0);
          if (u < 0 || v < 0 || u >= w || v >= h) continue;
          const uint32_t p = sprite.Cells[static_cast<size_t>(v) * static_cast<size_t>(w) + static_cast<size_t>(u)];
          if ((p >> 24) < 110) continue;
          ++hits;
          r += (p >> 16) & 0xFFu;
          g += (p >> 8) & 0xFFu;
          b += p & 0xFFu;
        }
      // Also keeps the division below from meeting zero. The mean is taken over the hits alone, so
      // transparent samples do not darken the edge.
      if (hits < 6) continue;
      const uint32_t colour =
          tint ? *tint : 0xFF000000u | ((r / static_cast<uint32_t>(hits)) << 16) | ((g / static_cast<uint32_t>(hits)) << 8) |
                             (b / static_cast<uint32_t>(hits));
      Plot(c, x, y, colour, amount);
    }
}

void DrawSprite(Px& c, const Spr& sprite, int x, int y, float shade, uint32_t mix, float mixAmount) {
  const int rows = static_cast<int>(sprite.Rows.size());
  int widest = 0;
  for (const auto& row : sprite.Rows) widest = std::max(widest, static_cast<int>(row.size()));
  // Answers false outside the map and past the end of a short row, so the outline loop may ask
  // about cells beyond every side.
  auto filled = [&](int j, int i) {
    if (i < 0 || i >= rows || j < 0) return false;
    const std::string& row = sprite.Rows[static_cast<size_t>(i)];
    return j < static_cast<int>(row.size()) && row[static_cast<size_t>(j)] != '.';
  };
  // The outline darkens less than the sprite: at shade 0.55 it still uses 0.7.
  const uint32_t outline = Shade(Outline(), std::max(0.7f, shade));
  // Starts at -1 and ends one past the map to leave room for the outline. Only the four direct
  // neighbours count, so a cell touching the figure just at a corner stays empty.
  for (int i = -1; i <= rows; ++i)
    for (int j = -1; j <= widest; ++j)
      if (!filled(j, i) && (filled(j - 1, i) || filled(j + 1, i) || filled(j, i - 1) || filled(j, i + 1)))
        Plot(c, x + j + 1, y + i + 1, outline, 1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < widest; ++j) {
      if (!filled(j, i)) continue;
      auto it = sprite.Colours.find(sprite.Rows[static_cast<size_t>(i)][static_cast<size_t>(j)]);
      // A letter missing from the colours counts as filled for the outline, but its own cell keeps
      // what the canvas already shows.
      if (it == sprite.Colours.end()) continue;
      uint32_t colour = Shade(it->second, shade);
      // Mixed in after shading, so the mix colour itself is not darkened by the shade.
      if (mixAmount > 0) colour = BP::Mix(colour, mix, mixAmount);
      Plot(c, x + j + 1, y + i + 1, colour, 1);
    }
}

}  // namespace Pylonar::Play::Fish::FishPixel
