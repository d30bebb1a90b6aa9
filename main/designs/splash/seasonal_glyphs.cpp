/*
 * Draws small seasonal figures, from flowers and sweets to a sun built on the logo's outline. Most
 * painters lay their shape out in fixed units of their own, and FigureFrame maps those units to
 * the requested place, size and turn; the shift passed to it decides which point of the figure
 * lands on (x, y). Pushed objects limit each transform to a scope, so where a brace closes decides
 * which frame the next shape uses. Later shapes cover earlier ones, which makes the drawing order
 * part of each figure.
 */
#include "main/designs/splash/seasonal_glyphs.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_card.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/vector_shapes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;

namespace {
// Four round petals about (12, 9), the lowest ending just below the stem's top at (12, 15).
constexpr const char* FlowerHead =
    "M12 9 C8 6 9 2 12 2 C15 2 16 6 12 9 Z M12 9 C15 5 19 6 19 9 C19 12 15 13 12 9 Z "
    "M12 9 C16 12 15 16 12 16 C9 16 8 12 12 9 Z M12 9 C9 13 5 12 5 9 C5 6 9 5 12 9 Z";
constexpr const char* SproutLeaves =
    "M12 13 C9 9 5 9 3 11 C5 14 9 15 12 13 Z M12 13 C15 9 19 9 21 11 C19 14 15 15 12 13 Z";
constexpr const char* Badge =
    "M12 2 L14.6 5 L18.5 4.6 L18.6 8.5 L21.6 11 L19.2 14 L20 17.8 L16.2 18.6 L14.6 22 L12 20 "
    "L9.4 22 L7.8 18.6 L4 17.8 L4.8 14 L2.4 11 L5.4 8.5 L5.5 4.6 L9.4 5 Z";
// Its points reach 36 on both axes, against 24 for the shapes above, so it needs a larger unit
// when placed with FillIcon.
constexpr const char* Crown = "M4 30 L8 12 L16 22 L20 8 L24 22 L32 12 L36 30 Z M6 32 L34 32 L34 36 L6 36 Z";

constexpr const char* StemColour = "#4CAF50";
constexpr const char* MelonRind = "#2E8B3E";
constexpr const char* MelonPith = "#E8F5C8";
constexpr const char* MelonFlesh = "#FF5A6E";
constexpr const char* MelonSeeds = "#3A2A2A";
constexpr const char* Cone = "#E0A85A";
constexpr const char* Waffle = "#B07A35";
// Listed from the cone upwards; DrawIceCream clamps its count to the length of this array.
constexpr std::array<const char*, 3> Scoops{PetalPink, "#FFF1C9", "#8C5A3C"};
constexpr const char* LogoFace = "#FFD23F";
constexpr const char* LogoOutline = "#F08C1A";
constexpr const char* Seeds = "#7A4A1E";
constexpr const char* BarBody = "#6B3E26";
constexpr const char* BarSquares = "#7E4B2F";
constexpr const char* BarBevel = "#9A6444";
constexpr const char* Wrapper = "#E53950";
constexpr const char* WrapperEdge = "#B71C36";
constexpr const char* BarBadge = "#FFD54A";
constexpr const char* Stick = "#F5F0E6";

// The negated comparisons also skip a NaN size or alpha.
bool Skipped(double size, double alpha) { return !(alpha > 0.01) || !(size >= 1); }

QPainterPath LowerHalf(const QRectF& box) {
  QPainterPath p(box.center());
  // Qt counts arc angles counterclockwise, so a sweep of -180 from the right-hand end passes
  // through the bottom of the box.
  p.arcTo(box, 0, -180);
  p.closeSubpath();
  return p;
}

QPainterPath Triangle(QPointF a, QPointF b, QPointF c) {
  QPainterPath p(a);
  p.lineTo(b);
  p.lineTo(c);
  p.closeSubpath();
  return p;
}
}  // namespace

