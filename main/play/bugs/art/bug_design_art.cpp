/*
 * Paints the bug hunt design's preview case, step markers and title mark by layering plain fills
 * with sprites from BugSprites. DrawMini sizes a case and hands it to DrawJar, while DrawStepMark
 * picks a pinned, fluttering or faint insect by comparing two step numbers. Apart from one paint
 * callback kept for the title mark, nothing is remembered between calls, so animation depends
 * wholly on the time passed in.
 */
#include "main/play/bugs/art/bug_design_art.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/play/bugs/art/bug_sprites.h"

namespace Pylonar::Play::Bugs::BugDesignArt {

namespace {
using Designs::Brush;
using Designs::Canvas;
constexpr uint32_t White = 0xFFFFFFFFu, CaseShadow = 0x33000000u, TopShade = 0x22000000u, LeftShade = 0x18000000u;
const uint32_t CaseTop = BugColors::Shades[1], CaseBottom = BugColors::Shades[0], CaseInside = BugColors::Shades[2];
}  // namespace

void DrawJar(Canvas& c, const QRectF& r, const std::vector<int>& kinds, double a) {
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height(), u = 0.09 * H;
  c.Fill({X + 0.4 * u, Y + 0.6 * u, W, H}, Brush::Solid(CaseShadow, a), 0.5 * u);
  Brush glass = Brush::Vertical({{0, CaseTop}, {1, CaseBottom}});
  glass.opacity = std::clamp(a, 0.0, 1.0);
  c.Fill(r, glass, 0.5 * u);
  const QRectF in = r.adjusted(u, u, -u, -u);
  c.Fill(in, Brush::Solid(CaseInside, a));
  c.Fill({in.x(), in.y(), in.width(), 0.5 * u}, Brush::Solid(TopShade, a));
  c.Fill({in.x(), in.y(), 0.5 * u, in.height()}, Brush::Solid(LeftShade, a));
  const size_t n = kinds.size();
  // Specimens share the inside width equally but stay square: in a 300 × 100 case, six kinds get
  // cells of 47 and sprites of 0.78 · 47 = 36.66. An empty list skips the loop and leaves a bare
  // case.
  const double cell = n >= 2 ? in.width() / double(n) : in.width(), s = 0.78 * std::min(cell, in.height());
  for (size_t i = 0; i < n; ++i) {
    const QPointF mid(in.x() + (double(i) + 0.5) * cell, in.y() + 0.5 * in.height());
    BugSprites::DrawSpecimen(c, kinds[i], {mid.x() - s / 2, mid.y() - s / 2, s, s}, kinds[i] == RareKind ? 3 : 1, false, a);
  }
  const double ix = in.x(), iy = in.y(), iw = in.width(), ih = in.height();
  c.Polygon({{ix + 0.15 * iw, iy}, {ix + 0.32 * iw, iy}, {ix + 0.12 * iw, iy + ih}, {ix - 0.05 * iw, iy + ih}},
            Brush::Solid(White, 0.12 * a));
}

void DrawMini(Canvas& c, QSizeF size) {
  const double k = 0.36 * size.height();
  DrawJar(c, {0.5 * size.width() - 0.95 * k, size.height() - k - 4, 1.9 * k, k}, {std::begin(CaseKinds), std::end(CaseKinds)},
          1);
}

// Swings between 0.45 and 1, so the sprite never collapses to a line: t = 0 gives 0.45 and t =
// π/16 gives 1.
double FlapScale(double t) { return 0.45 + 0.55 * std::abs(std::sin(8 * t)); }

void DrawFlap(Canvas& c, int kind, QPointF at, double s, double t, double degrees, double a) {
  QTransform m;
  // The last call acts first on a point, so the squeeze runs along the insect's own width before
  // the turn, both about its centre.
  m.translate(at.x(), at.y());
  m.rotate(degrees);
  m.scale(FlapScale(t), 1);
  m.translate(-at.x(), -at.y());
  Designs::Pushed pushed(c);
  pushed.Transform(m);
  BugSprites::DrawBug(c, kind, {at.x() - s / 2, at.y() - s / 2, s, s}, a);
}

void DrawStepMark(Canvas& c, QPointF centre, int step, int current, double t) {
  const QRectF R(centre.x() - 11, centre.y() - 11, 22, 22);
  if (step < current) BugSprites::DrawSpecimen(c, PinnedKind, R, 0, false, 1);
  else if (step == current) DrawFlap(c, ChasedKind, centre, 25.3, t, 0, 1);
  else {
    BugSprites::DrawBug(c, PinnedKind, R, 0.3, Tint::Of(Silhouette));
    // 3.08 is 0.14 of the 22-unit box, which puts the bead 36 % down, where DrawSpecimen pins.
    BugSprites::DrawBead(c, {centre.x(), centre.y() - 3.08}, 0.9, PendingPin, 0.5);
  }
}

std::vector<QWidget*> TitleMarks() {
  static const Designs::Drawn::Paint pinned = [](Canvas& c, QRectF r) {
    BugSprites::DrawSpecimen(c, PinnedKind, r, 0, false, 1);
  };
  return {Designs::Drawn::Margined(new Designs::Drawn({24, 24}, pinned), {8, 0, 0, 9})};
}

}  // namespace Pylonar::Play::Bugs::BugDesignArt
