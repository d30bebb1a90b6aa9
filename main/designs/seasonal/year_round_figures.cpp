// The figures of the six seasonal designs of the rest of the year: the stamps (spark, heart,
// pending mark), burst, glass and chocolate; lollipop, wrapped sweet, candy mark and jar;
// flower, growth mark and blossom branch; fruit slice, daisy and cone; leaf, acorn and confetti.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainterPath>

#include "main/designs/art/seeded_random.h"
#include "main/designs/seasonal/year_round_draws.h"
#include "main/designs/seasonal/season_art.h"
#include "main/designs/seasonal/year_round_art.h"

namespace Pylonar::Designs {

namespace {

// Paints small figures, nearly all in the units of a box of their own that is scaled and moved to
// the caller's point. Fixed shapes are built once and shared through Art, while Place turns a
// point, a size and a box width into the transform a drawing method sets before it paints.
// DrawBurst and DrawConfetti compute their positions directly instead. Within a method later
// shapes cover earlier ones, so the order of calls is part of the picture. The only state carried
// between calls, apart from the shared outlines, is the generator that DrawConfetti advances.
QPainterPath Closed(std::initializer_list<QPointF> points) {
  QPainterPath p;
  for (const QPointF& q : points) {
    if (p.elementCount() == 0) p.moveTo(q);
    else p.lineTo(q);
  }
  p.closeSubpath();
  return p;
}

// The outlines of the figures, in their boxes, made once on first use.
struct Outlines {
  // Each outline is tied to a box width that its drawing method must pass to Place: 24 for the
  // spark, heart, flower, pending, leaf, sprout and acorn shapes, 40 for the candy mark, lollipop,
  // bowl and cone, 50 for the wrapper, 88 for the slices and 96 for the jar. Changing one side
  // alone rescales or shifts the figure.
  QPainterPath spark, heart, flower, pending, leaf, sprout, autumnLeaf, acornBody, acornCap, candyMark,
      candyMarkOverlay, lollipopShine, wrapper, bowl, jar, sliceBack, sliceMid, sliceFront, cone, emblem;