// Takes clockwise degrees and negates them for Qt. A start of 180 and a sweep of 270 run from the
// left over the top and the right to the bottom. arcMoveTo starts the path on the arc, so no line
// leads in from the origin.
QPainterPath ArcPath(const QRectF& box, double startDegrees, double sweepDegrees) {
  QPainterPath p;
  p.arcMoveTo(box, -startDegrees);
  p.arcTo(box, -startDegrees, -sweepDegrees);
  return p;
}

const QPainterPath& FlowerHeadShape() {
  // Parsed at the first call and kept for the rest of the program, so the returned reference stays
  // valid. C++ makes this initialisation happen once even with several threads. The three
  // accessors below work the same way.
  static const QPainterPath p = PathFromData(FlowerHead);
  return p;
}
const QPainterPath& SproutShape() {
  static const QPainterPath p = PathFromData(SproutLeaves);
  return p;
}
const QPainterPath& BadgeShape() {
  static const QPainterPath p = PathFromData(Badge);
  return p;
}
const QPainterPath& CrownShape() {
  static const QPainterPath p = PathFromData(Crown);
  return p;
}

void DrawFlower(Canvas& c, double x, double y, double size, uint32_t colour, double alpha, double headScale,
                bool stem) {
  if (Skipped(size, alpha)) return;
  const double u = size / 24;
  Pushed frame(c);
  // Puts the middle of the 24 × 24 box, (12, 12), on (x, y).
  frame.Transform(FigureFrame(x - 12 * u, y - 12 * u, 0, size / 24, {0, 0}));
  if (stem) c.Line({12, 15}, {12, 23}, Pen::Of(ParseColor(StemColour), 1.8, Pen::Cap::Flat, alpha));
  Pushed scaled(c);
  // The head scales about the top of the stem, so it opens from there while the stem, drawn before
  // this transform, keeps its size.
  scaled.Transform(ScaledAbout({12, 15}, headScale, headScale));
  const Brush b = Brush::Solid(WithAlpha(colour, alpha));
  c.Path(FlowerHeadShape(), &b);
}

void DrawMelonSlice(Canvas& c, double x, double y, double size, double alpha, double angleDegrees) {
  if (Skipped(size, alpha)) return;
  Pushed frame(c);
  frame.Transform(FigureFrame(x, y, angleDegrees, size / 88, {-44, -26}));
  // Three half discs about the same centre (44, 6) with radii 40, 36 and 33, painted from the
  // largest down, which leaves a rind of 4 and a pith of 3. The slice spans y from 6 to 46, so the
  // shift of -26 centres it.
  const std::array<std::pair<QRectF, const char*>, 3> layers{{{QRectF(4, -34, 80, 80), MelonRind},
                                                              {QRectF(8, -30, 72, 72), MelonPith},
                                                              {QRectF(11, -27, 66, 66), MelonFlesh}}};
  for (const auto& [box, colour] : layers) {
    const Brush b = Brush::Solid(WithAlpha(ParseColor(colour), alpha));
    c.Path(LowerHalf(box), &b);
  }
  const Brush seed = Brush::Solid(WithAlpha(ParseColor(MelonSeeds), alpha));
  for (QPointF s : {QPointF(30, 26), QPointF(44, 30), QPointF(58, 26), QPointF(37, 38), QPointF(51, 38)})
    c.Ellipse(QRectF(s.x() - 1.4, s.y() - 2.2, 2.8, 4.4), &seed);
}

void DrawIceCream(Canvas& c, double x, double y, double size, int scoops) {
  Pushed frame(c);
  frame.Transform(FigureFrame(x, y, 0, size / 40, {-20, -30}));
  const Brush cone = Brush::Solid(ParseColor(Cone));
  c.Path(Triangle({10, 34}, {20, 58}, {30, 34}), &cone);
  const Pen waffle = Pen::Of(ParseColor(Waffle), 1.4);
  c.Line({13, 38}, {27, 38}, waffle);
  c.Line({15, 44}, {25, 44}, waffle);
  for (int k = 0; k < std::clamp(scoops, 0, 3); ++k) {
    const Brush b = Brush::Solid(ParseColor(Scoops[size_t(k)]));
    // Scoops are 22 high but only 12 apart, so each covers the top of the one below. The first
    // spans y from 19 to 41 and overlaps the cone's rim at 34.
    c.Ellipse(QRectF(9, 19 - 12 * k, 22, 22), &b);
  }
}

