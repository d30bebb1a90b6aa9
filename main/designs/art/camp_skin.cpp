/*
 * Draws the camp look straight onto a canvas from sizes and flags. No function keeps state between
 * calls, so the same arguments give the same picture and a caller repaints by calling again. Later
 * shapes cover earlier ones, so the order of calls inside a function is the stacking order:
 * shadows and glows first, faces next, highlights last. PaintCloth and PaintPlank draw nothing
 * unless told that the camp design is current, while the others draw in any design.
 */
#include "main/designs/art/camp_skin.h"

#include <algorithm>
#include <cmath>

#include "main/designs/art/camp_art.h"
#include "main/designs/art/style_lines.h"

namespace Pylonar::Designs {

namespace {
constexpr double Pi = 3.14159265358979323846;
constexpr uint32_t White = 0xFFFFFFFFu, Black = 0xFF000000u;

// Colours of the boards, arrows, logs, tent buttons and the card scene.
uint32_t Rope(bool light) { return light ? CampArt::GuyDay : 0xFFA08E72u; }
uint32_t BoardTop(bool light) { return light ? 0xFFE3B77Au : 0xFF7A5634u; }
uint32_t BoardBottom(bool light) { return light ? 0xFFCF9F60u : 0xFF654528u; }
uint32_t BoardEdge(bool light) { return light ? 0xFF9A6B3Au : 0xFF3E2A18u; }
uint32_t BoardSeam(bool light) { return light ? 0xFFA8783Fu : 0xFF4A331Eu; }
uint32_t BoardNail(bool light) { return light ? CampArt::SignShadow : 0xFF2A1C10u; }
constexpr uint32_t ArrowTop = 0xFFD8AE72u, ArrowBottom = 0xFFB98A4Eu, ArrowSelTop = 0xFFE98A4Au,
                   ArrowSelBottom = 0xFFC9652Eu;
constexpr uint32_t LogShadow = 0xFF3A2614u, LogInner = 0xFFE6C48Eu, LogRing = 0xFFB08A58u;
constexpr uint32_t TentIconLeft = 0xFFF2E2C4u, TentIconRight = 0xFFD9C29Au, TentIconLine = 0xFF6A4A2Au,
                   TentIconGround = 0xFF8A6A44u;
constexpr uint32_t DaySkyTop = 0xFF86C8EEu, DaySkyBottom = 0xFFCDEAF6u, Sun = 0xFFFFD35Au, DayGround = 0xFF7FA865u;
uint32_t Ash(bool light) { return light ? 0xFFCFC6B8u : 0xFF3A3631u; }
constexpr uint32_t DayStones[3] = {0xFF9C968Cu, 0xFFB2ACA2u, 0xFF86807Au};
constexpr uint32_t NightStones[3] = {0xFF5A5650u, 0xFF6A665Eu, 0xFF4A4742u};
// Wraps the index, so the eight stones of DrawReach take the three shades in turn: 0, 1, 2, 0, 1,
// 2, 0, 1.
uint32_t Stone(bool light, size_t i) { return light ? DayStones[i % 3] : NightStones[i % 3]; }
uint32_t Wire(bool light) { return light ? 0xFF5A4A38u : 0xFF8A7C66u; }
constexpr uint32_t Socket = 0xFF5A4A38u, LitBulb = 0xFFFFD76Au, Highlight = 0xFFFFFBE8u;
uint32_t UnlitBulb(bool light) { return light ? 0xFFD8D2C4u : 0xFF4A4640u; }

void Disc(Canvas& c, double x, double y, double r, uint32_t colour, double opacity = 1) {
  c.Disc({x, y}, r, Brush::Solid(colour, opacity));
}
void Oval(Canvas& c, double x, double y, double a, double b, const Brush& fill, const Pen* pen = nullptr) {
  c.Ellipse({x - a, y - b, 2 * a, 2 * b}, &fill, pen);
}
}  // namespace

Pen CampSkin::StitchPen(uint32_t colour, double t) {
  Pen p = Pen::Of(colour, t);
  // Dash lengths count in pen widths, so the division by t keeps them constant in canvas units: at
  // 1.4 the dash is 3.57 widths, which is 5 again. A thickness of 0 has no valid result here.
  p.dashes = {5 / t, 3.5 / t};
  return p;
}

void CampSkin::PaintCloth(Canvas& c, QSizeF s, double radius, const Cloth& cloth, bool camp, bool light) {
  if (!camp || !cloth.stitched) return;
  double i = cloth.inset, w = s.width(), h = s.height();
  // The seam runs parallel to the panel's edge, so its corner radius shrinks by the inset and
  // stops at 0: radius 10 with inset 4 gives 6, radius 3 gives a square corner.
  double r = std::max(0.0, radius - i);
  // A seam needs more than 6 units left in both directions. With inset 4 a width of 14 leaves
  // exactly 6 and gets none; 15 leaves 7 and gets one.
  if (w - 2 * i > 6 && h - 2 * i > 6) {
    Pen seam = StitchPen(cloth.stitchColour.value_or(StitchDefault(light)), 1.4);
    c.Rect({i, i, w - 2 * i, h - 2 * i}, r, nullptr, &seam);
  }
  // Pins ignore the size check above, but a cloth that is not stitched has already returned and
  // gets none. They start 3 above the panel.
  if (cloth.pins)
    for (double x : {16.0, w - 16}) c.Polygon({{x - 3, -3}, {x + 3, -3}, {x, 6}}, Brush::Solid(PinColour));
}

void CampSkin::PaintPlank(Canvas& c, QSizeF s, double radius, bool camp, bool light) {
  if (!camp) return;
  double w = s.width(), h = s.height();
  Pen rope = Pen::Of(Rope(light), 2);
  // The ropes start 20 above the board, so the caller must leave that room, as CampPanel does with
  // its reach. They go first so that the board covers their lowest 4 units.
  c.Line({48, -20}, {48, 4}, rope);
  c.Line({w - 48, -20}, {w - 48, 4}, rope);
  Brush face = Gradient(BoardTop(light), BoardBottom(light));
  Pen edge = Pen::Of(BoardEdge(light), 1.2);
  c.Rect({0, 0, w, h}, radius, &face, &edge);
  Pen seam = Pen::Of(BoardSeam(light), 1, Pen::Cap::Flat, 0.7);
  // Stops short of the last 10 units, so no seam crowds the bottom edge: a height of 56 has none,
  // since 46 is not below 46, and 148 has seams at 46 and 92 but not at 138.
  for (double y = 46; y < h - 10; y += 46) c.Line({6, y}, {w - 6, y}, seam);
  Disc(c, 12, 12, 2.8, BoardNail(light));
  Disc(c, w - 12, 12, 2.8, BoardNail(light));
}

void CampSkin::PaintArrow(Canvas& c, QSizeF s, bool selected) {
  double w = s.width(), h = s.height(), k = ArrowTip(h);
  // The shadow is the face moved 1 right and 2 down. The face below keeps 2 free at top and
  // bottom, so the shadow still ends at h, though its tip runs 1 past w.
  c.Polygon({{1, 4}, {w - k + 1, 4}, {w + 1, h / 2 + 2}, {w - k + 1, h}, {1, h}}, Brush::Solid(CampArt::SignShadow, 0.35));
  c.Polygon({{0, 2}, {w - k, 2}, {w, h / 2}, {w - k, h - 2}, {0, h - 2}},
            selected ? Gradient(ArrowSelTop, ArrowSelBottom) : Gradient(ArrowTop, ArrowBottom));
  c.Line({4, 0.55 * h}, {w - k - 2, 0.52 * h}, Pen::Of(Black, 1, Pen::Cap::Flat, 0.12));
  Disc(c, 5, h / 2, 1.6, CampArt::SignShadow);
}

void CampSkin::DrawLogFace(Canvas& c, QRectF r) {
  // Only the centre comes from r. The radii are fixed, so the log is 32 across whatever the
  // rectangle's size.
  double cx = r.center().x(), cy = r.center().y();
  Disc(c, cx, cy + 1.5, 16, LogShadow);
  Disc(c, cx, cy, 16, CampArt::BoardBottom);
  Disc(c, cx, cy, 13, LogInner);
  Pen ring = Pen::Of(LogRing, 1), inner = Pen::Of(LogRing, 0.8);
  c.Ellipse({cx - 9.5, cy - 9.5, 19, 19}, nullptr, &ring);
  c.Ellipse({cx - 5.5, cy - 5.5, 11, 11}, nullptr, &inner);
}

void CampSkin::DrawTentIcon(Canvas& c, QRectF r) {
  // Takes only the size of r and measures from the canvas origin, so a caller has to place the
  // icon by moving the canvas or the widget.
  double w = r.width(), h = r.height();
  c.Polygon({{0.06 * w, 0.9 * h}, {0.5 * w, 0.1 * h}, {0.94 * w, 0.9 * h}}, Brush::Solid(TentIconLeft));
  c.Polygon({{0.5 * w, 0.1 * h}, {0.94 * w, 0.9 * h}, {0.5 * w, 0.9 * h}}, Brush::Solid(TentIconRight));
  Pen line = Pen::Of(TentIconLine, 2.2, Pen::Cap::Round);
  c.Line({0.5 * w, 0.42 * h}, {0.5 * w, 0.76 * h}, line);
  // The half length is taken from h, not w, so both strokes of the cross are 0.34 of h long: at 22
  // × 18 each measures 6.12.
  c.Line({0.5 * w - 0.17 * h, 0.59 * h}, {0.5 * w + 0.17 * h, 0.59 * h}, line);
  c.Line({0, 0.93 * h}, {w, 0.93 * h}, Pen::Of(TentIconGround, 1.2));
}

void CampSkin::DrawLantern(Canvas& c, QRectF r) {
  double cx = r.width() / 2, cy = r.height() / 2 + 1;
  // The glow ends in its own colour at alpha 0, so it fades out without a rim. The lantern's body
  // then covers its middle.
  c.Disc({cx, cy}, 7, Brush::Radial({{0, 0x8CFFCF6Au}, {1, 0x00FFCF6Au}}));
  c.Fill({cx - 3.5, cy - 4.5, 7, 9}, Brush::Solid(CampArt::Lantern), 2);
  c.Fill({cx - 4.5, cy - 6, 9, 2}, Brush::Solid(CampArt::WoodColour), 1);
}

void CampSkin::PaintScene(Canvas& c, QSizeF s, bool ssh, std::optional<bool> reachable, bool light) {
  double W = s.width(), H = s.height();
  if (W < 10 || H < 10) return;
  // The horizon: ridges, tent, sign post and fire all stand on this line, and the ground fills
  // what is below it.
  double hz = 0.78 * H;
  c.Fill({0, 0, W, hz}, light ? Gradient(DaySkyTop, DaySkyBottom) : Gradient(CampArt::SceneSkyTop, CampArt::SceneSkyBottom));
  if (light) {
    Disc(c, 0.84 * W, 0.18 * H, 10, Sun);
    Oval(c, 0.2 * W, 0.16 * H, 16, 5, Brush::Solid(White, 0.9));
  } else {
    for (auto [fx, fy] : {std::pair{0.12, 0.14}, {0.3, 0.08}, {0.55, 0.2}, {0.7, 0.1}, {0.92, 0.28}, {0.42, 0.32}})
      Disc(c, fx * W, fy * H, 1.1, White, 0.85);
    Disc(c, 0.84 * W, 0.18 * H, 9, CampArt::SceneMoon);
    // A smaller disc moved up and left covers part of the moon and leaves a crescent at the lower
    // right.
    Disc(c, 0.84 * W - 4.5, 0.18 * H - 3, 7.5, CampArt::SceneMoonShadow);
  }
  // Spreads the heights, given as fractions of H, evenly from the left edge to the right one and
  // closes the shape along the horizon. Six values at W = 200 stand 40 apart. It needs at least
  // two values, since it divides by their count less one.
  auto ridge = [&](std::vector<double> f, uint32_t colour) {
    std::vector<QPointF> poly;
    for (size_t i = 0; i < f.size(); ++i) poly.emplace_back(double(i) * W / double(f.size() - 1), H * f[i]);
    poly.emplace_back(W, hz);
    poly.emplace_back(0, hz);
    c.Polygon(poly, Brush::Solid(colour));
  };
  ridge({0.55, 0.38, 0.5, 0.33, 0.49, 0.36}, CampArt::FarRidgeColour(light));
  ridge({0.66, 0.56, 0.63, 0.55, 0.62}, CampArt::NearRidgeColour(light));
  c.Fill({0, hz, W, H - hz}, Brush::Solid(light ? DayGround : CampArt::Ground));
  // One scale for tent, sign and fire, limited by both sides so that a wide or a narrow card keeps
  // them in proportion: 200 × 100 gives l = min(50, 60) = 50 and R = 31.
  double l = std::min(0.5 * H, 0.3 * W), R = 0.62 * l;
  if (ssh) {
    // The sign's top edge. At 200 × 100 the board spans 47 to 69 and the post 62 to 78, so the
    // board, drawn second, hides the post's upper end.
    double t = hz - R;
    c.Line({0.62 * W, t + 0.3 * l}, {0.62 * W, hz}, Pen::Of(CampArt::WoodColour, 3));
    c.Fill({0.62 * W - 0.36 * l, t, 0.72 * l, 0.44 * l}, Brush::Solid(CampArt::BoardColour), 3);
    auto [chevron, underscore] = StyleLines::PromptGlyph({0.62 * W, t + 0.22 * l}, 0.3 * l);
    StyleLines::StrokeLine(c, chevron, CampArt::SignInk, 2.2, 1);
    StyleLines::StrokeLine(c, underscore, CampArt::SignInk, 2.2, 1);
  } else {
    // Comparing the optional with true makes an unknown host count as not lit, the same as an
    // unreachable one.
    CampArt::DrawTent(c, {0.5 * W, hz}, 1.25 * l, reachable == true, 1, !light, false);
  }
  QPointF f(ssh ? 0.38 * W : 0.76 * W, hz + 1);
  if (reachable == true)
    c.Disc({f.x(), hz - 7}, 0.7 * l, Brush::Radial({{0, light ? 0x50FFB45Au : 0x82FFB45Au}, {1, 0x00FFB45Au}}));
  // Three states, not two: !reachable means the answer is still unknown and gives 0.05, a
  // reachable host gives 1 and an unreachable one 0.
  CampArt::DrawFire(c, f, R, !reachable ? 0.05 : *reachable ? 1 : 0, 0, 1, false);
}

void CampSkin::DrawReach(Canvas& c, QRectF r, std::optional<bool> reachable, bool light) {
  double d = r.width() / 2, cx = r.x() + d, cy = r.y() + r.height() / 2;
  Disc(c, cx, cy, 0.72 * d, Ash(light));
  Pen outline = Pen::Of(Black, 0.8, Pen::Cap::Flat, 0.18);
  for (int i = 0; i < 8; ++i) {
    // Steps of 45 degrees, starting at the top and turned by 0.2 radians so that the ring does not
    // look aligned to the axes. Even stones are slightly larger than odd ones.
    double a = i * Pi / 4 - Pi / 2 + 0.2;
    double px = cx + 0.74 * d * std::cos(a), py = cy + 0.74 * d * std::sin(a), rr = (i % 2 ? 0.24 : 0.27) * d;
    Oval(c, px, py, rr, 0.88 * rr, Brush::Solid(Stone(light, size_t(i))), &outline);
    Oval(c, px - 0.25 * rr, py - 0.3 * rr, 0.4 * rr, 0.3 * rr, Brush::Solid(White, 0.18));
  }
  CampArt::DrawFire(c, {cx, cy + 0.38 * d}, 1.05 * d, !reachable ? 0.05 : *reachable ? 1 : 0, 0, 1, false);
}

void CampSkin::PaintBulbs(Canvas& c, const std::vector<Bulb>& bulbs, bool light) {
  if (bulbs.empty()) return;
  double top = bulbs.front().y;
  for (const Bulb& b : bulbs) top = std::min(top, b.y);
  // All bulbs share one wire, so the highest face sets its height, 11 above that face but never
  // less than 1: a top of 5 would give -6 and becomes 1.
  double y0 = std::max(1.0, top - 11);
  QPainterPath wire({std::max(0.0, bulbs.front().x - bulbs.front().w / 2 - 30), y0});
  for (size_t i = 0; i < bulbs.size(); ++i) {
    // Each span ends halfway to the next face's centre, and the last one 30 past its face's right
    // edge. The list's order counts, not the positions.
    double end = i + 1 < bulbs.size() ? (bulbs[i].x + bulbs[i + 1].x) / 2 : bulbs[i].x + bulbs[i].w / 2 + 30;
    wire.quadTo({bulbs[i].x, y0 + 9}, {end, y0});
  }
  Pen pen = Pen::Of(Wire(light), 1.1);
  c.Path(wire, nullptr, &pen);
  // A quadratic curve reaches half the depth of its control point, so the wire, pulled towards 9
  // below, sags 4.5. The bulbs hang from that depth.
  double a = y0 + 4.5;
  for (const Bulb& b : bulbs) {
    if (b.lit) {
      c.Disc({b.x, a + 5}, 13, Brush::Radial({{0, 0xBEFFBE46u}, {1, 0x00FFBE46u}}));
      Brush pool = Brush::Radial({{0, light ? 0x46FFC864u : 0x32FFC864u}, {1, 0x00FFC864u}});
      // Centre and origin move together to the middle of the top edge, so the light falls
      // downwards from the bulb onto the face.
      pool.centre = pool.origin = QPointF(0.5, 0);
      c.Fill({b.x - b.w / 2, a + 6, b.w, 34}, pool);
    }
    c.Fill({b.x - 2.5, a - 1, 5, 3}, Brush::Solid(Socket), 1);
    Oval(c, b.x, a + 7, 4, 5, Brush::Solid(b.lit ? LitBulb : UnlitBulb(light)));
    if (b.lit) Oval(c, b.x - 0.8, a + 6, 1.2, 2, Brush::Solid(Highlight));
  }
}

}  // namespace Pylonar::Designs