  Outlines() {
    // A four-pointed twinkle about (12, 12).
    spark = Closed({{12, 1}, {14, 10}, {23, 12}, {14, 14}, {12, 23}, {10, 14}, {1, 12}, {10, 10}});
    // A heart that reads as well filled as outlined.
    heart.moveTo(12, 21);
    heart.cubicTo(5, 16, 2, 12, 2, 8.5);
    heart.cubicTo(2, 5.5, 4.5, 3, 7.5, 3);
    heart.cubicTo(9.5, 3, 11.2, 4.2, 12, 6);
    // The right half mirrors the left about x = 12, each x becoming 24 - x, so an edit to one half
    // needs the same edit in the other.
    heart.cubicTo(12.8, 4.2, 14.5, 3, 16.5, 3);
    heart.cubicTo(19.5, 3, 22, 5.5, 22, 8.5);
    heart.cubicTo(22, 12, 19, 16, 12, 21);
    heart.closeSubpath();
    // Five round petals about (12, 9), above the top of the stem (12, 15).
    flower.setFillRule(Qt::WindingFill);
    // The first petal points straight up, since -90 degrees is up where y grows downwards: its
    // centre is (12, 5.3). Neighbouring centres lie about 4.35 apart, less than two radii of 3.3,
    // so petals overlap and need the winding rule; the default odd-even rule would leave holes
    // there.
    for (int k = 0; k < 5; ++k) {
      const double a = (k * 72 - 90) * std::numbers::pi / 180;
      flower.addEllipse(QPointF(12 + 3.7 * std::cos(a), 9 + 3.7 * std::sin(a)), 3.3, 3.3);
    }
    // The petals stop 0.4 short of the centre, and this disc closes the gap between them.
    flower.addEllipse(QPointF(12, 9), 3, 3);
    // A ring: a step still to come.
    pending.addEllipse(QPointF(12, 12), 6, 6);
    // The path keeps the default odd-even rule, which turns the inner circle into a hole and
    // leaves a band 2.6 wide. A winding fill would make it a solid disc.
    pending.addEllipse(QPointF(12, 12), 3.4, 3.4);
    // The flower's leaf, growing right from the stem.
    leaf.moveTo(12, 20);
    leaf.quadTo(16, 14, 20.5, 15);
    leaf.quadTo(18.5, 20, 12, 20);
    leaf.closeSubpath();
    // Two leaves at the top of the sprout's stem (12, 13).
    sprout.setFillRule(Qt::WindingFill);
    sprout.moveTo(12, 14);
    sprout.quadTo(7, 7.5, 4, 10.5);
    sprout.quadTo(7, 15, 12, 14);
    sprout.closeSubpath();
    sprout.moveTo(12, 14);
    sprout.quadTo(17, 6.5, 20.5, 9.5);
    sprout.quadTo(17.5, 15, 12, 14);
    sprout.closeSubpath();
    // A lobed leaf with its stalk at the bottom.
    autumnLeaf = Closed({{12, 1.5}, {14.2, 6.5}, {18.5, 4.5}, {17.2, 9.6}, {22.5, 10}, {18.2, 13.6},
                         {19.8, 17}, {13.2, 15.4}, {12.6, 22.5}, {11.4, 22.5}, {10.8, 15.4}, {4.2, 17},
                         {5.8, 13.6}, {1.5, 10}, {6.8, 9.6}, {5.5, 4.5}, {9.8, 6.5}});
    // The acorn's nut, and its cap above with the stalk rising from (12, 4).
    acornBody.moveTo(6.5, 10);
    acornBody.lineTo(17.5, 10);
    acornBody.cubicTo(17.5, 16, 15, 21, 12, 22.5);
    acornBody.cubicTo(9, 21, 6.5, 16, 6.5, 10);
    acornBody.closeSubpath();
    // The cap reaches down to y 11.5 while the nut starts at y 10, so the two overlap and the cap
    // has to be painted second.
    acornCap.moveTo(5, 11.5);
    acornCap.cubicTo(5, 6.5, 8.5, 4, 12, 4);
    acornCap.cubicTo(15.5, 4, 19, 6.5, 19, 11.5);
    acornCap.closeSubpath();
    // A wrapped sweet about (20, 14) in a 40-unit box, and the knots of its twists.
    candyMark.setFillRule(Qt::WindingFill);
    candyMark.addEllipse(QPointF(20, 14), 9, 9);
    candyMark.addPath(Closed({{2, 6}, {12, 14}, {2, 22}}));
    candyMark.addPath(Closed({{38, 6}, {28, 14}, {38, 22}}));
    candyMarkOverlay.setFillRule(Qt::WindingFill);
    candyMarkOverlay.addRoundedRect(QRectF(9, 11, 3.5, 6), 1, 1);
    candyMarkOverlay.addRoundedRect(QRectF(27.5, 11, 3.5, 6), 1, 1);
    // The shine on the upper left of the lollipop's disc (centre (20, 18), radius 16).
    lollipopShine.moveTo(9.5, 15);
    // This path stays open and is meant for a pen; a fill would close it into a wedge.
    lollipopShine.quadTo(11, 7.5, 18.5, 6);
    // The twisted ends either side of the sweet's body (centre (25, 15)).
    wrapper.setFillRule(Qt::WindingFill);
    // The inner tips at x 14 and 36 lie 3 units inside the body, which spans x 11 to 39 and is
    // painted over them.
    wrapper.moveTo(14, 15);
    wrapper.lineTo(2, 5);
    wrapper.quadTo(5.5, 15, 2, 25);
    wrapper.closeSubpath();
    wrapper.moveTo(36, 15);
    wrapper.lineTo(48, 5);
    wrapper.quadTo(44.5, 15, 48, 25);
    wrapper.closeSubpath();
    // The glass's bowl above the stem (which starts at y 38).
    bowl.moveTo(8, 8);
    bowl.lineTo(32, 8);
    bowl.cubicTo(32, 26, 27, 38, 20, 38);
    bowl.cubicTo(13, 38, 8, 26, 8, 8);
    bowl.closeSubpath();
    // The jar under its lid (30..66, 10..20), round-shouldered, standing on (48, 90).
    jar.moveTo(34, 20);
    jar.lineTo(62, 20);
    jar.lineTo(62, 25);
    jar.cubicTo(73, 28, 76, 35, 76, 46);
    jar.lineTo(76, 82);
    jar.quadTo(76, 90, 68, 90);
    jar.lineTo(28, 90);
    jar.quadTo(20, 90, 20, 82);
    jar.lineTo(20, 46);
    jar.cubicTo(20, 35, 23, 28, 34, 25);
    jar.closeSubpath();
    // A melon slice, rind, pith and flesh, its flat edge at the top of the 88 × 52 box.
    auto slice = [](double inset, double bottom) {
      // The inset moves both ends of the flat edge inwards and bottom sets the lowest point. With
      // 4 and 46.5 the edge runs from x 8 to 80 and the curve bottoms out at (44, 46.5). The
      // control points beside that point share its y, so the two halves meet without a corner.
      QPainterPath p;
      p.moveTo(4 + inset, 8);
      p.lineTo(84 - inset, 8);
      p.cubicTo(84 - inset, 8 + 0.6 * (bottom - 8), 44 + 0.55 * (40 - inset), bottom, 44, bottom);
      p.cubicTo(44 - 0.55 * (40 - inset), bottom, 4 + inset, 8 + 0.6 * (bottom - 8), 4 + inset, 8);
      p.closeSubpath();
      return p;
    };
    // All three start at y 8, so the layers beneath show only along the curve: the rind is 3.5
    // deep at the bottom, from 46.5 to 50, and the pith 3.
    sliceBack = slice(0, 50);
    sliceMid = slice(4, 46.5);
    sliceFront = slice(7, 43.5);
    // The cone under the first scoop, its point at (20, 58).
    cone = Closed({{8.5, 31}, {31.5, 31}, {20, 58}});
    // A small heart pressed into the wrapper, 8 units across from its box origin.
    emblem = (QTransform::fromTranslate(-2, -3) * QTransform::fromScale(0.4, 0.4)).map(heart);
  }
};

// The static is built on the first call and handed out as const, so no drawing can alter the
// shapes for the next one.
const Outlines& Art() {
  static const Outlines art;
  return art;
}

// The placement of a box of width `box` whose anchor (ax, ay) lands on the point, turned about
// the pivot.
QTransform Place(QPointF at, double size, double box, double ax, double ay, double angle = 0, double px = 0,
                 double py = 0) {
  // For a lollipop of size 20 at (12, 12), s is 20 / 40 = 0.5 and the box origin goes to (12 - 10,
  // 12 - 9) = (2, 3), which brings the anchor (20, 18) back to (12, 12). Callers that turn a
  // figure pass the anchor as the pivot too, so the angle leaves that point in place.
  const double s = size / box;
  return SeasonArt::Placement(at.x() - s * ax, at.y() - s * ay, s, angle, px, py);
}

void FillPath(Canvas& c, const QPainterPath& path, uint32_t colour, double opacity = 1) {
  const Brush b = Brush::Solid(colour, opacity);
  c.Path(path, &b);
}

using SeasonDraws::Below;
using SeasonDraws::Within;
}  // namespace

void YearRoundArt::DrawSpark(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 24, 12, 12));
  FillPath(c, Art().spark, colour, opacity);
}

