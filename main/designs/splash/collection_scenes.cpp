/*
 * Draws three collecting splashes: a bug pinned in a display case, a fossil brushed out of the
 * soil, and a fish leaping after a bite. Each scene is computed from t alone, paints its backdrop
 * first and the rest over it, and multiplies its alphas by one fade that runs from 1.3 to 1.6. The
 * images arrive ready-made in the shot structs; a null image is skipped, or replaced by a vector
 * drawing in the case of the fish. DisplayCaseX, DigSiteAt and BobberAt hold the placement, so a
 * position is worked out the same way wherever it is needed.
 */
#include <algorithm>
#include <cmath>

#include "main/designs/art/seeded_random.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/state_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;

namespace {
constexpr const char* BugTopLight = "#EAF3E4";
constexpr const char* BugBottomLight = "#D3E4C6";
constexpr const char* BugTopDark = "#17241C";
constexpr const char* BugBottomDark = "#0E1712";
constexpr const char* CaseTop = "#8A5A33";
constexpr const char* CaseBottom = "#5E3B20";
constexpr const char* CasePanel = "#F3EAD7";
constexpr const char* BugShadowTint = "#2A1E10";
constexpr const char* PinHead = "#D8413A";

constexpr const char* DigTopLight = "#F1E6D2";
constexpr const char* DigBottomLight = "#E0CDAE";
constexpr const char* DigTopDark = "#2A2119";
constexpr const char* DigBottomDark = "#1A140F";
constexpr const char* Strata[5] = {"#C29467", "#A97B50", "#916642", "#795336", "#60422B"};
constexpr const char* Pebble = "#6E6258";
constexpr const char* PebbleLight = "#B0A498";
constexpr const char* SiteFrame = "#4A3626";
constexpr const char* Dust = "#E2CDA6";
constexpr const char* DigSparkle = "#FFF2B8";
constexpr const char* Handle1 = "#B5651D";
constexpr const char* Handle2 = "#8C4A12";
constexpr const char* Ferrule1 = "#C9CED6";
constexpr const char* Ferrule2 = "#8D939C";
constexpr const char* Bristle1 = "#EAD6A4";
constexpr const char* Bristle2 = "#C8AE74";
// Lays the brush out when there is no fossil to uncover.
constexpr int PlainFossilW = 64, PlainFossilH = 48;

constexpr const char* FishTopLight = "#DDF1FB";
constexpr const char* FishBottomLight = "#A9D8F0";
constexpr const char* FishTopDark = "#10263A";
constexpr const char* FishBottomDark = "#0A1826";
constexpr const char* WaterLight = "#3C7FB0";
constexpr const char* WaterDark = "#8CC8F0";
constexpr const char* LineLight = "#445566";
constexpr const char* LineDark = "#C8D4E0";
constexpr const char* BobberStick = "#333333";
constexpr const char* BobberCap = "#E5393B";
constexpr const char* BobberOutline = "#7A1E1E";
constexpr const char* FishBody = "#F28C38";
constexpr const char* FishFin = "#FFD08A";
constexpr const char* FishPupil = "#1B1B1B";

// Whole numbers with halves to the even neighbour.
double Round(double v) { return std::nearbyint(v); }

Brush Solid(const char* text, double a) { return Brush::Solid(WithAlpha(ParseColor(text), a)); }
Brush Solid(uint32_t colour, double a) { return Brush::Solid(WithAlpha(colour, a)); }

// Fits the image into a square box with its proportions kept and draws it around the origin, so
// that turn and squeeze pivot on the centre. A 40 x 20 image in a box of 50 has s = 1.25 and lands
// at (-25, -12) with size 50 x 25, the half in -12.5 going to the even number.
void DrawBugSprite(Canvas& c, const QImage& image, QPointF centre, double box, double turn, double squeeze,
                   double alpha) {
  if (image.isNull() || alpha <= 0.003) return;
  const double w = image.width(), h = image.height(), s = std::min(box / w, box / h);
  Pushed pushed(c);
  // Qt applies the last call first: squeeze, then turn, then move. Another order would squeeze
  // along the screen's axis or swing the sprite around the wrong point.
  pushed.Transform(QTransform().translate(centre.x(), centre.y()).rotate(turn).scale(squeeze, 1));
  if (alpha < 1) pushed.Opacity(alpha);
  c.Image(image, QRectF(0, 0, w, h), QRectF(Round(-s * w / 2), Round(-s * h / 2), Round(s * w), Round(s * h)));
}

void DrawPixelImage(Canvas& c, const QImage& image, const QRectF& r, double a) {
  if (image.isNull() || a <= 0.003) return;
  const double iw = image.width(), ih = image.height();
  double s = std::min(r.width() / iw, r.height() / ih);
  // Whole scales keep pixel art even, so the scale drops to the whole number below when that costs
  // at most 15 percent. 2.2 becomes 2 (ratio 0.91), 1.5 stays (0.67), and scales below 1 are left
  // alone.
  if (std::floor(s) >= 1 && std::floor(s) / s >= 0.85) s = std::floor(s);
  Pushed faded(c);
  if (a < 1) faded.Opacity(std::min(a, 1.0));
  c.Image(image, QRectF(0, 0, iw, ih),
          QRectF(Round(r.x() + r.width() / 2 - s * iw / 2), Round(r.y() + r.height() / 2 - s * ih / 2), Round(s * iw),
                 Round(s * ih)));
}

// An ellipse's outline.
void Ring(Canvas& c, const QRectF& r, uint32_t colour, double width) {
  const Pen pen = Pen::Of(colour, width);
  c.Ellipse(r, nullptr, &pen);
}

void Square(Canvas& c, double x, double y, double size, const Brush& b) { c.Fill(QRectF(x, y, size, size), b); }

// Works on a 24-unit grid, with k as the size of one unit. The ring is drawn before the transform
// is pushed, so it stays level and in place while the float turns and sinks.
void DrawBobber(Canvas& c, QPointF at, double size, double turn, double sink, double a, uint32_t ring, double q) {
  const double k = size / 24;
  if (q > 0)
    Ring(c, QRectF(at.x() - 9 * k, at.y() - 2.2 * k, 18 * k, 4.4 * k), WithAlpha(ring, 0.6 * q * a), k);
  // Sinking fades as well as lowers: at sink 1 the float is 9 units down with 15 percent of its
  // alpha left.
  const double b = (1 - 0.85 * sink) * a;
  if (b <= 0.01) return;
  Pushed pushed(c);
  pushed.Transform(QTransform().translate(at.x(), at.y() + 9 * sink * k).rotate(turn));
  // Grid point (12, 15) falls on the origin, which makes it the pivot for turn and the point
  // placed at `at`.
  const auto g = [k](double gx, double gy) { return QPointF((gx - 12) * k, (gy - 15) * k); };
  c.Line(g(12, 2), g(12, 6), Pen::Of(WithAlpha(ParseColor(BobberStick), b), k));
  QPainterPath cap(g(12, 5));
  cap.cubicTo(g(15, 5), g(16, 9), g(16, 11));
  cap.lineTo(g(8, 11));
  cap.cubicTo(g(8, 9), g(9, 5), g(12, 5));
  const Brush capFill = Solid(BobberCap, b);
  c.Path(cap, &capFill);
  QPainterPath base(g(8, 11));
  base.lineTo(g(16, 11));
  base.cubicTo(g(16, 13.5), g(14, 15.5), g(12, 15.5));
  base.cubicTo(g(10, 15.5), g(8, 13.5), g(8, 11));
  const Brush white = Solid(White, b);
  const Pen outline = Pen::Of(WithAlpha(ParseColor(BobberOutline), b), k / 2);
  c.Path(base, &white, &outline);
}
}  // namespace

