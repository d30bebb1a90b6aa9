// The helpers and the figures of the December designs: bulb, garland, tree and gift; snowflake,
// snow shading, snowman head, bust and snowman.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainterPath>

#include "main/designs/art/seeded_random.h"
#include "main/designs/seasonal/season_art.h"

namespace Pylonar::Designs {

namespace {

// The outlines of the figures, in their boxes, made on first use.
struct Outlines {
  // Each path keeps the coordinates of its own figure's box: 24 units wide for the bulb, 40 for
  // the bow, 100 for the tree and the snowman's parts. The drawing methods scale them with a
  // transform, so a change here must stay in those units.
  QPainterPath bulb, tree, treeLine, star, bow, scarf, scarfTail, nose, mouth;

  Outlines() {
    // The glass hangs below the cap (y 2.6 to 7.8) around (12, 12).
    bulb.moveTo(12, 6.4);
    // The four curves mirror each other about x = 12: 17.6 pairs with 6.4 and 19.6 with 4.4. Move
    // a point on one side and its partner must move too.
    bulb.cubicTo(17.6, 6.9, 19.6, 12.8, 17.6, 17.4);
    bulb.cubicTo(16.2, 20.8, 13.8, 22, 12, 22);
    bulb.cubicTo(10.2, 22, 7.8, 20.8, 6.4, 17.4);
    bulb.cubicTo(4.4, 12.8, 6.4, 6.9, 12, 6.4);
    bulb.closeSubpath();
    // Three tiers from the tip under the star down to the trunk's top (y 104).
    const QPointF body[] = {{50, 14}, {66, 42}, {59, 42}, {77, 72}, {68, 72}, {89, 104},
                            {11, 104}, {32, 72}, {23, 72}, {41, 42}, {34, 42}};
    tree.moveTo(body[0]);
    for (const QPointF& p : body) tree.lineTo(p);
    tree.closeSubpath();
    // Two strands of tinsel across the body.
    treeLine.moveTo(39, 50);
    treeLine.quadTo(52, 58, 63, 47);
    treeLine.moveTo(30, 80);
    treeLine.quadTo(50, 92, 73, 77);
    // A five-pointed star about (50, 16).
    for (int k = 0; k < 10; ++k) {
      // Even steps lie on the outer radius and odd ones on the inner, 36 degrees apart. Starting
      // at -90 puts the first point straight up, since y grows downwards: k = 0 gives (50, 6.5).
      double r = k % 2 == 0 ? 9.5 : 4;
      double a = (k * 36 - 90) * std::numbers::pi / 180;
      QPointF p(50 + r * std::cos(a), 16 + r * std::sin(a));
      if (k == 0) star.moveTo(p);
      else star.lineTo(p);
    }
    star.closeSubpath();
    // Two loops above the lid where the ribbon runs (x 17.5 to 22.5).
    bow.moveTo(20, 10.5);
    bow.cubicTo(15, 2.5, 8.5, 4.5, 12, 9.5);
    bow.closeSubpath();
    bow.moveTo(20, 10.5);
    bow.cubicTo(25, 2.5, 31.5, 4.5, 28, 9.5);
    bow.closeSubpath();
    // The scarf round the lower face, and its end hanging down.
    scarf.moveTo(25, 64);
    scarf.quadTo(50, 77, 75, 64);
    scarf.lineTo(77, 72);
    scarf.quadTo(50, 85, 23, 72);
    scarf.closeSubpath();
    scarfTail.moveTo(58, 72);
    scarfTail.lineTo(67, 70);
    scarfTail.lineTo(71, 92);
    scarfTail.lineTo(61, 93);
    scarfTail.closeSubpath();
    // A carrot between the eyes and the cheeks, and a smile below it.
    nose.moveTo(49, 43.5);
    nose.lineTo(63.5, 47.2);
    nose.lineTo(49, 50.5);
    nose.closeSubpath();
    mouth.moveTo(41, 56);
    mouth.quadTo(50, 62.5, 59, 56);
  }
};

// One shared, constant set serves all figures; the language guarantees that the local static is
// built once, even if first calls come at the same time.
const Outlines& Art() {
  static const Outlines art;
  return art;
}

// Replaces the top byte and keeps the colour's other three: 0xFF102030 with alpha 128 becomes
// 0x80102030. Alpha must be at most 255, as higher bits are shifted out.
constexpr uint32_t WithAlpha(uint32_t colour, uint32_t alpha) { return (colour & 0x00FFFFFFu) | (alpha << 24); }

// The ornaments of the tree, in drawing order.
struct Ornament {
  double x, y;
  uint32_t colour;
};
// Positions are in the tree's 100-unit box, so they follow its outline at any size.
constexpr Ornament Ornaments[] = {
    {44, 40, SeasonArt::BulbPalette[0]}, {56, 52, SeasonArt::BulbPalette[1]}, {40, 64, SeasonArt::White},
    {60, 74, SeasonArt::BulbPalette[0]}, {34, 84, SeasonArt::BulbPalette[1]}, {50, 86, SeasonArt::BulbPalette[3]},
    {66, 92, SeasonArt::White},          {28, 98, SeasonArt::BulbPalette[0]},
};
}  // namespace

// Qt applies the leftmost factor first: turn about (px, py) in box units, then scale, then move.
// The pivot therefore lands on (x + s * px, y + s * py) whatever the angle, and x and y are where
// the box's unturned corner goes.
QTransform SeasonArt::Placement(double x, double y, double s, double angle, double px, double py) {
  QTransform turn;
  turn.rotate(angle);
  return QTransform::fromTranslate(-px, -py) * turn * QTransform::fromTranslate(px, py) * QTransform::fromScale(s, s) *
         QTransform::fromTranslate(x, y);
}

void SeasonArt::DrawGlow(Canvas& c, QPointF centre, double r, uint32_t colour, double opacity) {
  if (opacity <= 0.01 || r <= 0.5) return;
  // The clamp comes before the conversion because a negative or oversized value would not fit the
  // alpha byte. The result is cut, not rounded: 0.5 gives 127.
  auto alpha = uint32_t(std::clamp(opacity, 0.0, 1.0) * 255);
  // Both stops share the same colour and only the alpha falls to zero, so the rim fades out
  // without shifting to another tint.
  Brush glow = Brush::Radial({{0, WithAlpha(colour, alpha)}, {1, WithAlpha(colour, 0)}});
  c.Ellipse(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), &glow);
}

