/*
 * Paints small shapes over a backdrop or a miniature, choosing petals, stars or leaves by
 * comparing the design's string id; an id that matches none of the three draws nothing. Each shape
 * is built in a small local space, then turned and moved into place by a QTransform, with light or
 * dark mode choosing the colour and a separate opacity making it faint. Backdrop positions mix
 * fractions of the width with fixed distances from the top, so motifs spread sideways with the
 * picture but stay at the same height.
 */
#include "main/designs/art/motif_art.h"

#include <algorithm>
#include <cmath>

#include "main/designs/art/seeded_random.h"
#include "main/designs/registry/design_table.h"

namespace Pylonar::Designs {

namespace {
// `fx` is a fraction of the picture's width, `y` a distance from its top and `angle` is in
// degrees. At a width of 600 the first petal lands at x = 0.62 * 600 = 372, y = 70.
struct Motif {
  double fx, y, size, angle, opacity;
};
constexpr Motif Petals[] = {{0.62, 70, 10, 20, 0.45}, {0.78, 130, 8, -30, 0.4}, {0.9, 40, 11, 60, 0.5},
                            {0.7, 200, 7, 10, 0.3},   {0.86, 250, 9, -50, 0.35}, {0.55, 30, 7, 80, 0.35},
                            {0.95, 150, 8, 30, 0.4}};
constexpr Motif Glyphs[] = {{0.82, 60, 18, 35, 0.35}, {0.68, 140, 14, -25, 0.3}, {0.92, 190, 15, 70, 0.28},
                            {0.58, 50, 11, 110, 0.25}, {0.96, 90, 12, -60, 0.3}};

uint32_t PetalColour(bool light) { return light ? 0xFFF29AB8u : 0xFFE8A0C0u; }
uint32_t LeafColour(bool light) { return light ? 0xFF5E9C62u : 0xFF8CCB8Eu; }
uint32_t StarColour(bool light) { return light ? 0xFF6C7BD8u : 0xFFFFFFFFu; }
uint32_t StarGlyphColour(bool light) { return light ? StarColour(true) : 0xFFFFE49Au; }

bool Is(const std::string& d, const char* id) { return d == id; }
}  // namespace

QPainterPath MotifArt::StarGlyph() {
  constexpr double Pi = 3.14159265358979323846;
  QPainterPath p;
  for (int i = 0; i < 10; ++i) {
    // Even points lie on radius 11 and odd ones on 4.6, 36 degrees apart, starting straight up: i
    // = 0 gives the tip (12, 1).
    double r = i % 2 ? 4.6 : 11, a = -Pi / 2 + i * Pi / 5;
    QPointF q(12 + r * std::cos(a), 12 + r * std::sin(a));
    if (i == 0) p.moveTo(q);
    else p.lineTo(q);
  }
  p.closeSubpath();
  return p;
}

QPainterPath MotifArt::LeafGlyph() {
  QPainterPath p({12, 1});
  p.cubicTo({20, 6}, {21, 15}, {12, 23});
  p.cubicTo({3, 15}, {4, 6}, {12, 1});
  p.closeSubpath();
  return p;
}

void MotifArt::DrawGlyph(Canvas& c, const QPainterPath& glyph, QPointF centre, double size, double angle,
                         uint32_t colour, double opacity) {
  // QTransform applies the last call first, so the glyph is centred on the origin before it is
  // scaled and turned. At size 12 the point (12, 1) becomes (0, -11), then (0, -5.5), and is then
  // rotated and moved to the centre.
  QTransform t;
  t.translate(centre.x(), centre.y());
  t.rotate(angle);
  t.scale(size / 24, size / 24);
  t.translate(-12, -12);
  Brush b = Brush::Solid(colour, opacity);
  c.Path(t.map(glyph), &b);
}

void MotifArt::DrawPetal(Canvas& c, QPointF centre, double size, double angle, uint32_t colour, double opacity) {
  QPainterPath e;
  // Already centred on the origin, so no shift by 12 is needed here; size 8 gives an ellipse 8
  // wide and 5 high.
  e.addEllipse(QRectF(-size / 2, -size / 3.2, size, size / 1.6));
  QTransform t;
  t.translate(centre.x(), centre.y());
  t.rotate(angle);
  Brush b = Brush::Solid(colour, opacity);
  c.Path(t.map(e), &b);
}

void MotifArt::DrawBackdrop(Canvas& c, QSizeF size, const std::string& d, bool light) {
  double w = size.width(), h = size.height();
  if (Is(d, DesignTable::Petals)) {
    for (const Motif& m : Petals) DrawPetal(c, {m.fx * w, m.y}, m.size, m.angle, PetalColour(light), m.opacity);
  } else if (Is(d, DesignTable::Stars)) {
    SeededRandom random(11);
    for (int i = 0; i < 60; ++i) {
      // All four numbers are drawn in a fixed order for each star; adding or dropping a draw would
      // move every later star.
      double r0 = random.NextDouble(), r1 = random.NextDouble(), r2 = random.NextDouble(), r3 = random.NextDouble();
      c.Disc({r2 * w, r3 * std::min(h, 360.0)}, 0.6 + 0.8 * r0, Brush::Solid(StarColour(light), 0.2 + 0.5 * r1));
    }
    QPainterPath star = StarGlyph();
    DrawGlyph(c, star, {w - 80, 70}, 14, 0, StarGlyphColour(light), 0.7);
    DrawGlyph(c, star, {0.55 * w, 40}, 9, 0, StarGlyphColour(light), 0.55);
    DrawGlyph(c, star, {w - 180, 170}, 8, 0, StarGlyphColour(light), 0.5);
  } else if (Is(d, DesignTable::Glyphs)) {
    QPainterPath leaf = LeafGlyph();
    for (const Motif& m : Glyphs) DrawGlyph(c, leaf, {m.fx * w, m.y}, m.size, m.angle, LeafColour(light), m.opacity);
  }
}

void MotifArt::DrawMini(Canvas& c, QSizeF size, const std::string& d, bool light) {
  double w = size.width(), h = size.height();
  if (Is(d, DesignTable::Petals)) {
    DrawPetal(c, {0.4 * w, h - 9}, 7, 30, PetalColour(light), 0.75);
    DrawPetal(c, {0.52 * w, h - 17}, 6, -20, PetalColour(light), 0.65);
    DrawPetal(c, {0.62 * w, h - 8}, 5, 70, PetalColour(light), 0.6);
  } else if (Is(d, DesignTable::Stars)) {
    for (QPointF p : {QPointF(0.36 * w, h - 8), QPointF(0.44 * w, h - 19), QPointF(0.63 * w, h - 10), QPointF(0.6 * w, h - 21)})
      c.Disc(p, 0.8, Brush::Solid(StarColour(light), 0.6));
    DrawGlyph(c, StarGlyph(), {0.51 * w, h - 12}, 10, 0, StarGlyphColour(light), 0.9);
  } else if (Is(d, DesignTable::Glyphs)) {
    QPainterPath leaf = LeafGlyph();
    DrawGlyph(c, leaf, {0.4 * w, h - 11}, 9, 35, LeafColour(light), 0.8);
    DrawGlyph(c, leaf, {0.55 * w, h - 15}, 8, -40, LeafColour(light), 0.7);
    DrawGlyph(c, leaf, {0.63 * w, h - 7}, 6, 100, LeafColour(light), 0.6);
  }
}

}  // namespace Pylonar::Designs