// Replaces the colour of each pixel and keeps its alpha. The format has to be the
// non-premultiplied ARGB32, since premultiplied colour bits would need scaling by alpha. The
// non-const scanLine detaches the copy, so the caller's image is not altered.
QImage Silhouette(const QImage& image, uint32_t colour) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) row[x] = (colour & 0x00FFFFFFu) | (row[x] & 0xFF000000u);
  }
  return out;
}

// Makes the shadow image here, so that DrawBugScene can paint it twice a frame without touching
// pixels. A null cell gives an empty shot, and the scene then shows the case without a bug.
BugShot BugShotOf(const QImage& cell) {
  if (cell.isNull()) return {};
  return {cell, Silhouette(cell, ParseColor(BugShadowTint))};
}

// The case is 100 wide, so this limit leaves a margin of 14: with the right edge at 400, x is at
// most 286 and the case ends at 386.
double DisplayCaseX(const QRectF& r, double cx) { return std::min(cx + 64, r.right() - 114); }

void DrawDisplayCase(Canvas& c, const QRectF& box, double a) {
  if (a <= 0.01) return;
  // The frame's thickness and corner radius follow the height: a box 75 high has a border of 6.75.
  const double b = 0.09 * box.height(), radius = b / 2;
  const Brush shadow = Solid(Black, 0.2 * a);
  c.Path(RoundedRect(box.translated(0.4 * b, 0.6 * b), radius), &shadow);
  const Brush frame =
      Brush::Vertical({{0, WithAlpha(ParseColor(CaseTop), a)}, {1, WithAlpha(ParseColor(CaseBottom), a)}});
  c.Path(RoundedRect(box, radius), &frame);
  const QRectF panel = box.adjusted(b, b, -b, -b);
  c.Fill(panel, Solid(CasePanel, a));
  // Dark strips along the top and left make the panel look sunk, in keeping with an outer shadow
  // that falls to the right and down.
  c.Fill(QRectF(panel.x(), panel.y(), panel.width(), b / 2), Solid(Black, a * 2 / 15));
  c.Fill(QRectF(panel.x(), panel.y(), b / 2, panel.height()), Solid(Black, a * 8 / 85));
  const double px = panel.x(), py = panel.y(), pw = panel.width(), ph = panel.height();
  // The gloss slants past the panel's left edge by 5 percent of its width. For the 100 x 75 case
  // that is about 4.3, less than the 6.75 border, so it stays on the frame.
  c.Polygon({{px + 0.15 * pw, py}, {px + 0.32 * pw, py}, {px + 0.12 * pw, py + ph}, {px - 0.05 * pw, py + ph}},
            Solid(White, 0.12 * a));
}