// Uses exactly one random number, which keeps the sequence after it predictable. With three
// entries a draw of 0.7 gives 2.1, so index 2. The list must not be empty, because size() - 1
// would wrap round.
double SeasonArt::PickOne(SeededRandom& g, std::initializer_list<double> list) {
  auto at = size_t(g.NextDouble() * double(list.size()));
  return list.begin()[std::min(at, list.size() - 1)];
}

// The bulb turns about the top of its cap, (12, 2.6) in its box, so it swings as if hung there.
// The glass colour matters only for an unlit bulb.
void SeasonArt::DrawBulb(Canvas& c, QPointF centre, double size, uint32_t colour, bool lit, double angle,
                         double opacity, double glow, std::optional<uint32_t> glass) {
  const double s = size / 24;
  // The glow stays where the unturned glass is.
  if (lit) DrawGlow(c, {centre.x(), centre.y() + 3 * s}, 11 * s, colour, opacity * glow);
  Pushed pushed(c);
  pushed.Transform(Placement(centre.x() - 12 * s, centre.y() - 12 * s, s, angle, 12, 2.6)).Opacity(opacity);
  Brush fill = Brush::Solid(lit ? colour : glass.value_or(BulbUnlitColor));
  c.Path(Art().bulb, &fill);
  c.Fill({9.4, 2.6, 5.2, 5.2}, Brush::Solid(BulbCapColor), 1.2);
  if (lit) {
    Brush shine = Brush::Solid(White, 0.55);
    c.Ellipse({8.9, 9.6, 2.6, 4.8}, &shine);
  }
}

// The curve's control point lies 2 * h below the ends, which makes the middle sag by h. The first
// lit bulbs, counted from the left, glow.
void SeasonArt::DrawGarland(Canvas& c, QPointF start, double w, double h, int n, uint32_t wire, double d, int lit,
                            double opacity) {
  const double x0 = start.x(), y0 = start.y();
  QPainterPath line(start);
  line.quadTo(x0 + w / 2, y0 + 2 * h, x0 + w, y0);
  const Pen pen = Pen::Of(wire, std::max(1.0, d / 12), Pen::Cap::Flat, opacity);
  c.Path(line, nullptr, &pen);
  for (int i = 0; i < n; ++i) {
    // Half a step in from each end keeps bulbs off the fixing points: ten bulbs run from 0.05 to
    // 0.95.
    const double t = (i + 0.5) / n;
    // The same curve as the quadTo above, solved for y; the two must change together. x needs no
    // such formula because the control point is midway, so it grows evenly with t.
    const double y = (1 - t) * (1 - t) * y0 + 2 * (1 - t) * t * (y0 + 2 * h) + t * t * y0;
    // The cap's top is 9.4 / 24, about 0.39, of the size above the bulb's centre, so lowering the
    // centre by 0.4 * d hangs the cap right at the wire. Angles run from nearly 20 degrees at the
    // left to nearly -20 at the right, so the bulbs fan outwards.
    DrawBulb(c, {x0 + w * t, y + 0.4 * d}, d, BulbPalette[i % 4], i < lit, (t - 0.5) * -40, opacity, 0.55);
  }
}