void YearRoundArt::DrawPendingMark(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 24, 12, 12));
  FillPath(c, Art().pending, colour, opacity);
}

void YearRoundArt::DrawHeart(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double angle,
                           bool outline) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 24, 12, 12, angle, 12, 12));
  if (outline) {
    const Pen pen = Pen::Of(colour, 2, Pen::Cap::Flat, opacity);
    c.Path(Art().heart, nullptr, &pen);
  } else {
    FillPath(c, Art().heart, colour, opacity);
  }
}

void YearRoundArt::DrawBurst(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double progress,
                           int rays) {
  // Written as negated comparisons so that a NaN progress or opacity also draws nothing.
  if (!(progress > 0) || !(opacity > 0.01)) return;
  const double u = size / 100;
  const Pen ray = Pen::Of(colour, 3 * u, Pen::Cap::Round, opacity);
  const Brush dot = Brush::Solid(colour, opacity);
  // Both ends of a ray move outwards, the outer one faster: at progress 0.5 it runs from 8 to 30
  // units, at 1 from 16 to 44. The dot rides 5 units beyond the outer end.
  const double r = 16 * progress, R = 16 + 28 * progress;
  for (int i = 0; i < rays; ++i) {
    const double th = 2 * std::numbers::pi * i / rays;
    const QPointF d(std::cos(th), std::sin(th));
    if (u > 0) c.Line(centre + u * r * d, centre + u * R * d, ray);
    c.Disc(centre + u * (R + 5) * d, 2.6 * u, dot);
  }
}