// Runs in two phases. Until u reaches 1 the bug is in flight and the function returns early; after
// that the shadows, the resting bug and the pin are drawn, in that order, so the pin ends up on
// top.
void DrawBugScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light, const BugShot& shot) {
  const double d = 1 - SmoothStep(t, 1.3, 1.6);
  if (d <= 0) return;
  FillBackdrop(c, r, light ? BugTopLight : BugTopDark, light ? BugBottomLight : BugBottomDark, 0.92 * d);
  const double x0 = DisplayCaseX(r, cx);
  DrawDisplayCase(c, QRectF(x0, cy - 37.5, 100, 75), SmoothStep(t, 0, 0.25) * d);
  const QPointF q(x0 + 50, cy);
  const double u = SmoothStep(t, 0.2, 0.85);
  if (u < 1) {
    const QPointF s(r.x() - 30, cy - 77.5);
    // A straight path from s to q, raised by up to 46 halfway. The lift and the turn both run down
    // to zero as u nears 1, so the bug settles into its resting pose without a jump.
    const QPointF at = s + (q - s) * u - QPointF(0, 46 * std::sin(Pi * u));
    // The width swings between 0.45 and 1 of full size, which reads as wing beats and keeps the
    // sprite from collapsing to a line.
    DrawBugSprite(c, shot.bug, at, 50, 18 * (1 - u), 0.45 + 0.55 * std::abs(std::sin(8 * t)), d);
    return;
  }
  // Two faint copies at different offsets overlap into a shadow with a softer edge than one copy
  // would give.
  DrawBugSprite(c, shot.shadow, q + QPointF(3.6, 3.6), 50, 0, 1, 0.10 * d);
  DrawBugSprite(c, shot.shadow, q + QPointF(2.6, 2.6), 50, 0, 1, 0.12 * d);
  DrawBugSprite(c, shot.bug, q, 50, 0, 1, d);
  const double p = SmoothStep(t, 0.85, 1.05);
  if (p <= 0) return;
  // The pin drops from 22 above its final height. The sine term pushes it a little further down on
  // the way and is zero at both ends: at p = 0.5 it is 9 above the final height.
  const double y = cy - 7 - 22 * (1 - p) + 2 * std::sin(Pi * p);
  c.Disc({q.x() + 1.12, y + 1.44}, 3.2, Solid(Black, 0.33 * d * p));
  c.Disc({q.x(), y}, 3.2, Solid(PinHead, p * d));
  c.Disc({q.x() - 1.024, y - 1.024}, 1.216, Solid(White, 0.85 * d * p));
}

