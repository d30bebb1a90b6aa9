/*
 * Paints the Dan design from a few shared pieces: a rosette, a striped band that carries rosettes,
 * and a pavilion with a sliding door. The page backdrop and the preview combine the band with a
 * pattern or a large rosette, while the connecting scene sets the band on top of the pavilion and
 * moves the door by a function of time. Nothing is kept between calls, so the same arguments give
 * the same picture. Later shapes cover earlier ones, which makes the drawing order matter.
 */
#include "main/designs/art/dan_art.h"

#include <algorithm>
#include <cmath>

#include "main/designs/art/style_lines.h"

namespace Pylonar::Designs {

namespace {
constexpr uint32_t Dot = 0xFF8A5A3Cu;

Pen RoundPen(uint32_t colour, double width, double opacity) {
  Pen p = Pen::Of(colour, width, Pen::Cap::Round, opacity);
  p.join = Pen::Join::Round;
  return p;
}
}  // namespace

void DanArt::DrawFlower(Canvas& c, QPointF centre, double size, double opacity, double bloom) {
  if (opacity <= 0.01 || bloom <= 0) return;
  // The two ramps overlap: petals grow from 0 to 0.6 and the centre from 0.35 to 1. At bloom 0.3
  // only petals show, at 0.5 both do.
  const double g = StyleLines::SmoothStep(bloom, 0, 0.6), h = StyleLines::SmoothStep(bloom, 0.35, 1);
  const double a = size / 24;
  const double x = centre.x(), y = centre.y();
  if (g > 0) {
    for (int i = 0; i < 8; ++i) {
      // The pushed state ends with each pass, so every petal is turned from upright by its own
      // angle and the turns do not add up.
      Pushed turned(c);
      turned.Rotation(centre, i * 45.0);
      Brush petal = Brush::Solid(P[0], opacity);
      // The petal grows about its own middle, 6.6 units out. At size 24, where a is 1, a full
      // petal reaches from 3 to 10.2 units from the centre.
      c.Ellipse({x - 2.6 * a * g, y - 6.6 * a - 3.6 * a * g, 5.2 * a * g, 7.2 * a * g}, &petal);
    }
  }
  if (h > 0) {
    // Largest disc first, or it would hide the smaller ones.
    c.Disc(centre, 5.2 * a * h, Brush::Solid(P[3], opacity));
    c.Disc(centre, 3.4 * a * h, Brush::Solid(P[4], opacity));
    c.Disc(centre, 1.8 * a * h, Brush::Solid(P[2], opacity));
  }
}

void DanArt::DrawBand(Canvas& c, QPointF o, double width, double height, double reveal, double opacity) {
  if (reveal <= 0) return;
  QPainterPath clip;
  // Only the clip depends on reveal; stripes and rosettes keep their final places and are
  // uncovered, not stretched.
  clip.addRect(o.x(), o.y(), reveal * width, height);
  Pushed clipped(c);
  clipped.Clip(clip);
  double y = o.y();
  for (const auto& [fraction, colour] : Band) {
    // The extra 0.5 overlaps the next stripe and hides seams between them; below the last stripe
    // the clip cuts it off.
    c.Fill({o.x(), y, width, fraction * height + 0.5}, Brush::Solid(colour, opacity));
    y += fraction * height;
  }
  // Spacing scales with the band, so the loop relies on a height above 0 to advance.
  for (double fx = o.x() + 0.8 * height; fx < o.x() + width; fx += 2.1 * height)
    DrawFlower(c, {fx, o.y() + 0.5 * height}, 0.9 * height, opacity, 1);
}

void DanArt::DrawPavilion(Canvas& c, QPointF o, double W, double b, bool terminal) {
  const double x = o.x(), y = o.y(), H = 0.8 * W, D = 0.5 * W;
  c.Fill({x, y, W, H}, Brush::Solid(P[8]));
  // The content sits in the middle of the right half, the part the sliding door uncovers, and
  // fades in with b.
  const double cx = x + 0.75 * W, cy = y + 0.5 * H;
  if (terminal) {
    const double k = 0.32 * H;
    Pen pen = RoundPen(P[6], 2.2, b);
    c.Path(StyleLines::PathOf({{cx - 0.42 * k, cy - 0.3 * k}, {cx - 0.06 * k, cy}, {cx - 0.42 * k, cy + 0.3 * k}}, false),
           nullptr, &pen);
    c.Path(StyleLines::PathOf({{cx + 0.04 * k, cy + 0.3 * k}, {cx + 0.42 * k, cy + 0.3 * k}}, false), nullptr, &pen);
  } else {
    Brush screen = Brush::Solid(P[1], 0.85 * b);
    c.Rect({cx - 0.18 * H, cy - 0.13 * H, 0.36 * H, 0.24 * H}, 2, &screen);
    Pen pen = Pen::Of(P[6], 2, Pen::Cap::Round, b);
    c.Line({cx, cy + 0.11 * H}, {cx, cy + 0.18 * H}, pen);
    c.Line({cx - 0.08 * H, cy + 0.18 * H}, {cx + 0.08 * H, cy + 0.18 * H}, pen);
  }
  auto door = [&](double dx, double op) {
    c.Fill({dx, y, D, H}, Brush::Solid(P[7], op));
    Pen lattice = Pen::Of(P[6], 1.2, Pen::Cap::Flat, op);
    for (int i = 1; i <= 4; ++i) c.Line({dx + i * D / 5, y}, {dx + i * D / 5, y + H}, lattice);
    for (int j = 1; j <= 5; ++j) c.Line({dx, y + j * H / 6}, {dx + D, y + j * H / 6}, lattice);
    Pen frame = Pen::Of(P[6], 2.6, Pen::Cap::Flat, op);
    c.Rect({dx, y, D, H}, 0, nullptr, &frame);
  };
  door(x, 0.95);
  // At W = 130 the door is 65 wide and moves 0.9 * 65 = 58.5, so 6.5 of it still overlaps the wall
  // when open.
  door(x + D + b * 0.9 * D, 1);
  // Drawn last, the lintel covers the doors' top edges by 1 unit.
  c.Fill({x - 4, y - 6, W + 8, 7}, Brush::Solid(P[0]));
}

void DanArt::DrawBackdrop(Canvas& c, QSizeF s, bool light) {
  const double w = s.width(), h = s.height();
  if (light) {
    int row = 0;
    // Odd rows shift by 4.5, half the spacing of 9, so the dots are staggered.
    for (double y = 0; y < h; y += 11, ++row)
      for (double x = row % 2 ? 4.5 : 0; x < w; x += 9) c.Disc({x, y}, 0.6, Brush::Solid(Dot, 0.08));
  } else {
    Brush glow = Brush::Radial({{0, 0x14E9B850u}, {1, 0x00FFFFFFu}});
    glow.centre = glow.origin = QPointF(0.5, 0);
    glow.radius = 0.7;
    // The gradient's radius follows the filled box: over the top half of the window, 0.7 of
    // it across is 0.7 of the width and 0.35 of the window's height down; below, it is clear.
    c.Fill({0, 0, w, 0.5 * h}, glow);
  }
  DrawBand(c, {0, 0}, w, 14, 1, 1);
}

void DanArt::DrawMini(Canvas& c, QSizeF s) {
  DrawBand(c, {0, 0}, s.width(), 9, 1, 1);
  // The centre lies half the rosette's size plus 6 above the bottom: at height 100 that is 73.
  DrawFlower(c, {0.5 * s.width(), s.height() - 0.21 * s.height() - 6}, 0.42 * s.height(), 1, 1);
}

double DanArt::DoorAt(double t) {
  const double cycle = std::fmod(t, 3.6);
  // Opening runs from 0.3 to 1.8 s and slows towards the end: at 1.05 s p is 0.5 and the door is 1
  // - 0.125 = 0.875 open. It holds until 3, shuts by 3.5, and so starts the next cycle without a
  // jump.
  const double p = std::clamp((cycle - 0.3) / 1.5, 0.0, 1.0);
  const double fade = StyleLines::SmoothStep(cycle, 3, 3.5);
  return (1 - fade) * (1 - std::pow(1 - p, 3));
}

void DanArt::DrawConnectScene(Canvas& c, double t, bool terminal) {
  DrawPavilion(c, {45, 39.54}, 130, DoorAt(t), terminal);
  // The band ends at 23.54 + 10 = 33.54, exactly where the lintel starts (39.54 - 6), and has the
  // lintel's left edge and width.
  DrawBand(c, {41, 23.54}, 138, 10, 1, 1);
}

void DanArt::DrawStepMark(Canvas& c, QPointF p, int step, int current, double t) {
  const uint32_t colour = step == 0 ? P[1] : step == 1 ? P[0] : P[2];
  const bool pending = step > current;
  const double alpha = pending ? 0.4 : 1;
  const double x = p.x(), y = p.y();
  Pushed swung(c);
  // The pivot is 9 above the centre, so the marker swings like something hung from a hook, up to
  // 10 degrees either way.
  swung.Rotation({x, y - 9}, step == current ? 10 * std::sin(3 * t) : 0);
  Brush fill = Brush::Solid(colour, alpha);
  Pen ring = Pen::Of(colour, 1.6, Pen::Cap::Flat, alpha);
  c.Ellipse({x - 4.2, y - 5 - 4.2, 8.4, 8.4}, pending ? nullptr : &fill, &ring);
  Pen tassel = Pen::Of(colour, 1.4, Pen::Cap::Round, alpha);
  for (double u : {-2.5, 0.0, 2.5}) {
    double length = u == 0 ? 11 : 12.5;
    c.Line({x + 0.6 * u, y - 1}, {x + 1.6 * u, y - 1 + length}, tassel);
  }
}

}  // namespace Pylonar::Designs
