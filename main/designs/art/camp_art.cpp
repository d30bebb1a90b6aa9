/*
 * Paints the camp from back to front: sky, ridges, pines, tent, fire. The backdrop, the small
 * preview, the connecting scene and the step marks are put together from the same pieces, sized by
 * the numbers passed in, so a change to DrawFire or DrawTent shows in several places. The
 * connecting scene turns its time into a fire intensity and a lit tent, and adds its own larger
 * glow in place of the pieces' built-in ones. A Pushed object limits each rotation or clip to its
 * scope.
 */
#include "main/designs/art/camp_art.h"

#include <algorithm>
#include <cmath>

#include "main/designs/art/style_lines.h"

namespace Pylonar::Designs {

namespace {
constexpr double Pi = 3.14159265358979323846;
constexpr uint32_t White = 0xFFFFFFFFu, Black = 0xFF000000u;

// Replaces the colour's own alpha. The product is cut, not rounded: 0.5 × 255 = 127.5 gives 127.
uint32_t WithAlphaF(uint32_t colour, double a) {
  // NaN makes no alpha (and no undefined conversion).
  auto byte = std::isnan(a) ? 0u : uint32_t(std::clamp(a, 0.0, 1.0) * 255);
  return (colour & 0x00FFFFFFu) | (byte << 24);
}

void Disc(Canvas& c, double x, double y, double r, uint32_t colour, double opacity = 1) {
  c.Disc({x, y}, r, Brush::Solid(colour, opacity));
}
}  // namespace

// Here a is the size, b the intensity, d the opacity and g the glow flag. Every length is a
// fraction of a, so the fire scales as a whole. Intensity selects one of three looks: dead with
// smoke at 0 or less, embers without a flame up to 0.15, and a flame above that.
void CampArt::DrawFire(Canvas& c, QPointF centre, double a, double b, double t, double d, bool g) {
  if (d <= 0.01) return;
  double cx = centre.x(), cy = centre.y();
  for (double angle : {-14.0, 14.0}) {
    // Created anew for each log, so the second tilt does not add to the first and the embers are
    // drawn unturned.
    Pushed turned(c);
    turned.Rotation(centre, angle);
    c.Fill({cx - 0.39 * a, cy - 0.06 * a, 0.78 * a, 0.12 * a}, Brush::Solid(b > 0 ? LogColour : UnlitLog, d), 0.06 * a);
    Disc(c, cx + 0.33 * a, cy, 0.0384 * a, LogEnd, 0.8 * d);
  }
  auto ember = [&](uint32_t colour, double r, double dx, double dy) { Disc(c, cx + dx * a, cy + dy * a, r * a, colour, d); };
  // A dead fire does not use t, so its smoke stands still.
  if (b <= 0) {
    ember(AshColour, 0.07, -0.13, -0.06);
    ember(DeadEmber2, 0.08, 0.02, -0.09);
    ember(DeadEmber3, 0.06, 0.15, -0.05);
    QPainterPath smoke({cx + 0.02 * a, cy - 0.18 * a});
    smoke.cubicTo({cx - 0.08 * a, cy - 0.3 * a}, {cx + 0.1 * a, cy - 0.4 * a}, {cx, cy - 0.55 * a});
    Pen pen = Pen::Of(Smoke, 0.035 * a, Pen::Cap::Round, 0.55 * d);
    c.Path(smoke, nullptr, &pen);
    return;
  }
  if (g) Disc(c, cx, cy - 0.2 * a, 0.42 * a, GlowColour, 0.16 * d * b);
  ember(BurningEmber, 0.06, -0.13, -0.04);
  ember(Lamp, 0.07, 0.02, -0.06);
  ember(FlameOuter, 0.05, 0.15, -0.03);
  // Runs from 0 at an intensity of 0.15 to 1 at full intensity, and scales the flame below.
  double k = StyleLines::SmoothStep(b, 0.15, 1);
  if (k <= 0) return;
  // Two sines of unrelated speeds make the flicker look irregular. Together they stay within
  // ±0.065, and at t = 0 they give 0, a flame at rest.
  double l = 0.04 * std::sin(7 * t) + 0.025 * std::sin(11.3 * t);
  // m is the flame's foot, v its height and w its width. For a = 50 at full intensity and at rest,
  // v is 39 and w is 21. The width starts at 0.6 of its full value, so a young flame is low and
  // broad.
  double m = cy - 0.06 * a, v = 0.78 * a * k * (1 + l), w = (0.4 * k + 0.6) * 0.42 * a;
  QPointF tip(cx + 1.2 * a * l, m - v);
  QPainterPath outer(tip);
  outer.cubicTo({cx + 0.55 * w, m - 0.55 * v}, {cx + 0.62 * w, m - 0.12 * v}, {cx + 0.18 * w, m});
  // The outline runs down the right side from the tip, across the foot, up the left side to a
  // second, lower tongue at 0.62 of the height, through a dip, and back to the tip.
  outer.lineTo(cx - 0.18 * w, m);
  outer.cubicTo({cx - 0.62 * w, m - 0.12 * v}, {cx - 0.5 * w, m - 0.5 * v}, {cx - 0.12 * w, m - 0.62 * v});
  outer.quadTo({cx - 0.02 * w, m - 0.45 * v}, {cx + 0.02 * w, m - 0.5 * v});
  outer.quadTo({cx + 0.05 * w, m - 0.8 * v}, tip);
  outer.closeSubpath();
  Brush fo = Brush::Solid(FlameOuter, d);
  c.Path(outer, &fo);
  double f = 0.55 * v, n = 0.5 * w;
  // The inner flame leans the other way and half as far, so the two tips part as the fire
  // flickers.
  QPointF s(cx - 0.6 * a * l, m - f);
  QPainterPath inner(s);
  inner.cubicTo({cx + 0.6 * n, m - 0.5 * f}, {cx + 0.5 * n, m - 0.05 * f}, {cx, m});
  inner.cubicTo({cx - 0.5 * n, m - 0.05 * f}, {cx - 0.6 * n, m - 0.45 * f}, s);
  inner.closeSubpath();
  Brush fi = Brush::Solid(FlameInner, d);
  c.Path(inner, &fi);
}

// base is the middle of the ground line, W the width and d the opacity. The height follows from
// the width, 0.68 × W.
void CampArt::DrawTent(Canvas& c, QPointF base, double W, bool lit, double d, bool night, bool g) {
  if (d <= 0.01) return;
  double x = base.x(), y = base.y(), H = 0.68 * W;
  uint32_t left = night ? TentNightLeft : TentLeft, right = night ? TentNightRight : TentRight;
  // Drawn first so that the canvas covers the middle of the glow.
  if (lit && g) Disc(c, x, y - 0.3 * H, 0.55 * W, GlowColour, 0.14 * d);
  c.Polygon({{x - 0.5 * W, y}, {x, y - H}, {x, y}}, Brush::Solid(left, d));
  c.Polygon({{x, y - H}, {x + 0.5 * W, y}, {x, y}}, Brush::Solid(right, d));
  c.Polygon({{x, y - 0.62 * H}, {x + 0.17 * W, y}, {x - 0.17 * W, y}}, Brush::Solid(lit ? DoorLit : DoorUnlit, d));
  if (lit) Disc(c, x, y - 0.16 * H, 0.05 * W, Lamp, d);
  Pen guy = Pen::Of(night ? GuyNight : GuyDay, 0.025 * W, Pen::Cap::Round, d);
  c.Line({x, y - H}, {x, y - 1.08 * H}, guy);
  c.Line({x - 0.5 * W, y}, {x - 0.57 * W, y + 0.04 * W}, guy);
  c.Line({x + 0.5 * W, y}, {x + 0.57 * W, y + 0.04 * W}, guy);
  c.Line({x - 0.52 * W, y}, {x + 0.52 * W, y}, Pen::Of(Black, 0.02 * W, Pen::Cap::Flat, 0.22 * d));
}

void CampArt::DrawPine(Canvas& c, QPointF base, double H, uint32_t colour) {
  double x = base.x(), y = base.y();
  c.Fill({x - 0.05 * H, y - 0.14 * H, 0.1 * H, 0.14 * H}, Brush::Solid(WoodColour));
  for (int i = 0; i < 3; ++i) {
    // Each tier is 0.42 × H high but starts 0.26 × H below the last, so they overlap by 0.16 × H
    // and grow wider downwards. The lowest ends 0.06 × H above the ground, where the trunk shows.
    double yi = y - H + 0.26 * H * i, wi = 0.62 * H * (0.55 + 0.22 * i);
    c.Polygon({{x, yi}, {x + 0.5 * wi, yi + 0.42 * H}, {x - 0.5 * wi, yi + 0.42 * H}}, Brush::Solid(colour));
  }
}

void CampArt::DrawRidge(Canvas& c, double W, double H, double bottom, const std::vector<QPointF>& points,
                        uint32_t colour) {
  if (points.empty()) return;
  // The first point's x is ignored and taken as 0. H scales the points while bottom closes the
  // shape, and the two may differ: the connecting scene uses 199 and its ground line.
  std::vector<QPointF> poly{{0, H * points.front().y()}};
  for (size_t i = 1; i < points.size(); ++i) poly.emplace_back(W * points[i].x(), H * points[i].y());
  poly.emplace_back(W, bottom);
  poly.emplace_back(0, bottom);
  c.Polygon(poly, Brush::Solid(colour));
}

void CampArt::Glow(Canvas& c, QPointF centre, double r, uint32_t colour, double alpha, double mid) {
  if (alpha <= 0.01 || r <= 0.5) return;
  // The outer stop keeps the colour and loses only the alpha, so the glow does not shift in hue as
  // it fades.
  Brush b = Brush::Radial({{0, WithAlphaF(colour, alpha)}, {0.55, WithAlphaF(colour, alpha * mid)}, {1, WithAlphaF(colour, 0)}});
  c.Disc(centre, r, b);
}

void CampArt::DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  double w = size.width(), h = size.height();
  // The band takes 0.32 of the height up to 200: a window 400 high gets 128, one 1000 high gets
  // 200.
  double B = std::min(0.32 * h, 200.0);
  uint32_t E = BaseColour(light);
  if (light) {
    // The last stop is the window's base colour, so the sky runs into the area below without an
    // edge.
    c.Fill({0, 0, w, B}, Brush::Vertical({{0, 0xFF7FC4EEu}, {0.62, 0xFFBFE3F5u}, {1, E}}));
    constexpr uint32_t Sun = 0xFFFFD35Au;
    Disc(c, 0.62 * w, 0.28 * B, 24, Sun, 0.35);
    Disc(c, 0.62 * w, 0.28 * B, 15, Sun);
    double u = 0.12 * w, v = 0.2 * B;
    Brush cloud = Brush::Solid(White, 0.85);
    c.Ellipse({u, v, 44, 12}, &cloud);
    c.Disc({u + 16, v + 2}, 9, cloud);
    c.Disc({u + 28, v + 4}, 7, cloud);
  } else {
    c.Fill({0, 0, w, B}, Brush::Vertical({{0, 0xFF0A1128u}, {0.7, 0xFF1C2850u}, {1, E}}));
    static const double stars[10][2] = {{0.08, 0.22}, {0.3, 0.09}, {0.52, 0.3}, {0.7, 0.14}, {0.9, 0.36},
                                        {0.44, 0.46}, {0.18, 0.5}, {0.62, 0.06}, {0.78, 0.42}, {0.36, 0.2}};
    for (int i = 0; i < 10; ++i) Disc(c, stars[i][0] * w, 0.75 * B * stars[i][1] + 6, i % 2 ? 0.9 : 1.3, White, 0.85);
    Disc(c, 0.64 * w, 0.22 * B, 12, 0xFFF3EBC8u);
    // Covers the upper left of the moon with a dark sky tone, which leaves a crescent.
    Disc(c, 0.64 * w - 6, 0.22 * B - 3, 10.5, 0xFF10183Au);
  }
  DrawRidge(c, w, B, B, {{0, 0.74}, {0.16, 0.43}, {0.28, 0.63}, {0.46, 0.33}, {0.66, 0.66}, {0.82, 0.48}, {1, 0.67}},
            FarRidgeColour(light));
  if (light) {
    // The snow sits on the far ridge's peak at (0.46, 0.33) and has to move with that point. It is
    // painted before the near ridge so that the latter can cover it.
    double px = 0.46 * w, py = 0.33 * B;
    c.Polygon({{px, py}, {px + 0.045 * w, py + 0.09 * B}, {px + 0.02 * w, py + 0.08 * B}, {px, py + 0.12 * B},
               {px - 0.02 * w, py + 0.07 * B}, {px - 0.04 * w, py + 0.09 * B}},
              Brush::Solid(White, 0.8));
  }
  DrawRidge(c, w, B, B, {{0, 0.84}, {0.14, 0.68}, {0.3, 0.8}, {0.47, 0.63}, {0.64, 0.82}, {0.8, 0.7}, {1, 0.83}},
            NearRidgeColour(light));
  uint32_t pine = PineColour(light);
  DrawPine(c, {0.88 * w, 0.9 * B}, 0.24 * B, pine);
  DrawPine(c, {0.94 * w, 0.92 * B}, 0.18 * B, pine);
  DrawPine(c, {0.83 * w, 0.93 * B}, 0.15 * B, pine);
  // Fades the feet of the hills and pines into the base colour. One unit more than the band's
  // height covers the seam at its lower edge.
  c.Fill({0, 0.9 * B, w, 0.1 * B + 1}, Brush::Vertical({{0, E & 0x00FFFFFFu}, {1, E}}));
}

