// The hooks of the December designs: backdrops, small backdrops, the connecting scene, the
// step wire and step markers.
#include "main/designs/seasonal/season_art.h"

#include <algorithm>
#include <cmath>

#include <QPainterPath>

#include "main/designs/art/design_connect_art.h"
#include "main/designs/art/seeded_random.h"

namespace Pylonar::Designs {

namespace {
// Seconds from a caller's clock; a clock that makes no sense counts as the start.
double Seconds(double t) { return std::isfinite(t) ? t : 0; }

// A whole number a + [0, b − a) from one draw.
int NextIn(SeededRandom& g, int a, int b) { return a + int(std::floor(g.NextDouble() * (b - a))); }

// Scatters n dots over the full width and the top `height` of the canvas. Each dot takes four
// draws in a fixed order, kept in separate statements because C++ does not fix the order in which
// arguments are evaluated.
void Dots(Canvas& c, SeededRandom& g, int n, QSizeF size, double height, uint32_t colour, double largest,
          double lowest, double spread) {
  for (int i = 0; i < n; ++i) {
    const double fx = g.NextDouble();
    const double fy = g.NextDouble();
    const double r = SeasonArt::PickOne(g, {1, 1.3, 1.6, 2, largest});
    const double opacity = std::clamp(lowest + spread * g.NextDouble(), 0.0, 1.0);
    c.Disc({fx * size.width(), fy * height}, r, Brush::Solid(colour, opacity));
  }
}

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

void SeasonArt::DrawBackdrop(Canvas& c, QSizeF size, const std::string& design, bool light) {
  const double H = size.height();
  if (design == Christmas) {
    SeededRandom g(9);
    // The light look keeps its sparkles in the top 230 units of a taller canvas; a lower canvas is
    // used in full.
    Dots(c, g, light ? 30 : 60, size, light && H > 230 ? 230 : H, light ? SparkleLightColor : White, 2.6,
         light ? 0.3 : 0.12, light ? 0.4 : 0.33);
    return;
  }
  if (design != Winter) return;
  SeededRandom g(6);
  // Dots and flakes share one generator, so a change in the number of dots also moves the flakes
  // drawn after them.
  Dots(c, g, light ? 40 : 120, size, light && H > 260 ? 260 : H, light ? SnowLightColor : White, light ? 2.6 : 3.0,
       light ? 0.35 : 0.2, light ? 0.45 : 0.6);
  // The strongest flake opacity; each flake takes 0.6 to 1 of it, so 0.21 to 0.35 in the light
  // look.
  const double f = light ? 0.35 : 0.25;
  for (int i = 0, n = light ? 8 : 10; i < n; ++i) {
    const double fx = g.NextDouble();
    const double fy = g.NextDouble();
    const double flake = PickOne(g, {12, 16, 20, 26});
    const double m = g.NextDouble();
    const int angle = NextIn(g, 0, 50);
    DrawSnowflake(c, {fx * size.width(), fy * H}, flake, light ? FlakeLightColor : FlakeColor, f * (0.6 + 0.4 * m),
                  1.3, angle);
  }
}

void SeasonArt::DrawMini(Canvas& c, QSizeF size, const std::string& design, bool light) {
  const double W = size.width(), H = size.height();
  if (design == Christmas) {
    DrawGarland(c, {0.32 * W, H - 22}, 0.34 * W, 4, 3, light ? WireLightColor : WireColor, 9, 99, 1);
  } else if (design == Winter) {
    const Brush dot = Brush::Solid(light ? MiniSnowLightColor : White, 0.7);
    for (QPointF p : {QPointF(0.36 * W, H - 8), QPointF(0.42 * W, H - 19), QPointF(0.62 * W, H - 21),
                      QPointF(0.66 * W, H - 9)})
      c.Disc(p, 1, dot);
    DrawSnowman(c, {0.52 * W, H - 3}, 11, 3, 0, 1);
  }
}

void SeasonArt::DrawConnectScene(Canvas& c, const std::string& design, double lift, double top, double t) {
  t = Seconds(t);
  // The ground the figures stand on and the line the garland or snow cap follows. Only the line
  // moves with the lift: top 34 and lift 16.5 give 185 and 50.5.
  const double G = top + 151, L = top + lift;
  if (design == Christmas) {
    // The bulbs light one by one every quarter second, stay lit for a second, then go out.
    DrawGarland(c, {10, L - 2}, 200, 5, 7, WireColor, 15, int(std::fmod(std::floor(4 * t), 11)), 1);
    // Growth that slows towards the end: at 0.35 s D is 0.5 and E already 0.75.
    const double D = Clamp01(t / 0.7), E = 1 - (1 - D) * (1 - D);
    if (E > 0) {
      Pushed grow(c);
      // Qt applies the leftmost factor first, so the tree scales about its base point and stays on
      // the ground while it grows.
      grow.Transform(QTransform::fromTranslate(-206, -G) * QTransform::fromScale(E, E) *
                     QTransform::fromTranslate(206, G));
      DrawTree(c, {206, G}, 52, true, true, 1, std::abs(std::sin(3 * t)) * 0.35 + 0.45);
    }
    // The gifts wait half a second and reach full size at 0.8 s.
    const double F = Clamp01((t - 0.5) / 0.3);
    if (F > 0) {
      DrawGift(c, {18, G}, 26 * F, ScarfColor, TreeStarColor, 1);
      DrawGift(c, {176, G}, 22 * F, GiftColor2, ScarfColor, 1);
    }
    return;
  }
  // Seeding again on each call gives every flake the same three numbers each frame, so only t
  // moves it.
  SeededRandom g(5);
  for (int i = 0; i < 14; ++i) {
    const double o = g.NextDouble();
    const double m = g.NextDouble();
    const double l = g.NextDouble();
    // Falls 14 to 30 units a second and wraps after 200. With l 0.5 and m 0, ten seconds make 220,
    // which wraps to 20 and is drawn at 10.
    const double v = std::fmod((l * 16 + 14) * t + m * 200, 200);
    const double w = o * 220 + 5 * std::sin(1.3 * t + 6.28 * m);
    if (i % 4 == 0) DrawSnowflake(c, {w, v - 10}, 10, FlakeColor, 0.7, 1.2, 30 * t + 20 * i);
    else c.Disc({w, v - 10}, 1.6, Brush::Solid(White, 0.75));
  }
  const double D = Clamp01(t / 1.6);
  if (D > 0) {
    QPainterPath cap(QPointF(8, L));
    for (int j = 0; j < 8; ++j) {
      // Eight humps of 25.5 span 8 to 212, with full heights of 3, 4.6 and 6.2 in turn. A
      // quadratic curve rises half as far as its control point, hence the doubled rise below.
      const double x = 8 + 25.5 * j, rise = (3 + 1.6 * (j % 3)) * D;
      cap.quadTo(x + 12.75, L - 2 * rise, x + 25.5, L);
    }
    cap.closeSubpath();
    const Brush snow = Brush::Solid(White, 0.95);
    c.Path(cap, &snow);
  }
  // The wave starts at sin(0), so the arm leaves its rest position without a jump.
  const double arm = t > 1 ? 22 * std::sin(5 * (t - 1)) : 0;
  DrawSnowman(c, {206, G}, 46, t < 0.35 ? 1 : t < 0.7 ? 2 : 3, arm, 1);
}

void SeasonArt::DrawStepWire(Canvas& c, const std::vector<QPointF>& centres, uint32_t colour) {
  if (centres.size() < 2) return;
  // The whole wire hangs from the first marker's height; the other centres give only their x.
  const double y0 = centres.front().y() - 10;
  const double first = centres.front().x(), last = centres.back().x();
  QPainterPath wire(QPointF(first - 18, y0));
  wire.quadTo(first - 9, y0 + 3, first, y0);
  for (size_t i = 1; i < centres.size(); ++i)
    wire.quadTo((centres[i - 1].x() + centres[i].x()) / 2, y0 + 12, centres[i].x(), y0);
  wire.quadTo(last + 9, y0 + 3, last + 18, y0);
  const Pen pen = Pen::Of(colour, 1.5, Pen::Cap::Round);
  c.Path(wire, nullptr, &pen);
}

void SeasonArt::DrawBulbStep(Canvas& c, QPointF centre, int index, int current, uint32_t colour, double t) {
  t = Seconds(t);
  // Finished bulbs glow steadily, the current one pulses between 0.35 and 0.8, and later ones stay
  // dark in the caller's colour.
  if (index < current) DrawBulb(c, centre, 15, DoneBulbColor, true, 0, 1, 0.55);
  else if (index == current)
    DrawBulb(c, centre, 16, CurrentBulbColor, true, 0, 1, std::abs(std::sin(4 * t)) * 0.45 + 0.35);
  else DrawBulb(c, centre, 14, CurrentBulbColor, false, 0, 1, 0, colour);
}

void SeasonArt::DrawSnowmanStep(Canvas& c, QPointF centre, int index, int current, uint32_t colour, double t) {
  t = Seconds(t);
  const double hop = index == current ? std::abs(std::sin(5 * t)) * 1.6 : 0;
  // Later steps have more balls, up to three, so the figure shrinks to stay within the marker.
  const double size = index <= 0 ? 14 : index == 1 ? 10.5 : 8.5;
  DrawSnowman(c, {centre.x(), centre.y() + 8.5 - hop}, size, std::min(index + 1, 3), 0, 1,
              index > current ? std::optional<uint32_t>(colour) : std::nullopt);
}

void SeasonArt::ConnectScene(Canvas& c, const UI::SceneArgs& a) { DrawConnectScene(c, a.design, a.lift, a.top, a.t); }

void SeasonArt::StepMark(Canvas& c, const UI::StepMarkArgs& a) {
  constexpr uint32_t Pending = DesignConnectArt::Pending;
  if (a.design == Christmas) DrawBulbStep(c, a.centre, a.index, a.current, Pending, a.age);
  else if (a.design == Winter) DrawSnowmanStep(c, a.centre, a.index, a.current, Pending, a.age);
}

void SeasonArt::StepWire(Canvas& c, const std::vector<QPointF>& centres) { DrawStepWire(c, centres, WireColor); }

}  // namespace Pylonar::Designs