void YearRoundArt::DrawGlass(Canvas& c, QPointF foot, double size, double level, double opacity, double phase) {
  Pushed pushed(c);
  pushed.Transform(Place(foot, size, 40, 20, 58)).Opacity(opacity);
  {
    // The clip belongs to this inner scope, so the rim drawn afterwards keeps its full width.
    Pushed inside(c);
    inside.Clip(Art().bowl);
    // Level 1 puts the surface at y 14 and level 0 at y 32. The bowl goes down to 38, so even
    // level 0 leaves a little at the bottom.
    const double top = 14 + 18 * (1 - level);
    c.Fill({0, top, 40, 40}, Brush::Solid(FireColor));
    const Brush bubble = Brush::Solid(White, 0.8);
    for (int i = 0; i < 3; ++i) {
      // Bubbles climb as phase grows and start again at y 36 after 22 units of travel. At phase 0
      // they sit at 36, 29 and 22; the next line hides those at or above the surface, so level 0
      // shows only the first.
      const double y = 36 - std::fmod(7 * i + 14 * phase, 22);
      if (y > top) c.Disc({17 + 2.5 * i, y}, 1.2, bubble);
    }
  }
  const Pen rim = Pen::Of(GlassColor, 1.6);
  c.Path(Art().bowl, nullptr, &rim);
  const Pen stem = Pen::Of(GlassColor, 2.4, Pen::Cap::Round);
  c.Line({20, 38}, {20, 56}, stem);
  c.Line({12, 58}, {28, 58}, stem);
}

void YearRoundArt::DrawChocolate(Canvas& c, QPointF centre, double size, double opacity, double angle) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 60, 30, 28, angle, 30, 28)).Opacity(opacity);
  c.Fill({0, 0, 60, 52}, Brush::Solid(BarColor), 3);
  const Pen glint = Pen::Of(GlintColor, 1.1, Pen::Cap::Round);
  const Brush segment = Brush::Solid(SegmentColor);
  for (double y : {3.0, 16.0})
    for (double x : {3.0, 17.0, 31.0, 45.0}) {
      c.Fill({x, y, 12, 11}, segment, 1.5);
      c.Line({x + 1.6, y + 9}, {x + 1.6, y + 1.6}, glint);
      c.Line({x + 1.6, y + 1.6}, {x + 10, y + 1.6}, glint);
    }
  // Painted after the segments: it starts at y 24 and hides the last 3 units of the second row,
  // which runs from 16 to 27.
  c.Fill({-1.5, 24, 63, 30}, Brush::Solid(WrapperColor), 2.5);
  QPainterPath torn(QPointF(-1, 30));
  for (QPointF p : {QPointF(14, 27.5), QPointF(30, 30), QPointF(46, 27.5), QPointF(61, 30)}) torn.lineTo(p);
  Pen edge = Pen::Of(EdgeColor, 1.4);
  edge.join = Pen::Join::Round;
  c.Path(torn, nullptr, &edge);
  c.Line({40, 32}, {46, 53}, Pen::Of(CreaseColor, 1, Pen::Cap::Flat, 0.7));
  Pushed mark(c);
  // The left factor applies first, so the emblem grows from 8 to 9.2 units about its own origin
  // and only then moves to (45, 38). Swapped, the offset would be scaled as well.
  mark.Transform(QTransform::fromScale(1.15, 1.15) * QTransform::fromTranslate(45, 38));
  FillPath(c, Art().emblem, EmblemColor);
}