void DrawDaisy(Canvas& c, double x, double y, double size, double alpha, double angleDegrees, uint32_t petals,
               uint32_t centre) {
  if (Skipped(size, alpha)) return;
  Pushed frame(c);
  frame.Transform(FigureFrame(x, y, angleDegrees, size / 24, {0, 0}));
  const Brush petal = Brush::Solid(WithAlpha(petals, alpha));
  for (int k = 0; k < 12; ++k) {
    // Scoped to one pass of the loop, so each petal turns from the upright frame and the angles do
    // not add up.
    Pushed turned(c);
    turned.Rotation({0, 0}, 30 * k);
    c.Ellipse(QRectF(-2.1, -11.6, 4.2, 8.4), &petal);
  }
  const Brush middle = Brush::Solid(WithAlpha(centre, alpha));
  // The radius of 4.4 covers the petals' inner ends, which stop 3.2 from the middle.
  c.Ellipse(QRectF(-4.4, -4.4, 8.8, 8.8), &middle);
}

void DrawLogoSun(Canvas& c, double pop) {
  if (!(pop > 0)) return;
  // Takes the first closed figure of the logo once and keeps it. An empty logo gives an empty
  // polygon, and the check below then draws nothing.
  static const QPolygonF outer = [] {
    const QList<QPolygonF> figures = SplashCard::LogoPath().toSubpathPolygons();
    return figures.isEmpty() ? QPolygonF() : figures.front();
  }();
  if (outer.isEmpty()) return;
  QPainterPath figure;
  figure.addPolygon(outer);
  figure.closeSubpath();
  Pushed logo(c);
  logo.Transform(FigureFrame(109.536, 7.536, 0, SplashCard::LogoScale, {0, 0}));
  const QPointF mid(966, 966);
  {
    Pushed grown(c);
    grown.Transform(ScaledAbout(mid, 1.3 * pop, 1.3 * pop));
    const Brush face = Brush::Solid(ParseColor(LogoFace));
    // The canvas scale also widens pens, so the width is divided by it: at pop = 0.5 the pen is
    // about 74 and the scale 0.65, again 48 logo units. The early return for pop ≤ 0 keeps this
    // division defined.
    const Pen outline = Pen::Of(ParseColor(LogoOutline), 48.0769 / (1.3 * pop));
    c.Path(figure, &face, &outline);
  }
  const qsizetype n = outer.size();
  const Brush seed = Brush::Solid(ParseColor(Seeds, 190));
  for (int i = 0; i <= 25; ++i) {
    // Picks 26 points spread evenly by index over the outline. With n = 100, i = 1 gives 3 and i =
    // 25 gives 96, so the index stays below n; an outline with fewer than 26 points repeats some.
    const QPointF P = outer[qsizetype(i * n / 26)];
    // The grown frame has ended, so pop is applied by hand. The factor 1.17 against the face's 1.3
    // sets the seeds inside its edge.
    c.Disc(mid + 1.17 * pop * (P - mid), 17.3077 * pop, seed);
  }
}