// The site is 140 x 96, so this centres it vertically and leaves 20 at the right. Rounding matters
// because the soil is built from strips one unit wide, which would blur at fractional positions.
QPointF DigSiteAt(const QRectF& r, double cx, double cy) {
  return {Round(std::min(cx + 60, r.right() - 160)), Round(cy - 48)};
}

// Gives the index into the shot's revealed images, 0 to 6, so that array needs seven entries. A
// step value of 0.4 gives 2, and 6 comes only when the step reaches 1. The caller reads `next`
// only below 6, so six entries are enough there.
int FossilPieces(double t) { return std::min(static_cast<int>(6 * SmoothStep(t, 0.2, 0.95)), 6); }

void DrawFossilScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light, const FossilShot& shot) {
  const double e = 1 - SmoothStep(t, 1.3, 1.6);
  if (e <= 0) return;
  FillBackdrop(c, r, light ? DigTopLight : DigTopDark, light ? DigBottomLight : DigBottomDark, 0.92 * e);
  const QPointF site = DigSiteAt(r, cx, cy);
  const double u = site.x(), v = site.y();
  const double o = SmoothStep(t, 0, 0.15) * e;
  if (o > 0.01) {
    Brush strata[5];
    for (int k = 0; k < 5; ++k) strata[k] = Solid(Strata[k], o);
    // Builds the soil from 140 upright strips. The inner borders start at 19, 38, 57 and 76 and
    // move by a small sine wave; the clamp stops a border from rising above the one before it, so
    // the layers do not overlap.
    for (int i = 0; i < 140; ++i) {
      int b[6] = {0, 0, 0, 0, 0, 96};
      for (int k = 0; k < 4; ++k)
        b[k + 1] = std::clamp(static_cast<int>(2 * std::sin(i / (2.0 * k + 6) + k)) + 96 * (k + 1) / 5, b[k], 96);
      for (int k = 0; k < 5; ++k)
        if (b[k + 1] > b[k]) c.Fill(QRectF(u + i, v + b[k], 1, b[k + 1] - b[k]), strata[k]);
    }
    const Brush pebble = Solid(Pebble, o), shine = Solid(PebbleLight, o);
    for (int j = 0; j < 28; ++j) {
      // Multiplying and wrapping scatters the pebbles the same way on every frame without a random
      // source. Pebble 1 lies at offset (67, 45). The moduli keep the 2-unit squares within the
      // inner edge of the frame.
      const double px = u + 3 + (53 * j + 11) % 134, py = v + 3 + (37 * j + 5) % 90;
      Square(c, px, py, 2, pebble);
      Square(c, px, py, 1, shine);
    }
    const Brush frame = Solid(SiteFrame, o);
    // The four bars stop short of the corners, leaving a 2 x 2 patch of soil at each one.
    c.Fill(QRectF(u + 2, v, 136, 2), frame);
    c.Fill(QRectF(u + 2, v + 94, 136, 2), frame);
    c.Fill(QRectF(u, v + 2, 2, 92), frame);
    c.Fill(QRectF(u + 138, v + 2, 2, 92), frame);
  }

  // The first revealed image decides the layout of the whole scene. Without it the plain size
  // still places the brush and sparkles, and DrawPixelImage skips whichever images are null.
  const bool fossil = !shot.revealed[0].isNull();
  const int w = fossil ? shot.revealed[0].width() : PlainFossilW, h = fossil ? shot.revealed[0].height() : PlainFossilH;
  const double cover = SmoothStep(t, 0.2, 0.95);
  const int k = FossilPieces(t);
  // The halves are integer divisions, so the fossil keeps whole coordinates like the site itself.
  const QPointF f(u + (140 - w) / 2, v + (96 - h) / 2 + 3);
  const QRectF box(f, QSizeF(w, h));
  DrawPixelImage(c, shot.revealed[static_cast<size_t>(k)], box, o);
  // The coming piece fades in by the fractional part of the progress. With cover 0.4, k is 2 and
  // the fraction 0.4, which gives 0.32 of o.
  if (k < 6) DrawPixelImage(c, shot.next[static_cast<size_t>(k)], box, (6 * cover - k) * o * 0.8);

  if (t >= 0.15 && t <= 0.95) {
    // Hard pixels: the brush stands on whole units.
    const double bx = std::floor(f.x() + (0.85 * cover + 0.05) * w), by = std::floor(f.y() + h / 2.0 + 6 * std::sin(20 * t));
    const uint32_t dust = ParseColor(Dust);
    for (int i = 0; i < 18; ++i) {
      // Each speck repeats its life from 0 to 1, with 0.37 * i spreading the phases. It moves from
      // 3 to 17 units away from the brush while fading out, so the wrap back to 0 is not seen as a
      // jump.
      const double a = std::fmod(0.37 * i + 1.4 * t, 1.0);
      const double phi = Pi * (0.95 + std::fmod(0.61 * i, 0.9)), dist = 14 * a + 3;
      Square(c, std::floor(bx + std::cos(phi) * dist), std::floor(by + std::sin(phi) * dist), 1,
             Solid(dust, (1 - a) * e));
    }
    // The brush is drawn in cells of 2 units counted from its tip, with negative dy going up, so
    // the parts below run diagonally up to the right.
    const auto dot = [&](int dx, int dy, const Brush& b) { Square(c, bx + 2 * dx, by + 2 * dy, 2, b); };
    const Brush h1 = Solid(Handle1, e), h2 = Solid(Handle2, e), f1 = Solid(Ferrule1, e), f2 = Solid(Ferrule2, e);
    const Brush bristle[2] = {Solid(Bristle1, e), Solid(Bristle2, e)};
    for (int i = 0; i < 16; ++i) dot(i + 6, -i - 8, h1), dot(i + 7, -i - 8, h2);
    for (int j = 0; j < 4; ++j) dot(j + 3, -j - 5, f1), dot(j + 4, -j - 5, f2), dot(j + 5, -j - 5, f1);
    for (int m = 0; m < 5; ++m) {
      // Four neighbouring diagonals take turns between the two colours by the parity of m, which
      // gives the bristles a woven look.
      dot(m, -m - 1, bristle[m % 2]);
      dot(m - 1, -m, bristle[(m + 1) % 2]);
      dot(m - 2, 1 - m, bristle[m % 2]);
      dot(m - 3, 2 - m, bristle[(m + 1) % 2]);
    }
  }

  const double s = SmoothStep(t, 0.95, 1.05) * (1 - SmoothStep(t, 1.2, 1.35)) * e;
  if (s > 0) {
    const Brush sparkle = Solid(DigSparkle, s), white = Solid(White, s);
    const struct {
      double x, y;
      int arm;
    } marks[] = {{f.x() - 8, f.y() - 6, 3}, {f.x() + w + 6, f.y() + 4, 2}, {f.x() + w / 2.0, f.y() - 10, 3},
                 {f.x() + 20, f.y() + h + 2, 2}};
    // Both arms of a cross pass through its centre, so the white point has to come last to stay
    // visible.
    for (const auto& mark : marks) {
      for (int j = -mark.arm; j <= mark.arm; ++j) {
        Square(c, mark.x + j, mark.y, 1, sparkle);
        Square(c, mark.x, mark.y + j, 1, sparkle);
      }
      Square(c, mark.x, mark.y, 1, white);
    }
  }
}