void CampArt::DrawMini(Canvas& c, QSizeF size, bool light) {
  double w = size.width(), h = size.height(), e = h - 8;
  c.Polygon({{0, e - 10}, {0.3 * w, e - 30}, {0.55 * w, e - 14}, {0.8 * w, e - 34}, {w, e - 16}, {w, h}, {0, h}},
            Brush::Solid(FarRidgeColour(light)));
  DrawTent(c, {0.42 * w, e}, 0.62 * h, !light, 1, !light, true);
  // A time of 0 gives a full flame without flicker, so the preview stays still.
  DrawFire(c, {0.72 * w, e - 3}, 0.32 * h, 1, 0, 1, true);
}

void CampArt::DrawConnectScene(Canvas& c, double t, bool terminal, double clock) {
  constexpr double Hz = 159.2;
  // A single swell after the connection completes: 0 at once, 1 at 0.3 s and 0 again from 0.6 s. A
  // clock of -1 keeps it at 0.
  double e = clock >= 0 ? std::sin(Pi * StyleLines::SmoothStep(clock, 0, 0.6)) : 0;
  Pushed clipped(c);
  QPainterPath card;
  card.addRoundedRect(QRectF(0, 0, 220, 199), 14, 14);
  // Set before anything is painted, so the whole scene is cut to the rounded card.
  clipped.Clip(card);
  c.Fill({0, 0, 220, Hz}, Brush::Vertical({{0, SceneSkyTop}, {1, SceneSkyBottom}}));
  static const double stars[8][2] = {{0.1, 0.1}, {0.24, 0.2}, {0.42, 0.08}, {0.56, 0.22},
                                     {0.7, 0.07}, {0.9, 0.3},  {0.33, 0.32}, {0.62, 0.36}};
  for (int i = 0; i < 8; ++i)
    Disc(c, 220 * stars[i][0], 199 * stars[i][1], i % 2 ? 0.9 : 1.3, White,
         std::clamp(0.55 + 0.45 * std::sin(2.2 * t + 2 * i), 0.0, 1.0));
  Disc(c, 180.4, 27.86, 10, SceneMoon);
  Disc(c, 175.4, 24.86, 8.5, SceneMoonShadow);
  DrawRidge(c, 220, 199, Hz, {{0, 0.6}, {0.17, 0.4}, {0.33, 0.56}, {0.52, 0.35}, {0.73, 0.55}, {1, 0.38}},
            FarRidgeColour(false));
  DrawRidge(c, 220, 199, Hz, {{0, 0.7}, {0.2, 0.6}, {0.45, 0.68}, {0.7, 0.58}, {1, 0.66}}, NearRidgeColour(false));
  DrawPine(c, {13.2, Hz}, 34, PineColour(false));
  DrawPine(c, {28.6, Hz}, 26, PineColour(false));
  c.Fill({0, Hz, 220, 39.8}, Brush::Solid(Ground));
  c.Line({0, Hz}, {220, Hz}, Pen::Of(Black, 1, Pen::Cap::Flat, 0.12));

  // The intensity in three stages: faint embers, a flickering kindling, then growth to full
  // between 1.2 and 1.8 s. It stays above 0 throughout, so DrawFire does not show its dead look.
  // The last stage starts at 0.15, where the flame begins.
  double k = t < 0.5   ? 0.02
             : t < 1.2 ? 0.04 + 0.1 * StyleLines::SmoothStep(t, 0.5, 1.2) + 0.03 * std::sin(13 * t)
                       : 0.15 + 0.85 * StyleLines::SmoothStep(t, 1.2, 1.8);
  Glow(c, {145.2, 149.2}, (70 + 30 * e) * (0.4 + 0.6 * k) * (1 + 0.04 * std::sin(6 * t)), SceneGlow, 0.6 * k, 0.3);
  bool lit = t > 1.8;
  DrawTent(c, {74.8, Hz}, 96, lit, 1, true, false);
  if (lit) {
    // Light spills from the tent door. 0.17 is half the door's width in DrawTent, and it widens to
    // 0.25 within 0.4 s of completion. The upper corner, 159.2 - 0.62 × 0.68 × 96 = 118.7264, is
    // the door's top, so these numbers depend on the tent's proportions.
    double q = 0.17 + (clock >= 0 ? 0.08 * StyleLines::SmoothStep(clock, 0, 0.4) : 0);
    c.Polygon({{74.8, 118.7264}, {74.8 + 96 * q, Hz}, {74.8 - 96 * q, Hz}},
              Brush::Solid(DoorLight, 0.35 + 0.1 * std::sin(5 * t) + 0.5 * e));
  }
  DrawFire(c, {145.2, 161.2}, 48 * (1 + 0.35 * e), k, t, 1, false);
  if (t > 1.4) {
    for (int i = 0; i < 4; ++i) {
      // Four sparks share one path a quarter apart. At t = 2 they stand at 0.6, 0.85, 0.1 and 0.35
      // of the climb, and each fades as it rises.
      double g = 0.8 * t + 0.25 * i;
      g -= std::floor(g);
      Disc(c, 145.2 + 7 * std::sin(3 * (t + i)), 133.2 - 46 * g, 1.6, FlameInner, std::clamp(0.9 * (1 - g), 0.0, 1.0));
    }
  }
  Pen post = Pen::Of(WoodColour, 3);
  if (terminal) {
    c.Line({198, 135.2}, {198, Hz}, post);
    c.Fill({182, 119.2, 32, 20}, Brush::Solid(BoardColour), 3);
    auto [chevron, underscore] = StyleLines::PromptGlyph({198, 129.2}, 14);
    StyleLines::StrokeLine(c, chevron, SignInk, 2, 1);
    StyleLines::StrokeLine(c, underscore, SignInk, 2, 1);
  } else {
    c.Line({198, 125.2}, {198, Hz}, post);
    Glow(c, {198, 133.2}, 22, Lantern, 0.4, 0.4);
    c.Fill({191, 125.2, 14, 16}, Brush::Solid(Lantern, 0.85 + 0.15 * std::sin(3 * t)), 3);
    c.Fill({189, 122.2, 18, 4}, Brush::Solid(WoodColour), 2);
  }
}

// A done step burns fully, and adding the step to the time keeps neighbouring flames from moving
// together. The current one swings between 0.12 and 0.22, so its small flame comes and goes around
// 0.15. A pending one is dead and at 45 per cent opacity.
void CampArt::DrawStepMark(Canvas& c, QPointF centre, int step, int current, double t) {
  QPointF at(centre.x(), centre.y() + 5);
  if (step < current) DrawFire(c, at, 18, 1, t + step, 1, true);
  else if (step == current) DrawFire(c, at, 18, 0.12 + 0.1 * (0.5 + 0.5 * std::sin(5 * t)), t, 1, true);
  else DrawFire(c, at, 18, 0, 0, 0.45, true);
}

}  // namespace Pylonar::Designs