void YearRoundArt::DrawLollipop(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double angle) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 40, 20, 18, angle, 20, 18)).Opacity(opacity);
  // The stick starts on the lower edge of the disc, 18 + 16 = 34, and goes first so that the disc
  // covers its upper round cap.
  c.Line({20, 34}, {20, 58}, Pen::Of(StickColor, 3, Pen::Cap::Round));
  c.Disc({20, 18}, 16, Brush::Solid(colour));
  const Pen shine = Pen::Of(White, 2.6, Pen::Cap::Round, 0.85);
  c.Path(Art().lollipopShine, nullptr, &shine);
}

void YearRoundArt::DrawWrappedCandy(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity,
                                  double angle) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 50, 25, 15, angle, 25, 15)).Opacity(opacity);
  FillPath(c, Art().wrapper, colour, 0.8);
  const Brush body = Brush::Solid(colour);
  c.Ellipse({11, 4, 28, 22}, &body);
  QPainterPath shine(QPointF(16, 9));
  shine.quadTo(25, 13, 34, 9);
  const Pen pen = Pen::Of(White, 2, Pen::Cap::Flat, 0.6);
  c.Path(shine, nullptr, &pen);
}

void YearRoundArt::DrawCandyMark(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 40, 20, 14)).Opacity(opacity);
  FillPath(c, Art().candyMark, colour);
  // In the same colour as the shape below, the knots show only where they stick out past the
  // twists, thickening the neck beside the body.
  FillPath(c, Art().candyMarkOverlay, colour, 0.85);
  c.Disc({20, 14}, 3.6, Brush::Solid(White, 0.7));
}

void YearRoundArt::DrawCandyJar(Canvas& c, QPointF bottom, double size, double level, double opacity) {
  struct Ball {
    double x, y;
    int colour;
  };
  // Positions are in the jar's 96-unit box and the last value indexes CandyPalette, which must
  // therefore hold at least four colours.
  static constexpr Ball Balls[] = {{32, 78, 0}, {48, 80, 1}, {64, 78, 2}, {40, 66, 3},
                                   {56, 66, 0}, {48, 54, 2}, {36, 44, 1}, {60, 44, 3}};
  Pushed pushed(c);
  pushed.Transform(Place(bottom, size, 96, 48, 90)).Opacity(opacity);
  c.Fill({30, 10, 36, 10}, Brush::Solid(LidColor), 3);
  const Brush glass = Brush::Solid(White, 0.12);
  const Pen outline = Pen::Of(JarColor, 2);
  c.Path(Art().jar, &glass, &outline);
  // The level works in whole sweets, with a ball shown once its centre is below this line. Level 1
  // gives 30 and all eight, level 0.5 gives 58 and the lower five, level 0 gives 86 and none.
  const double line = 30 + 56 * (1 - level);
  for (const Ball& b : Balls)
    if (b.y > line) c.Disc({b.x, b.y}, 7, Brush::Solid(CandyPalette[b.colour]));
  c.Line({30, 30}, {30, 72}, Pen::Of(White, 3, Pen::Cap::Round, 0.35));
}