// The float flies from beyond the top left corner to its landing point, raised by up to 40
// halfway, and then bobs by 1.5 either way. DrawFishScene repeats `land`, `rod` and the cast
// timing, so change them in both places.
QPointF BobberAt(const QRectF& r, double t, double cx, double cy) {
  const QPointF land(cx - 118, cy + 6), rod(r.x() - 10, r.y() - 10);
  const double v = EaseOutCubic(Ramp(t, 0, 0.3));
  if (v < 1) return rod + (land - rod) * v - QPointF(0, 40 * std::sin(Pi * v));
  return {land.x(), land.y() + 1.5 * std::sin(6 * t)};
}

// The mirroring means the sprite has to face left: a heading of 0 then shows the fish swimming
// right. The height follows from the sprite's proportions.
void DrawFish(Canvas& c, const QImage& sprite, QPointF at, double width, double heading, double alpha) {
  if (sprite.isNull()) return DrawVectorFish(c, at, width, heading, alpha);
  Pushed pushed(c);
  pushed.Transform(QTransform().translate(at.x(), at.y()).rotate(heading).scale(-1, 1));
  if (alpha < 1) pushed.Opacity(std::clamp(alpha, 0.0, 1.0));
  const double hh = sprite.height() * width / sprite.width();
  c.Image(sprite, QRectF(0, 0, sprite.width(), sprite.height()),
          QRectF(Round(-width / 2), Round(-hh / 2), Round(width), Round(hh)));
}

