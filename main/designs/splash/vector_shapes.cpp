/*
 * Turns compact path text into painter paths and draws shapes from them and from circles. Tokens
 * splits the text into letters and numbers, and PathFromData runs them as absolute M, L, C, Q and
 * Z commands; what it can't read is skipped rather than reported, so a bad string yields a partial
 * path. DrawButterfly parses its two wing outlines once, on first use, and draws them twice, the
 * second time mirrored. All its coordinates are in the wings' own box, which one transform places
 * on the canvas.
 */
#include "main/designs/splash/vector_shapes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;

namespace {
// One side's wings in the butterfly's box, the body on x = 50.
constexpr std::string_view ForeWing = "M50 36 C42 12 24 -2 8 5 C0 10 2 26 12 35 C22 43 38 44 50 40 Z";
constexpr std::string_view HindWing = "M50 42 C38 43 22 50 19 63 C18 76 33 79 42 68 C48 60 50 52 50 46 Z";
// Holds no alpha; DrawButterfly adds it when it packs the colour.
constexpr uint32_t BodyColour = 0x001A1D33u;  // (26, 29, 51)

struct Token {
  char letter = 0;  // 0: a number
  double number = 0;
};

std::vector<Token> Tokens(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    // The letter e is kept out of the commands because it can be a number's exponent.
    if (std::isalpha(static_cast<unsigned char>(ch)) && ch != 'e' && ch != 'E') {
      out.push_back({ch, 0});
      ++i;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '+' || ch == '.') {
      double v = 0;
      const char* begin = s.data() + i;
      // std::from_chars rejects a leading plus sign, so it is stepped over. Numbers need no
      // separator: 10-5 reads as 10 and −5.
      const char* from = *begin == '+' ? begin + 1 : begin;
      auto [end, ec] = std::from_chars(from, s.data() + s.size(), v);
      if (ec == std::errc() && end > from) {
        out.push_back({0, v});
        i = size_t(end - s.data());
        continue;
      }
    }
    ++i;  // separators and anything unreadable
  }
  return out;
}
}  // namespace

QPainterPath PathFromData(std::string_view data) {
  QPainterPath p;
  p.setFillRule(Qt::OddEvenFill);
  const std::vector<Token> tokens = Tokens(data);
  char command = 0;
  bool open = false;
  QPointF start;
  size_t i = 0;
  // The next n numbers, when they are all there.
  auto take = [&](size_t n, double* out) {
    // All or nothing: on failure i stays put, and the skip at the loop's end moves past the
    // leftover numbers.
    if (i + n > tokens.size()) return false;
    for (size_t k = 0; k < n; ++k)
      if (tokens[i + k].letter != 0) return false;
    for (size_t k = 0; k < n; ++k) out[k] = tokens[i + k].number;
    i += n;
    return true;
  };
  // Every pass uses up at least one token, so the loop ends on any input. A command stays in force
  // after its numbers, so further sets repeat it.
  while (i < tokens.size()) {
    if (tokens[i].letter != 0) {
      command = tokens[i++].letter;
      if (command == 'Z') {
        if (open) {
          p.closeSubpath();
          // Drawing after a Z goes on from the start of the closed figure. Numbers directly after
          // it belong to no command and are skipped.
          p.moveTo(start);
        }
        open = false;
        command = 0;
      }
      continue;
    }
    double v[6];
    switch (command) {
      case 'M':
        if (!take(2, v)) break;
        start = QPointF(v[0], v[1]);
        p.moveTo(start);
        open = true;
        command = 'L';  // further pairs are lines
        continue;
      case 'L':
        if (!take(2, v)) break;
        p.lineTo(v[0], v[1]);
        open = true;
        continue;
      case 'C':
        if (!take(6, v)) break;
        p.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]);
        open = true;
        continue;
      case 'Q': {
        if (!take(4, v)) break;
        const QPointF from = p.currentPosition(), ctrl(v[0], v[1]), to(v[2], v[3]);
        // The same curve as a cubic, its controls two thirds of the way to the quadratic's: from
        // (0, 0) over (3, 3) to (6, 0) gives (2, 2) and (4, 2).
        p.cubicTo(from + 2.0 / 3 * (ctrl - from), to + 2.0 / 3 * (ctrl - to), to);
        open = true;
        continue;
      }
      default:
        break;
    }
    // A number outside a known command, or a command short of numbers: skip to the next letter.
    while (i < tokens.size() && tokens[i].letter == 0) ++i;
  }
  return p;
}