void YearRoundArt::DrawFlower(Canvas& c, QPointF centre, double size, uint32_t colour, bool stem, double opacity,
                            double bloom) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 24, 12, 12)).Opacity(opacity);
  if (stem) {
    c.Line({12, 15}, {12, 23}, Pen::Of(LeafColor, 1.8, Pen::Cap::Round));
    FillPath(c, Art().leaf, LeafColor);
  }
  Pushed open(c);
  // Scales the petals about the top of the stem (12, 15), so the head opens from there while stem
  // and leaf keep their size. With bloom 0.5 the head's centre moves from y 9 to y 12.
  open.Transform(QTransform::fromTranslate(-12, -15) * QTransform::fromScale(bloom, bloom) *
                 QTransform::fromTranslate(12, 15));
  FillPath(c, Art().flower, colour);
}

void YearRoundArt::DrawGrowthMark(Canvas& c, QPointF centre, double size, int stage, std::optional<uint32_t> tint,
                                double angle) {
  if (stage < 0) return;
  // From stage 2 on the finished flower replaces the whole mark, without the ground line, and the
  // angle is not used.
  if (stage >= 2) return DrawFlower(c, centre, size, tint.value_or(SpringFlowerColor), true, 1, 1);
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 24, 12, 12));
  const Pen ground = Pen::Of(tint.value_or(SoilColor), 1.6, Pen::Cap::Round);
  if (stage == 0) {
    const Brush seed = Brush::Solid(tint.value_or(SeedColor));
    c.Ellipse({8.8, 15.6, 6.4, 4.8}, &seed);
  } else {
    Pushed sway(c);
    // The sprout sways about its foot on the ground line. The ground is drawn after this scope, so
    // it stays level.
    sway.Rotation({12, 21}, angle);
    const uint32_t green = tint.value_or(LeafColor);
    c.Line({12, 21}, {12, 13}, Pen::Of(green, 1.8, Pen::Cap::Round));
    FillPath(c, Art().sprout, green);
  }
  c.Line({4, 21}, {20, 21}, ground);
}

void YearRoundArt::DrawBlossomBranch(Canvas& c, QPointF topLeft, double size, double opacity) {
  struct Blossom {
    double x, y, turn;
  };
  static constexpr Blossom Blossoms[] = {{14, 12, 10}, {30, 20, 40}, {46, 14, 0}, {62, 24, 30}, {78, 16, 15}};
  Pushed pushed(c);
  pushed.Transform(Place(topLeft, size, 90, 0, 0)).Opacity(opacity);
  QPainterPath branch(QPointF(2, 30));
  branch.quadTo(40, 4, 88, 20);
  const Pen wood = Pen::Of(SoilColor, 2);
  c.Path(branch, nullptr, &wood);
  const Brush petal = Brush::Solid(SpringPetalColor), heart = Brush::Solid(BlossomCentreColor);
  for (const Blossom& b : Blossoms) {
    for (int k = 0; k < 4; ++k) {
      Pushed turned(c);
      // Turns the petal about its inner end at the origin before moving it to the blossom; in the
      // other order the blossom itself would swing around the corner of the box.
      turned.Transform(Canvas::Rotation({0, 0}, 90 * k + b.turn) * QTransform::fromTranslate(b.x, b.y));
      c.Ellipse({-2.2, -8, 4.4, 8}, &petal);
    }
    c.Disc({b.x, b.y}, 1.4, heart);
  }
}

void YearRoundArt::DrawSlice(Canvas& c, QPointF centre, double size, double opacity, double angle) {
  struct Seed {
    double x, y, turn;
  };
  static constexpr Seed Seeds[] = {{30, 26, -20}, {44, 30, 0}, {58, 26, 20}, {37, 38, -10}, {51, 38, 10}};
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 88, 44, 26, angle, 44, 26)).Opacity(opacity);
  FillPath(c, Art().sliceBack, SliceBackColor);
  FillPath(c, Art().sliceMid, SliceMidColor);
  FillPath(c, Art().sliceFront, SliceFrontColor);
  const Brush seed = Brush::Solid(SliceSeedColor);
  for (const Seed& s : Seeds) {
    Pushed turned(c);
    turned.Transform(Canvas::Rotation({0, 0}, s.turn) * QTransform::fromTranslate(s.x, s.y));
    c.Ellipse({-1.4, -2.2, 2.8, 4.4}, &seed);
  }
}