// Shapes are given as fractions of a box w wide and 0.46 w high, 72 x 33.12 in the scene. The last
// translate centres that box on `at`. The head is drawn on the left and mirrored, so headings mean
// the same as for a sprite in DrawFish.
void DrawVectorFish(Canvas& c, QPointF at, double w, double heading, double alpha) {
  const double h = 0.46 * w;
  Pushed pushed(c);
  pushed.Transform(QTransform().translate(at.x(), at.y()).rotate(heading).scale(-1, 1).translate(-w / 2, -h / 2));
  const auto p = [w, h](double fx, double fy) { return QPointF(fx * w, fy * h); };
  const Brush body = Solid(FishBody, alpha), fin = Solid(FishFin, alpha);
  // The tail is painted before the body because its root at 0.82 lies under the ellipse, which
  // reaches to 0.86.
  c.Polygon({p(0.82, 0.5), p(1, 0.08), p(0.94, 0.5), p(1, 0.92)}, body);
  c.Ellipse(QRectF(0.02 * w, 0.06 * h, 0.84 * w, 0.88 * h), &body);
  QPainterPath belly(p(0.08, 0.58));
  belly.cubicTo(p(0.3, 0.9), p(0.6, 0.86), p(0.8, 0.56));
  belly.cubicTo(p(0.6, 0.72), p(0.3, 0.72), p(0.08, 0.58));
  c.Path(belly, &fin);
  QPainterPath dorsal(p(0.36, 0.08));
  dorsal.cubicTo(p(0.44, -0.2), p(0.52, -0.2), p(0.6, 0.1));
  dorsal.closeSubpath();
  c.Path(dorsal, &body);
  QPainterPath gill(p(0.26, 0.22));
  gill.cubicTo(p(0.3, 0.4), p(0.3, 0.6), p(0.26, 0.78));
  const Pen gillPen = Pen::Of(WithAlpha(Black, 0.18 * alpha), 0.012 * w);
  c.Path(gill, nullptr, &gillPen);
  const double er = 0.035 * w;
  c.Disc({0.15 * w, 0.4 * h}, er, Solid(White, alpha));
  c.Disc({0.145 * w, 0.4 * h}, 0.58 * er, Solid(FishPupil, alpha));
}

