/*
 * Builds the neon pictures from seeded random numbers, time and a few fixed colours. The skyline
 * is laid out building by building from one random stream per row, and both the backdrop and the
 * miniature reuse it with their own scale, seed and fade. The connecting scene works from the time
 * alone: it derives the frame's progress, the flicker and the count of lit letters from t, so
 * nothing is stored between frames. Painting order does the layering throughout, with glows and
 * back buildings going down before what stands in front of them.
 */
#include "main/designs/art/neon_art.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <QFont>
#include <QFontMetricsF>

#include "main/designs/art/seeded_random.h"
#include "main/designs/art/style_lines.h"

namespace Pylonar::Designs {

namespace {
constexpr uint32_t White = 0xFFFFFFFFu, AntennaLight = 0xFFFF5A5Au;
constexpr uint32_t Windows[2][3] = {{0xFFFFD36Eu, 0xFF7FE7FFu, 0xFFFF8AD8u},   // dark mode
                                    {0xFFE0A030u, 0xFF3AAFD0u, 0xFFD0509Au}};  // light mode
uint32_t Body(int row, bool light) {
  if (light) return row == 0 ? 0xFFB9B3D6u : 0xFF8E86B8u;
  return row == 0 ? 0xFF1C1634u : 0xFF0E0A1Eu;
}

// The skyline's fade: fully drawn above the band, clear at its base.
struct Fade {
  bool on;
  double base, band;
  // With base 124 and band 44 this gives 1 at y = 80, 0.5 at y = 102 and 0 from y = 124 down.
  double At(double y) const { return on ? std::clamp((base - y) / band, 0.0, 1.0) : 1.0; }
  // A filled rectangle from top to bottom under the fade: a vertical gradient of its colour.
  Brush Over(uint32_t colour, double top, double bottom) const {
    if (!on || bottom <= base - band) return Brush::Solid(colour);
    auto faded = [&](double y) {
      // Only the alpha byte is scaled; the lower 24 bits of colour stay as they are.
      auto a = static_cast<uint32_t>(((colour >> 24) & 0xFF) * At(y));
      return (a << 24) | (colour & 0xFFFFFFu);
    };
    double h = bottom - top;
    // The two inner stops mark where the fade starts and where it reaches zero, so the colour
    // stays whole above the band. For top 50, bottom 125, base 124 and band 44 they are 30 / 75 =
    // 0.4 and 74 / 75, about 0.99. A top already inside the band clamps `start` to 0.
    double start = std::clamp((base - band - top) / h, 0.0, 1.0), end = std::clamp((base - top) / h, 0.0, 1.0);
    return Brush::Vertical({{0, faded(top)}, {start, faded(top + start * h)}, {end, faded(top + end * h)},
                            {1, faded(bottom)}});
  }
};
}  // namespace

// `k` scales the buildings but not `w`, so a smaller scale fits more of them into the same width.
// It must be above zero, since x advances by widths multiplied by it.
void NeonArt::DrawSkyline(Canvas& c, double x0, double base, double w, double k, bool light, bool fade, double lit,
                          int seed, bool dimLeft) {
  StyleLines::GlowDisc(c, {x0 + 0.72 * w, base - 26 * k}, std::min(0.45 * w, 200.0), Primary, light ? 0.16 : 0.26);
  StyleLines::GlowDisc(c, {x0 + 0.18 * w, base - 16 * k}, std::min(0.32 * w, 150.0), Secondary, light ? 0.12 : 0.16);
  const Fade f{fade, base, 44 * k};
  for (int row = 0; row < 2; ++row) {
    const bool front = row == 1;
    // Each row has its own stream, so a change to the draws in the back row leaves the front row
    // as it was. Within a row every draw counts: one more or one fewer changes all buildings after
    // it.
    SeededRandom rnd(seed * 7 + row);
    const uint32_t body = Body(row, light);
    double x = x0 - 20 * k * rnd.NextDouble();
    while (x < x0 + w) {
      double bw = front ? k * (20 + 24 * rnd.NextDouble()) : k * (16 + 16 * rnd.NextDouble());
      double bh = front ? k * (24 + 92 * rnd.NextDouble()) : k * (34 + 46 * rnd.NextDouble());
      double top = base - bh;
      int roof = rnd.Next() % 6;
      c.Fill({x, top, bw, bh + 1}, f.Over(body, top, base + 1));
      Brush roofBrush = Brush::Solid(body, f.At(top));
      // Remainders 0 and 5 fall to the default and leave the roof flat.
      switch (roof) {
        case 1:
          c.Fill({x + 0.5 * bw - 0.6 * k, top - 13 * k, 1.2 * k, 13 * k}, roofBrush);
          if (front) c.Disc({x + 0.5 * bw, top - 13 * k}, 1.3 * k, Brush::Solid(AntennaLight, (light ? 0.6 : 0.9) * f.At(top)));
          break;
        case 2: c.Fill({x + 0.2 * bw, top - 9 * k, 0.6 * bw, 9 * k}, roofBrush); break;
        case 3: c.Polygon({{x, top}, {x + bw, top - 9 * k}, {x + bw, top}}, roofBrush); break;
        case 4: c.Polygon({{x + 0.3 * bw, top}, {x + 0.5 * bw, top - 20 * k}, {x + 0.7 * bw, top}}, roofBrush); break;
        default: break;
      }
      // A building is dim by its left edge alone, so one that starts just left of the middle stays
      // dim across it.
      const bool dim = dimLeft && x < x0 + w / 2;
      const double pitchX = front ? 6 * k : 5 * k, pitchY = front ? 7 * k : 6 * k;
      const double ww = front ? 2.4 * k : 1.6 * k, wh = front ? 3 * k : 2 * k;
      for (double wx = x + 3 * k; wx + 2 * k < x + bw - 2 * k; wx += pitchX) {
        // The front row spends one draw per column here and the back row none, because && stops
        // early. A bright column lights its windows at 0.75 instead of 0.2.
        bool bright = front && rnd.NextDouble() < 0.1;
        double threshold = bright ? 0.75 : front ? 0.2 : 0.12;
        for (double wy = top + 5 * k; wy + 3 * k < base - 4 * k; wy += pitchY) {
          // All three numbers are drawn before the test, so `lit` changes which windows show
          // without moving any building.
          double u = rnd.NextDouble(), v = rnd.NextDouble(), col = rnd.NextDouble();
          if (!(u < threshold && v < lit && (!dim || col <= 0.55))) continue;
          // A dim building gets past the test only with col at 0.55 or less, so its windows take
          // just the first of the three colours.
          uint32_t colour = Windows[light ? 1 : 0][col < 0.62 ? 0 : col < 0.82 ? 1 : 2];
          double o = (front ? 0.85 : 0.45) * (light ? 0.8 : 1) * (dim ? 0.55 : 1);
          c.Fill({wx, wy, ww, wh}, Brush::Solid(colour, o * f.At(wy + wh / 2)));
        }
      }
      // These draws are skipped on dim buildings, so `dimLeft` can change the layout further along
      // the front row as well as the brightness.
      if (front && !dim && bh > 50 * k) {
        double r = rnd.NextDouble();
        if (r < 0.32) {
          double tx = x + bw * (0.15 + 0.1 * rnd.NextDouble());
          double length = k * (16 + 12 * rnd.NextDouble());
          uint32_t colour = rnd.Next() % 2 == 1 ? Secondary : Primary;
          // The whole tube takes the fade at its lower end, where the skyline is faintest.
          StyleLines::StrokeGlow(c, {{tx, top + 10 * k}, {tx, top + 10 * k + length}}, colour, 1.5 * k,
                                 (light ? 0.55 : 1) * f.At(top + 10 * k + length));
        }
      }
      x += bw + 3 * k * rnd.NextDouble();
    }
  }
}

void NeonArt::DrawBackdrop(Canvas& c, QSizeF s, bool light) {
  const double w = s.width(), h = s.height();
  if (!light) {
    SeededRandom rnd(21);
    for (int i = 0; i < 40; ++i) {
      double r0 = rnd.NextDouble(), r1 = rnd.NextDouble(), r2 = rnd.NextDouble(), r3 = rnd.NextDouble();
      c.Disc({r2 * w, r3 * 64}, 0.6 + 0.7 * r0, Brush::Solid(White, 0.2 + 0.5 * r1));
    }
  }
  DrawSkyline(c, -4, 124, w + 8, 1, light, true, 1, 3, true);
  if (light) return;
  const double hy = h - 220;
  for (int i = 0; i <= 10; ++i) {
    double f = i / 10.0;
    // Squaring f crowds the lines near the horizon: i = 5 lies 55 below hy, not 110, while i = 10
    // reaches 220.
    c.Fill({0, hy + f * f * 220, w, 1}, Brush::Solid(Primary, 0.03 + 0.07 * f));
  }
  for (int j = -8; j <= 8; ++j) {
    // Lines converge to 15% of their lower distance from the middle: at w = 700, j = 2 runs from x
    // = 380 at the horizon to 550 at the bottom. Those beyond j = 3 either way end outside the
    // picture but still cross the floor higher up.
    double xb = w / 2 + j * w / 7, xt = w / 2 + 0.15 * (xb - w / 2);
    // A line one unit thick whose colour fades in down the floor: a thin band filled with the
    // vertical gradient over exactly the floor's height.
    c.Polygon({{xt - 0.5, hy}, {xt + 0.5, hy}, {xb + 0.5, h}, {xb - 0.5, h}},
              Brush::Vertical({{0, 0x00FFFFFFu}, {1, 0x12000000u | (Secondary & 0xFFFFFFu)}}));
  }
}

void NeonArt::DrawMini(Canvas& c, QSizeF s, bool light) {
  DrawSkyline(c, 0, s.height(), s.width(), 0.42, light, false, 1, 5, false);
}

void NeonArt::DrawSign(Canvas& c, QPointF centre, double s, bool alt, double o, double progress, bool terminal) {
  const uint32_t frame = alt ? SecondaryLight : Secondary, content = alt ? PrimaryLight : Primary;
  const double u = s / 22;
  auto outline = StyleLines::RoundedSquare(centre, 0.5 * s, 0.24 * s, 8);
  StyleLines::StrokeGlow(c, StyleLines::PartialLine(outline, progress), frame, u, o);
  // The content waits for the whole frame, so a partial sign is a bare outline.
  if (progress < 1) return;
  const double k = 0.62 * s;
  if (terminal) {
    auto [chevron, underscore] = StyleLines::PromptGlyph(centre, k);
    StyleLines::StrokeGlow(c, chevron, content, 1.4 * u, o);
    StyleLines::StrokeGlow(c, underscore, content, 1.4 * u, o);
  } else {
    StyleLines::StrokeGlow(c, StyleLines::StemBowlMark(centre, k), content, 1.4 * u, o);
  }
}

bool NeonArt::SignOn(double t) {
  // All comparisons are strict, so the sign is still off at exactly 0.55, 0.6, 0.7 and 0.73. This
  // runs once and does not repeat with the letters' cycle.
  return (t > 0.45 && t < 0.55) || (t > 0.6 && t < 0.7) || t > 0.73;
}

int NeonArt::LitLetters(double t) {
  // At t = 2.4 this is floor(14.4) = 14; at t = 2.5, 15 wraps to 0. The seven letters are all lit
  // from 7 / 6 s, and the rest of the cycle holds the word.
  double v = std::floor(std::fmod(6 * t, 15.0));
  // A NaN or infinite t makes fmod return NaN, and converting that to int would be undefined.
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

void NeonArt::DrawConnectScene(Canvas& c, double t, bool terminal) {
  StyleLines::GlowDisc(c, {110, 74}, 96, Primary, 0.24);
  // The frame shows at full strength while it draws itself in, though SignOn is still false then;
  // only afterwards does an off moment dim it to 0.2.
  double opacity = SignOn(t) || t < 0.45 ? 1 : 0.2;
  DrawSign(c, {110, 74}, 100, false, opacity, std::min(1.0, t / 0.45), terminal);
  const QString word = QString::fromLatin1(SignWord);
  const int lit = LitLetters(t);
  QFont font(FontFamily);
  font.setPixelSize(19);
  font.setWeight(QFont::ExtraBold);
  QFontMetricsF m(font);
  std::vector<double> widths;
  double row = 3.0 * (word.size() - 1);
  // Measures and stores each letter in one pass, because the full row width, with gaps of 3, must
  // be known before the first letter can be placed to centre the row on 110.
  for (QChar ch : word) row += widths.emplace_back(m.horizontalAdvance(ch));
  double x = 110 - row / 2;
  for (int i = 0; i < word.size(); ++i) {
    if (i < lit) StyleLines::GlowDisc(c, {x + widths[i] / 2, 150}, 13, Secondary, 0.55);
    c.Text(QString(word[i]), font, {x + widths[i] / 2, 150}, i < lit ? White : Unlit);
    x += widths[i] + 3;
  }
}

void NeonArt::DrawStepMark(Canvas& c, QPointF p, int step, int current, uint32_t pending, double t) {
  std::vector<QPointF> line{{p.x() - 6, p.y()}, {p.x() + 6, p.y()}};
  if (step < current) StyleLines::StrokeGlow(c, line, Secondary, 2.6, 1);
  else if (step == current) StyleLines::StrokeGlow(c, line, Primary, 2.6, 0.55 + 0.45 * std::abs(std::sin(4 * t)));
  else StyleLines::StrokeLine(c, line, pending, 2.6, 1);
}

}  // namespace Pylonar::Designs