QPainterPath Crescent(double x, double y, double r) {
  QPainterPath whole, cut;
  whole.addEllipse(QPointF(x, y), r, r);
  // The cutting circle sits to the right and above, leaving the thick part, about 0.55 r, at the
  // lower left.
  cut.addEllipse(QPointF(x + 0.42 * r, y - 0.22 * r), 0.92 * r, 0.92 * r);
  return whole.subtracted(cut);
}

void DrawButterfly(Canvas& c, double x, double y, double size, const std::vector<uint32_t>& palette, double flap,
                   double turn, double alpha) {
  // Written as a negation so that a NaN alpha is turned away too.
  if (!(alpha > 0.01) || palette.empty()) return;
  static const QPainterPath fore = PathFromData(ForeWing), hind = PathFromData(HindWing);
  const int A = std::clamp(SaturatingInt(alpha * 255), 0, 255);
  const uint32_t first = PackedColor(palette.front(), A), last = PackedColor(palette.back(), A);
  // std::clamp would pass NaN through, hence the test. The minimum keeps a sliver of wing visible.
  flap = std::isnan(flap) ? 0.08 : std::clamp(flap, 0.08, 1.0);

  QTransform place;
  // Applied to points in reverse order: (50, 42) goes to the origin, is scaled and turned, then
  // lands on (x, y).
  place.translate(x, y);
  place.rotate(turn);
  place.scale(size / 100, size / 100);
  place.translate(-50, -42);
  Pushed placed(c);
  placed.Transform(place);

  std::vector<std::pair<double, uint32_t>> stops{{0, first}, {1, last}};
  if (palette.size() >= 3) stops = {{0, first}, {0.55, PackedColor(palette[1], A)}, {1, PackedColor(palette[2], A)}};
  const Brush foreBrush = Brush::LinearAt({0, 0}, {100, 80}, stops);
  const Brush hindBrush =
      Brush::LinearAt({0, 0}, {100, 80}, {{0, PackedColor(first, 9 * A / 10)}, {1, PackedColor(last, 9 * A / 10)}});
  // Darkens one channel in place, 200 to 130, so the three results can be joined with or.
  auto dark = [](uint32_t colour, int shift) { return uint32_t(int((colour >> shift) & 0xFF) * 0.65) << shift; };
  const uint32_t rim = dark(last, 16) | dark(last, 8) | dark(last, 0);
  const Pen outline = Pen::Of(PackedColor(rim, 6 * A / 10), 2.5);
  const Brush spot = Brush::Solid(PackedColor(White, 85 * A / 100));
  for (int s : {-1, 1}) {
    QTransform side;
    side.translate(50, 40);
    // Scales about x = 50, so the wing stays attached to the body. At flap 0.5, x = 12 moves to 31
    // on the left and 69 on the right.
    side.scale(-s * flap, 1);
    side.translate(-50, -40);
    Pushed wing(c);
    wing.Transform(side);
    c.Path(hind, &hindBrush);
    c.Path(fore, &foreBrush);
    c.Path(hind, nullptr, &outline);
    c.Path(fore, nullptr, &outline);
    c.Ellipse(QRectF(12.4, 12.4, 5.2, 5.2), &spot);
    c.Ellipse(QRectF(20.4, 7.9, 3.2, 3.2), &spot);
    c.Ellipse(QRectF(28.2, 60.2, 3.6, 3.6), &spot);
  }
  // Drawn after the wings and outside their transform, so the body covers the seam and keeps its
  // width as they flap.
  const uint32_t body = PackedColor(BodyColour, A);
  const Brush bodyBrush = Brush::Solid(body);
  c.Ellipse(QRectF(48.3, 31, 3.4, 27), &bodyBrush);
  c.Ellipse(QRectF(40.4, 14.4, 3.2, 3.2), &bodyBrush);
  c.Ellipse(QRectF(56.4, 14.4, 3.2, 3.2), &bodyBrush);
  const Pen feeler = Pen::Of(body, 1.2, Pen::Cap::Round);
  c.Line({49.3, 32}, {42, 16}, feeler);
  c.Line({50.7, 32}, {58, 16}, feeler);
}

}  // namespace Pylonar::UI::Splash