void YearRoundArt::DrawDaisy(Canvas& c, QPointF centre, double size, double opacity) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 24, 12, 12)).Opacity(opacity);
  const Brush petal = Brush::Solid(DaisyPetalColor);
  for (int k = 0; k < 12; ++k) {
    Pushed turned(c);
    turned.Rotation({12, 12}, 30 * k);
    // The petal stands above the centre, from y 0.4 to 8.8, and each turn carries it 30 degrees
    // on. The disc painted last reaches up to y 7.6 and covers the inner ends.
    c.Ellipse({9.9, 0.4, 4.2, 8.4}, &petal);
  }
  c.Disc({12, 12}, 4.4, Brush::Solid(DaisyCentreColor));
}

void YearRoundArt::DrawCone(Canvas& c, QPointF anchor, double size, int scoops, double opacity,
                          std::optional<uint32_t> colour) {
  Pushed pushed(c);
  pushed.Transform(Place(anchor, size, 40, 20, 58)).Opacity(opacity);
  FillPath(c, Art().cone, colour.value_or(ConeColor));
  if (!colour) {
    const Pen grid = Pen::Of(ConeLineColor, 1.4);
    c.Line({13, 38}, {27, 38}, grid);
    c.Line({15, 44}, {25, 44}, grid);
  }
  // Scoops rise 12 units apart with radius 11, so each covers part of the one below. Three sit at
  // y 30, 18 and 6, the last reaching above the box to -5. Without a given colour the fourth takes
  // the first scoop's colour again.
  for (int i = 0; i < scoops; ++i) c.Disc({20, 30.0 - 12 * i}, 11, Brush::Solid(colour.value_or(Scoops[i % 3])));
}

void YearRoundArt::DrawLeaf(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double angle) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 24, 12, 12, angle, 12, 12));
  FillPath(c, Art().autumnLeaf, colour, opacity);
}

void YearRoundArt::DrawAcorn(Canvas& c, QPointF centre, double size, double opacity) {
  Pushed pushed(c);
  pushed.Transform(Place(centre, size, 24, 12, 12)).Opacity(opacity);
  FillPath(c, Art().acornBody, SeedColor);
  FillPath(c, Art().acornCap, AcornCapColor);
  c.Line({12, 4}, {12, 1.5}, Pen::Of(AcornCapColor, 1.6, Pen::Cap::Round));
}

void YearRoundArt::DrawConfetti(Canvas& c, SeededRandom& g, double w, double h, int n,
                              const std::vector<uint32_t>& colours, double opacity) {
  // Without a colour there is nothing to draw, and no draws are made.
  if (colours.empty()) return;
  for (int i = 0; i < n; ++i) {
    // Each piece takes six draws in a fixed order: x, y, width, tall, angle, colour. Separate
    // statements keep that order, which C++ does not promise among function arguments; reordering
    // or skipping one changes the layout for a given seed.
    const double x = g.NextDouble();
    const double y = g.NextDouble();
    const int width = Within(g, 4, 7);
    const int tall = Within(g, 0, 2);
    // Half a turn is enough, since a rectangle looks the same after 180 degrees.
    const int angle = Within(g, 0, 180);
    const double height = tall == 1 ? 10 : 8;
    Pushed placed(c);
    placed.Transform(Canvas::Rotation({0, 0}, angle) * QTransform::fromTranslate(x * w, y * h));
    const uint32_t colour = colours[size_t(Below(g, int(colours.size())))];
    // Centred on the origin, so the piece turns about its middle and its drawn position is that
    // middle; pieces near an edge can reach past the w by h area.
    c.Fill({-width / 2.0, -height / 2, double(width), height}, Brush::Solid(colour, opacity), 1.5);
  }
}

}  // namespace Pylonar::Designs