// The base is the middle of the trunk's foot, (50, 116) in the box. The size is the width of 100
// units; with the star the tree stands about 1.1 times as high.
void SeasonArt::DrawTree(Canvas& c, QPointF base, double size, bool star, bool ornaments, double opacity,
                         double starGlow) {
  const double s = size / 100;
  Pushed pushed(c);
  pushed.Transform(Placement(base.x() - 50 * s, base.y() - 116 * s, s, 0, 0, 0)).Opacity(opacity);
  c.Fill({44, 104, 12, 12}, Brush::Solid(WoodColor), 2);
  Brush body = Brush::Vertical({{0, TreeTopColor}, {1, TreeBottomColor}});
  c.Path(Art().tree, &body);
  Pen tinsel = Pen::Of(TreeStarColor, 1.6, Pen::Cap::Flat, 0.7);
  c.Path(Art().treeLine, nullptr, &tinsel);
  if (ornaments)
    for (const Ornament& o : Ornaments) {
      DrawGlow(c, {o.x, o.y}, 6, o.colour, 0.45);
      c.Disc({o.x, o.y}, 3.2, Brush::Solid(o.colour));
    }
  // Comes last so that the star covers the tree's tip at y 14. Without a star, starGlow has no
  // effect.
  if (star) {
    DrawGlow(c, {50, 16}, 16, BulbPalette[1], starGlow);
    Brush gold = Brush::Solid(TreeStarColor);
    c.Path(Art().star, &gold);
  }
}

// The base is the middle of the box's underside, (20, 37). The lid overlaps the body by three
// units, and the ribbon goes over both, up to where the bow's loops meet.
void SeasonArt::DrawGift(Canvas& c, QPointF base, double size, uint32_t box, uint32_t ribbon, double opacity) {
  const double s = size / 40;
  Pushed pushed(c);
  pushed.Transform(Placement(base.x() - 20 * s, base.y() - 37 * s, s, 0, 0, 0)).Opacity(opacity);
  c.Fill({5, 15, 30, 22}, Brush::Solid(box), 3);
  c.Fill({3, 10, 34, 8}, Brush::Solid(box), 2.4);
  c.Fill({17.5, 10, 5, 27}, Brush::Solid(ribbon));
  Brush bow = Brush::Solid(ribbon);
  c.Path(Art().bow, &bow);
}

void SeasonArt::DrawSnowflake(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double pen,
                              double angle) {
  const double s = size / 24;
  const Pen line = Pen::Of(colour, pen, Pen::Cap::Round, opacity);
  Pushed pushed(c);
  pushed.Transform(Placement(centre.x() - 12 * s, centre.y() - 12 * s, s, angle, 12, 12));
  // One upright arm with two pairs of side branches is drawn six times. Each turn is measured from
  // the flake's own frame, not from the previous arm, hence a separate Pushed per round.
  for (int k = 0; k < 6; ++k) {
    Pushed arm(c);
    arm.Transform(Placement(0, 0, 1, 60.0 * k, 12, 12));
    c.Line({12, 12}, {12, 2.6}, line);
    c.Line({12, 6}, {9.6, 3.8}, line);
    c.Line({12, 6}, {14.4, 3.8}, line);
    c.Line({12, 9}, {10.2, 7.6}, line);
    c.Line({12, 9}, {13.8, 7.6}, line);
  }
}

Brush SeasonArt::SnowBrush() {
  Brush b = Brush::Radial({{0, White}, {1, SnowShadeColor}});
  // Moving centre and origin together up and to the left puts the bright spot there without
  // skewing the gradient. The values are fractions, so one brush suits balls of different sizes.
  b.centre = b.origin = QPointF(0.4, 0.35);
  return b;
}