// The stages overlap on purpose: cast until 0.3, twitching from 0.55 to 0.85, sinking until 1, the
// leap from 0.95 to 1.45 and the closing ring from 1.38. Moving one of these times means checking
// its neighbours.
void DrawFishScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light, const FishShot& shot) {
  const double m = 1 - SmoothStep(t, 1.3, 1.6);
  if (m <= 0) return;
  FillBackdrop(c, r, light ? FishTopLight : FishTopDark, light ? FishBottomLight : FishBottomDark, 0.85 * m);
  const uint32_t water = ParseColor(light ? WaterLight : WaterDark);
  {
    Designs::SeededRandom g(7);
    const double span = r.width() + 24;
    for (int i = 0; i < 40; ++i) {
      const double a = g.NextDouble(), b = g.NextDouble(), k = g.NextDouble();
      // The marks are 24 long and wrap over the width plus 24, so each one leaves fully at the
      // right before it comes back from beyond the left edge.
      const double x = r.x() - 24 + std::fmod(a * span + 10 * t, span), y = r.y() + 10 + b * (r.height() - 10);
      QPainterPath mark(QPointF(x, y));
      mark.cubicTo(x + 6, y - 4, x + 18, y + 4, x + 24, y);
      const Pen pen = Pen::Of(WithAlpha(water, m * (0.12 + 0.18 * k)), 1.2);
      c.Path(mark, nullptr, &pen);
    }
  }

  const QPointF land(cx - 118, cy + 6), rod(r.x() - 10, r.y() - 10);
  const double v = EaseOutCubic(Ramp(t, 0, 0.3));
  const QPointF bob = BobberAt(r, t, cx, cy);
  // The tilt unwinds from -30 degrees to 0 during the cast. Later the float shakes by up to 22
  // degrees, just before z starts pulling it under.
  const double turn = v < 1 ? -30 * (1 - v) : (t >= 0.55 && t <= 0.85 ? 22 * std::sin(40 * t) : 0);
  const double z = EaseOutCubic(Ramp(t, 0.85, 1));
  if (z < 1 && v > 0) {
    // The control point hangs 30 below the middle while the line is slack and rises as z grows, so
    // the line tightens during the bite. It disappears together with the float at z = 1.
    const QPointF ctl((rod.x() + bob.x()) / 2 - 20, (rod.y() + bob.y()) / 2 + 30 * (1 - z));
    QPainterPath line(rod);
    line.cubicTo(ctl, ctl, QPointF(bob.x(), bob.y() - 14));
    const Pen pen = Pen::Of(WithAlpha(ParseColor(light ? LineLight : LineDark), m), 1);
    c.Path(line, nullptr, &pen);
  }
  for (int j = 0; j < 3; ++j) {
    const double p = Ramp(t, 0.3 + 0.12 * j, 1 + 0.12 * j);
    if (p > 0 && p < 1)
      Ring(c, QRectF(land.x() - 48 * p, land.y() - 10 * p, 96 * p, 20 * p), WithAlpha(water, 0.7 * m * (1 - p)), 1.4);
  }
  if (z < 1) DrawBobber(c, bob, 46, turn, z, m, water, v < 1 ? 0 : 0.8);

  const double p = Ramp(t, 0.95, 1.45);
  if (p > 0 && p < 1) {
    // The leap starts and ends 20 below the landing point's height and covers 236 to the right.
    // Halfway, at q = 0.5, the fish is 118 along and 66 above that point.
    const auto jump = [&](double q) { return QPointF(land.x() + 236 * q, land.y() + 20 - 86 * std::sin(Pi * q)); };
    const QPointF at = jump(p), ahead = jump(std::min(1.0, p + 0.02));
    // The direction comes from a second point slightly ahead on the same curve. With y pointing
    // down, atan2 gives the clockwise degrees that Qt's rotate expects.
    const double heading = std::atan2(ahead.y() - at.y(), ahead.x() - at.x()) * 180 / Pi;
    DrawFish(c, shot.fish, at, 72, heading, m);
    const double e2 = Ramp(t, 0.95, 1.35);
    if (e2 < 1) {
      const QPointF from = jump(0.02);
      for (int i = 0; i < 6; ++i) {
        // The six drops fan out from -150 to -50 degrees, which is upward on a y-down canvas; the
        // squared term then pulls them back down.
        const double angle = (-150 + 20 * i) * Pi / 180;
        const QPointF centre = from + e2 * QPointF(40 * std::cos(angle), 46 * std::sin(angle)) + QPointF(0, 60 * e2 * e2);
        c.Disc(centre, 2.6 * (1 - 0.5 * e2), Solid(water, m * (1 - e2)));
      }
    }
  }
  // This ring sits where jump(1) ends and opens shortly before the fish arrives there. Its centre
  // repeats the 236 and 20 of the jump and has to change with them.
  const double sp = Ramp(t, 1.38, 1.6);
  if (sp > 0 && sp < 1)
    Ring(c, QRectF(land.x() + 236 - 34 * sp, land.y() + 20 - 7 * sp, 68 * sp, 14 * sp), WithAlpha(water, m * (1 - sp)), 1.6);
}

}  // namespace Pylonar::UI::Splash