void DrawWrappedBar(Canvas& c, double x, double y, double size, double alpha) {
  if (Skipped(size, alpha)) return;
  {
    Pushed frame(c);
    frame.Transform(FigureFrame(x, y, -12, size / 60, {-30, -28}));
    const Brush body = Brush::Solid(WithAlpha(ParseColor(BarBody), alpha));
    c.Fill(QRectF(0, 0, 60, 52), body);
    const Brush square = Brush::Solid(WithAlpha(ParseColor(BarSquares), alpha));
    const Pen bevel = Pen::Of(WithAlpha(ParseColor(BarBevel), alpha), 1.1);
    for (int k = 0; k < 4; ++k)
      for (double sy : {3.0, 16.0}) {
        // Four columns of 12 with gaps of 2 fill the 60 units, leaving a margin of 3 on either
        // side.
        const double sx = 3 + 14 * k;
        c.Fill(QRectF(sx, sy, 12, 11), square);
        c.Line({sx + 1.6, sy + 9}, {sx + 1.6, sy + 1.6}, bevel);
        c.Line({sx + 1.6, sy + 1.6}, {sx + 10, sy + 1.6}, bevel);
      }
    // Painted after the squares, so it hides the lower end of the second row, which runs from y =
    // 16 to 27.
    c.Fill(QRectF(-1.5, 24, 63, 30), Brush::Solid(WithAlpha(ParseColor(Wrapper), alpha)));
    QPainterPath edge(QPointF(-1, 30));
    for (QPointF p : {QPointF(14, 27.5), QPointF(30, 30), QPointF(46, 27.5), QPointF(61, 30)}) edge.lineTo(p);
    const Pen edgePen = Pen::Of(WithAlpha(ParseColor(WrapperEdge), alpha), 1.4);
    c.Path(edge, nullptr, &edgePen);
  }
  Pushed frame(c);
  // The same turn and scale without the shift, so the badge's (20, 13) is measured from the bar's
  // anchor (x, y). In the bar's own units that is (50, 41), which lies on the wrapper.
  frame.Transform(FigureFrame(x, y, -12, size / 60, {0, 0}));
  FillIcon(c, BadgeShape(), 24, 20, 13, 11, ParseColor(BarBadge), alpha, 0);
}

void DrawLollipop(Canvas& c, double x, double y, double size, uint32_t colour, double alpha, double angleDegrees) {
  if (Skipped(size, alpha)) return;
  Pushed frame(c);
  // (20, 18) is the centre of the candy disc, so (x, y) places the disc and the angle swings the
  // stick about it.
  frame.Transform(FigureFrame(x, y, angleDegrees, size / 40, {-20, -18}));
  c.Line({20, 34}, {20, 58}, Pen::Of(WithAlpha(ParseColor(Stick), alpha), 3, Pen::Cap::Round));
  const Brush candy = Brush::Solid(WithAlpha(colour, alpha));
  // Drawn after the stick, whose round cap reaches above y = 34 and is tucked under the disc's
  // edge.
  c.Ellipse(QRectF(4, 2, 32, 32), &candy);
  const Pen swirl = Pen::Of(WithAlpha(White, 0.85 * alpha), 2.6);
  c.Path(ArcPath(QRectF(10, 8, 20, 20), 180, 270), nullptr, &swirl);
  c.Path(ArcPath(QRectF(14, 12, 12, 12), 90, 270), nullptr, &swirl);
}

void DrawWrappedCandy(Canvas& c, double x, double y, double size, uint32_t colour, double alpha,
                      double angleDegrees) {
  if (!(alpha > 0.01)) return;
  Pushed frame(c);
  frame.Transform(FigureFrame(x, y, angleDegrees, size / 50, {-25, -15}));
  const Brush ends = Brush::Solid(WithAlpha(colour, 0.8 * alpha));
  // The twisted ends point inwards to x = 12 and 38. The body, drawn next, spans 11 to 39 and
  // covers both tips.
  c.Path(Triangle({12, 15}, {2, 5}, {2, 25}), &ends);
  c.Path(Triangle({38, 15}, {48, 5}, {48, 25}), &ends);
  const Brush body = Brush::Solid(WithAlpha(colour, alpha));
  c.Ellipse(QRectF(11, 4, 28, 22), &body);
}

}  // namespace Pylonar::UI::Splash