// Sets no transform of its own: the caller must already have placed the 100-unit frame. The hat
// reaches y -14, above the box, so callers have to leave room for it.
void SeasonArt::DrawSnowmanHead(Canvas& c, bool scarf) {
  const Brush snow = SnowBrush();
  const Pen edge = Pen::Of(SnowEdgeColor, 1.5);
  c.Ellipse({23, 17, 54, 54}, &snow, &edge);
  c.Fill({30, 8, 40, 8}, Brush::Solid(CoalColor), 3);
  c.Fill({36, -14, 28, 26}, Brush::Solid(CoalColor), 3);
  c.Fill({36, 2, 28, 5}, Brush::Solid(ScarfColor));
  const Brush coal = Brush::Solid(CoalColor), glint = Brush::Solid(White);
  for (double ex : {40.0, 60.0}) {
    c.Ellipse({ex - 3.4, 36.6, 6.8, 6.8}, &coal);
    // Both glints sit to the upper right of their pupils rather than mirrored, as if lit from one
    // side.
    c.Ellipse({ex + 0.1, 37.7, 2.2, 2.2}, &glint);
  }
  const Brush nose = Brush::Solid(NoseColor);
  c.Path(Art().nose, &nose);
  const Brush cheek = Brush::Solid(CheekColor, 0.55);
  c.Ellipse({30, 47, 8, 8}, &cheek);
  c.Ellipse({62, 47, 8, 8}, &cheek);
  const Pen mouth = Pen::Of(CoalColor, 2, Pen::Cap::Round);
  c.Path(Art().mouth, nullptr, &mouth);
  // The scarf goes over the finished head, so it covers the chin.
  if (scarf) {
    const Brush wrap = Brush::Solid(ScarfColor), tail = Brush::Solid(ScarfColor2);
    c.Path(Art().scarf, &wrap);
    c.Path(Art().scarfTail, &tail);
  }
}

// The base maps to y 98 of the box. Arms are drawn first and mittens last, so the mittens hide the
// arms' outer ends.
void SeasonArt::DrawSnowmanBust(Canvas& c, QPointF base, double size, double opacity) {
  const double s = size / 100;
  Pushed pushed(c);
  pushed.Transform(Placement(base.x() - 50 * s, base.y() - 98 * s, s, 0, 0, 0)).Opacity(opacity);
  const Pen wood = Pen::Of(WoodColor, 3, Pen::Cap::Round);
  c.Line({30, 80}, {22, 90}, wood);
  c.Line({70, 80}, {78, 90}, wood);
  DrawSnowmanHead(c, true);
  const Brush mitten = Brush::Solid(ScarfColor);
  c.Ellipse({14, 85, 20, 14}, &mitten);
  c.Ellipse({66, 85, 20, 14}, &mitten);
}

// Stage 0 draws nothing, 1 the lower ball, 2 adds the middle one with buttons and arms, and 3 or
// more adds the head. The base maps to y 190. A silhouette shows only the plain balls of the stage
// and ignores the arm.
void SeasonArt::DrawSnowman(Canvas& c, QPointF base, double size, int stage, double arm, double opacity,
                            std::optional<uint32_t> silhouette) {
  const double s = size / 100;
  Pushed pushed(c);
  pushed.Transform(Placement(base.x() - 50 * s, base.y() - 190 * s, s, 0, 0, 0)).Opacity(opacity);
  if (silhouette) {
    const Brush plain = Brush::Solid(*silhouette);
    if (stage > 0) c.Ellipse({12, 112, 76, 76}, &plain);
    if (stage > 1) c.Ellipse({20, 70, 60, 60}, &plain);
    // The ball is at y 23 because the full figure lowers the head's 17 by 6; keep both in step.
    if (stage > 2) c.Ellipse({23, 23, 54, 54}, &plain);
    return;
  }
  const Pen edge = Pen::Of(SnowEdgeColor, 1.5);
  if (stage > 0) {
    const Brush snow = SnowBrush();
    c.Ellipse({12, 112, 76, 76}, &snow, &edge);
  }
  if (stage > 1) {
    const Brush snow = SnowBrush(), coal = Brush::Solid(CoalColor);
    c.Ellipse({20, 70, 60, 60}, &snow, &edge);
    c.Ellipse({47, 89, 6, 6}, &coal);
    c.Ellipse({47, 103, 6, 6}, &coal);
    const Pen wood = Pen::Of(WoodColor, 3, Pen::Cap::Round);
    c.Line({22, 92}, {4, 78}, wood);
    Pushed swing(c);
    // Only the right arm turns, in degrees about its shoulder at (78, 92).
    swing.Transform(Placement(0, 0, 1, arm, 78, 92));
    c.Line({78, 92}, {96, 78}, wood);
  }
  if (stage > 2) {
    Pushed lift(c);
    // Lowers the head so that its ball ends at y 77 and overlaps the middle one, which starts at
    // 70.
    lift.Transform(QTransform::fromTranslate(0, 6));
    DrawSnowmanHead(c, true);
  }
}

}  // namespace Pylonar::Designs
