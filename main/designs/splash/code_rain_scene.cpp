/*
 * Draws a splash of falling glyph columns under a sweeping scan bar, as a pure function of the
 * time t. DrawCodeRainScene keeps nothing between frames: it rebuilds the columns and motes from
 * fixed seeds on each call, so the same t and area give the same picture. It paints back to front:
 * sweep, motes, the Back layer, then the Front layer. One fade factor scales them all and ends the
 * scene early once it reaches zero.
 */
#include <cmath>

#include <QFontMetricsF>

#include "main/designs/art/seeded_random.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;

namespace {
constexpr const char* Rain = "#39E07A";
constexpr const char* Head = "#D8FFE6";
constexpr const char* RainFamily = "DejaVu Sans Mono";
// Single-width glyphs of the rain.
constexpr const char* Glyphs = "0123456789ABCDEF<>{}[]()=+*/#$%&;:";
// The row of the card's title, where the rain dims as the title comes in.
constexpr double TitleRowY = 192;

// The cell is both the distance between columns and the step between glyphs in a column, so
// changing it alters how many columns RainColumns makes.
struct Layer {
  double pixels;
  bool bold;
  double cell;
  int seed;
  double speed;
  int length;
  double emptyChance;
  double alpha;
};
constexpr Layer Back{11, false, 12, 5, 0.7, 8, 0.05, 0.55};
constexpr Layer Front{15, true, 18, 16, 1.0, 10, 0.15, 1.0};
}  // namespace

// Each column takes its random values in a fixed order from the layer's seed. Adding, dropping or
// reordering a draw changes that column and the ones after it. A wider area only appends columns.
std::vector<RainColumn> RainColumns(bool front, double width) {
  const Layer& l = front ? Front : Back;
  Designs::SeededRandom r(l.seed);
  std::vector<RainColumn> out;
  // Columns are added until the width is covered: 400 at a cell of 12 gives 34, the last starting
  // at 396. A zero width gives none.
  for (int h = 0; h * l.cell < width; ++h) {
    RainColumn col{};
    col.speed = l.speed + 0.9 * r.NextDouble();
    // Draws below 0.25 give a negative start, so those columns are already falling at t = 0.
    col.start = 0.4 * r.NextDouble() - 0.1;
    col.length = l.length + NextBelow(r, 12);
    col.offset = NextBelow(r, 97);
    col.empty = r.NextDouble() < l.emptyChance;
    col.fadeStart = 0.55 + 0.45 * r.NextDouble();
    out.push_back(col);
  }
  return out;
}

void DrawScanSweep(Canvas& c, double t, double cx, double cy, uint32_t colour, double fade) {
  const double s = EaseRamp(t, 0.5, 0.9);
  if (s <= 0) return;
  RadialGlow(c, cx, cy, 114.4, colour, 0.3 * s * fade);
  // The bar travels from 62.4 above the centre to 62.4 below it and goes once s reaches 1; the
  // wide glow stays until fade removes it.
  if (s < 1) {
    const double y = cy - 62.4 + 124.8 * s;
    const Brush bar = Brush::LinearAt(
        {cx - 94.6, y}, {cx + 94.6, y},
        {{0, WithAlpha(colour, 0)}, {0.5, WithAlpha(colour, 0.85 * fade)}, {1, WithAlpha(colour, 0)}});
    c.Fill(QRectF(cx - 93.6, y - 1.2, 187.2, 2.4), bar);
    RadialGlow(c, cx, y, 36.4, colour, 0.35 * fade);
  }
  const double p = Ramp(t, 0.9, 1.25);
  if (p > 0 && p < 1) DrawSparkle(c, cx + 43.68, cy - 39.52, 8, White, std::sin(Pi * p) * fade, 60 * p);
}

void DrawCodeRainScene(Canvas& c, const QRectF& r, double t, double cx, double cy) {
  const double e = 1 - SmoothStep(t, 0.95, 1.35);
  if (e <= 0) return;
  const uint32_t rain = ParseColor(Rain), head = ParseColor(Head);
  DrawScanSweep(c, t, cx, cy, rain, e);
  const double dim = SmoothStep(t, 0.45, 0.7);

  Designs::SeededRandom motes(41);
  for (int i = 0; i < 9; ++i) {
    const double fx = motes.NextDouble(), delay = 0.5 * motes.NextDouble(), v = motes.NextDouble(),
                 size = motes.NextDouble();
    if (t > delay)
      RadialGlow(c, r.x() + r.width() * fx, r.y() + (1.6 + v) * (t - delay) * r.height(), 7 + 7 * size, rain, 0.22 * e);
  }

  const QString glyphs = QString::fromUtf8(Glyphs);
  const int tick = SaturatingInt(18 * t);
  for (const Layer* layer : {&Back, &Front}) {
    const QFont font = PixelFont(QString::fromUtf8(RainFamily), layer->pixels, layer->bold);
    const double g = layer->cell;
    const auto columns = RainColumns(layer == &Front, r.width());
    for (int h = 0; h < int(columns.size()); ++h) {
      const RainColumn& col = columns[size_t(h)];
      // Empty columns are skipped here rather than left out of the list, because the index h sets
      // x.
      if (col.empty || t <= col.start) continue;
      const double tau = t - col.start;
      // The fall accelerates: at speed 1 the head has covered 1.26 area heights when tau is 1.
      const double headY = r.y() + 1.2 * r.height() * col.speed * (0.5 * tau * tau + 0.55 * tau);
      const double x = r.x() + h * g;
      const double D = (1 - SmoothStep(t, col.fadeStart, col.fadeStart + 0.3)) * e;
      if (D <= 0.01) continue;
      for (int j = 0; j < col.length; ++j) {
        const double y = headY - j * g;
        // This must go on rather than stop: j climbs the column, so the head can be below the area
        // while later glyphs are still inside.
        if (y < r.y() - g || y > r.bottom()) continue;
        // Brightness falls as k to the power 1.5. With length 10, j = 5 gives k = 0.5 and about
        // 0.35 of the head's strength.
        const double k = 1 - double(j) / col.length;
        double S = std::sqrt(k) * k * D * layer->alpha;
        if (std::abs(y + g / 2 - TitleRowY) < 22) S *= 1 - 0.85 * dim;
        if (S <= 0.01) continue;
        // The integer division by 3 holds a glyph for three ticks, and the modulus keeps the index
        // inside the string. Tick 18, j 0, h 2 and offset 5 give 6 + 14 + 5 = 25.
        const QString glyph = glyphs.mid(((tick + j) / 3 + 7 * h + col.offset + 13 * j) % int(glyphs.size()), 1);
        if (j > 0) {
          TextAt(c, glyph, font, {x, y}, WithAlpha(rain, 0.85 * S));
        } else {
          SoftGlow(c, x + g / 2, y + g / 2, 0.7 * g, rain, SaturatingInt(60 * S));
          TextAt(c, glyph, font, {x, y}, WithAlpha(head, S));
        }
      }
    }
  }
}

}  // namespace Pylonar::UI::Splash
