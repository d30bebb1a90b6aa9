/*
 * Draws two scenes: a potted plant that is watered and grows to a given stage, and an envelope
 * that flies in, is sealed and postmarked, and flies away. Fixed times on t set the order of
 * events, and the month and date come in as arguments instead of being read from a clock.
 * DrawPlantScene shows just the pot and the water until the drop lands, then turns a single growth
 * value into stem, leaves, bud and flower. DrawLetterScene works out the envelope's pose and
 * passes it to DrawEnvelope, which knows nothing of time.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include <QLocale>

#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"
#include "main/designs/splash/state_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;

namespace {
constexpr const char* PlantTopLight = "#EEF7E8";
constexpr const char* PlantBottomLight = "#D9ECCB";
constexpr const char* PlantTopDark = "#15221A";
constexpr const char* PlantBottomDark = "#0E1812";
constexpr const char* Pot = "#C8693A";
constexpr const char* PotRim = "#A8522A";
constexpr const char* Soil = "#4A3222";
constexpr const char* Water = "#4FA8E8";
constexpr const char* Stem = "#4C9A3A";
constexpr const char* Leaf = "#5DBB46";
constexpr const char* Bud = "#8CCB5E";
// Winter, spring, summer and autumn petals; the centre is the same but in summer.
constexpr const char* Petals[4] = {"#E8F0FF", "#FF9EC4", "#FF7043", "#F2B33D"};
constexpr const char* FlowerCentre = "#FFD54F";
constexpr const char* SummerCentre = "#6D4C41";
constexpr double StemUnit = 62.4;
// Stem height at growth 0 to 4 as a share of StemUnit. DrawPlantScene blends neighbouring entries,
// so four stages need five of them.
constexpr std::array<double, 5> StemHeights{0, 0.2, 0.34, 0.5, 0.55};

constexpr const char* LetterTopLight = "#FFF6EC";
constexpr const char* LetterBottomLight = "#F6E6D3";
constexpr const char* LetterTopDark = "#221C18";
constexpr const char* LetterBottomDark = "#16110E";
constexpr const char* EnvelopeBody = "#FFFDF8";
constexpr const char* EnvelopeOutline = "#B9A58C";
constexpr const char* Stripe1 = "#D64541";
constexpr const char* Stripe2 = "#2F6FD0";
constexpr const char* SealMark = "#FFF4E6";
constexpr const char* PostmarkLight = "#6B4F8A";
constexpr const char* PostmarkDark = "#C9B4E8";
// Short enough to sit inside the inner ring.
constexpr const char* PostmarkFormat = "yy.MM.dd";
// The postmark's upper line: the program's name, shown as it is.
constexpr const char* PostmarkTop = "PYLONAR";
constexpr const char* DateFamily = "DejaVu Sans Mono";
constexpr const char* TopFamily = "DejaVu Sans";

Brush Solid(const char* text, double a) { return Brush::Solid(WithAlpha(ParseColor(text), a)); }

// Lengths scale with s, so the mark keeps its proportions while DrawLetterScene shrinks it.
void DrawPostmark(Canvas& c, double x, double y, double s, uint32_t colour, const QDateTime& now) {
  Pushed pushed(c);
  pushed.Transform(QTransform().translate(x, y).rotate(-12));
  const auto ring = [&](double radius, double width) {
    const Pen pen = Pen::Of(colour, width);
    c.Ellipse(QRectF(-radius, -radius, 2 * radius, 2 * radius), nullptr, &pen);
  };
  ring(s, 0.055 * s);
  ring(0.78 * s, 0.025 * s);
  const Pen rule = Pen::Of(colour, 0.035 * s);
  // The rules stop at 0.9 * s, beyond the inner ring but still within the outer one.
  c.Line({-0.9 * s, -0.25 * s}, {0.9 * s, -0.25 * s}, rule);
  c.Line({-0.9 * s, 0.25 * s}, {0.9 * s, 0.25 * s}, rule);
  c.Text(PostmarkDate(now), PixelFont(DateFamily, 0.36 * s, true), {0, 0}, colour);
  // -0.515 is halfway between the upper rule at -0.25 and the top of the inner ring at -0.78.
  c.Text(PostmarkTop, PixelFont(TopFamily, 0.2 * s, true), {0, -0.515 * s}, colour);
}
}  // namespace

// Months outside the calendar are clamped: 0 counts as January and 13 as December, both winter.
std::pair<uint32_t, uint32_t> FlowerColours(int month) {
  const int m = std::clamp(month, 1, 12);
  const int season = m == 12 || m <= 2 ? 0 : m <= 5 ? 1 : m <= 8 ? 2 : 3;
  return {ParseColor(Petals[season]), ParseColor(season == 2 ? SummerCentre : FlowerCentre)};
}

// The leaf starts at (x, y) and reaches 1.1 * s along the given angle, which turns clockwise from
// the right. So -30 points up and to the right, and 210 is its mirror. Leaves of half a pixel or
// less are skipped.
void FillLeaf(Canvas& c, double x, double y, double s, double degrees, uint32_t colour) {
  if (s <= 0.5) return;
  Pushed pushed(c);
  pushed.Transform(QTransform().translate(x, y).rotate(degrees));
  QPainterPath leaf(QPointF(0, 0));
  leaf.cubicTo(0.4 * s, -0.5 * s, s, -0.4 * s, 1.1 * s, 0);
  leaf.cubicTo(s, 0.35 * s, 0.4 * s, 0.4 * s, 0, 0);
  const Brush fill = Brush::Solid(colour);
  c.Path(leaf, &fill);
}

void DrawPlantScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light, int stage, int month) {
  const double f = 1 - SmoothStep(t, 1.3, 1.6);
  if (f <= 0) return;
  FillBackdrop(c, r, light ? PlantTopLight : PlantTopDark, light ? PlantBottomLight : PlantBottomDark, 0.92 * f);
  // The pot's foot lands at base + 62.4, which is cy + 46. sy is the soil surface, from which both
  // the falling drop and the stem are measured.
  const double px = cx + 82, base = cy + 46 - StemUnit, sy = base + 41.808;
  c.Polygon({{px - 14.4, base + 43.68}, {px + 14.4, base + 43.68}, {px + 11.52, base + 62.4}, {px - 11.52, base + 62.4}},
            Solid(Pot, f));
  c.Fill(QRectF(px - 16.32, base + 41.184, 32.64, 4.992), Solid(PotRim, f));
  const Brush soil = Solid(Soil, f);
  c.Ellipse(QRectF(px - 13.44, sy - 1.248, 26.88, 2.496), &soil);

  const uint32_t water = ParseColor(Water);
  const double drop = Ramp(t, 0, 0.3);
  if (drop < 1) {
    // The square makes the drop speed up: halfway through its time it is still 37.5 of the 50
    // pixels above its landing point.
    const double y = sy - 2 - 50 * (1 - drop * drop);
    const Brush fill = Brush::Solid(WithAlpha(water, f));
    c.Ellipse(QRectF(px - 4, y - 3, 8, 6), &fill);
    Pen streak = Pen::Of(WithAlpha(water, 0.4 * f), 1);
    streak.dashes = {2, 3};
    c.Line({px, y - 34}, {px, y - 8}, streak);
    return;
  }

  const int grown = std::clamp(stage, 1, 4);
  // Growth eases from 0 to the chosen stage between 0.35 and 1, so a higher stage grows faster
  // rather than longer.
  const double F = EaseOutCubic(Ramp(t, 0.35, 1)) * grown;
  // The splash is at full strength from 0.3 to 0.35, while F is still 0, and has faded out by the
  // time F reaches 0.35.
  if (F < 0.35) {
    const Brush splash = Brush::Solid(WithAlpha(water, f * (1 - F / 0.35)));
    c.Ellipse(QRectF(px - 2.4, sy - 2 - 1.68, 4.8, 3.36), &splash);
  }
  if (F <= 0) return;

  // The cap keeps i + 1 inside StemHeights when F is 4. For F = 2.5, i is 2 and h is 0.34 + 0.16 *
  // 0.5 = 0.42, a stem of about 26 pixels.
  const int i = std::min(static_cast<int>(F), 3);
  const double h = StemHeights[static_cast<size_t>(i)] +
                   (StemHeights[static_cast<size_t>(i + 1)] - StemHeights[static_cast<size_t>(i)]) * (F - i);
  const double top = sy - StemUnit * h, mid = (sy + top) / 2;
  QPainterPath stem(QPointF(px, sy));
  stem.cubicTo(px - 3, mid, px + 3, mid, px, top);
  const Pen stemPen = Pen::Of(WithAlpha(ParseColor(Stem), f), 1.68, Pen::Cap::Round);
  c.Path(stem, nullptr, &stemPen);

  const uint32_t leaf = WithAlpha(ParseColor(Leaf), f);
  // Splits F into one 0-to-1 progress per stage: top leaves, lower leaves, bud, flower. F = 2.5
  // gives 1, 1, 0.5 and 0, so both leaf pairs are full and the bud is half grown.
  const double a = std::clamp(F, 0.0, 1.0), b = std::clamp(F - 1, 0.0, 1.0), cc = std::clamp(F - 2, 0.0, 1.0),
               d = std::clamp(F - 3, 0.0, 1.0);
  // This pair hangs from top, so it rises with the growing stem.
  FillLeaf(c, px, top + 2, 7.68 * a, -30, leaf);
  FillLeaf(c, px, top + 2, 7.68 * a, 210, leaf);
  if (b > 0) {
    FillLeaf(c, px, mid, 9.216 * b, -15, leaf);
    FillLeaf(c, px, mid + 6, 8.448 * b, 195, leaf);
  }
  // At stage 3 the bud stays; at stage 4 it fades out as the flower opens in its place.
  if (cc > 0 && d < 1) {
    const Brush bud = Solid(Bud, f * (1 - d));
    c.Ellipse(QRectF(px - 2.688 * cc, top - 2.304 - 3.84 * cc, 5.376 * cc, 7.68 * cc), &bud);
  }
  if (d > 0) {
    const auto [petal, centre] = FlowerColours(month);
    const QPointF at(px, top - 3.072);
    const Brush petals = Brush::Solid(WithAlpha(petal, f));
    for (int k = 0; k < 6; ++k) {
      Pushed turned(c);
      turned.Transform(QTransform().translate(at.x(), at.y()).rotate(60 * k));
      // The petal runs from the flower's centre outwards, so turning the frame fans the petals
      // round that point. The heart is drawn afterwards to cover where they meet.
      c.Ellipse(QRectF(-2.1504 * d, -6.912 * d, 4.3008 * d, 6.912 * d), &petals);
    }
    const Brush heart = Brush::Solid(WithAlpha(centre, f));
    c.Ellipse(QRectF(px - 1.92 * d, top - 3.072 - 1.92 * d, 3.84 * d, 3.84 * d), &heart);
  }
}

// The C locale keeps the date's form the same whatever language the user has set.
QString PostmarkDate(const QDateTime& now) { return QLocale::c().toString(now, PostmarkFormat); }

// Works in a frame with the envelope's centre at the origin. flapOpen runs from 0, closed, to 1,
// fully open; seal scales the seal, and 0 leaves it out.
void DrawEnvelope(Canvas& c, double x, double y, double W, double tilt, double seal, double flapOpen, double alpha) {
  const double H = 0.64 * W, left = -W / 2, top = -H / 2, lw = std::max(1.0, 0.014 * W);
  Pushed pushed(c);
  pushed.Transform(QTransform().translate(x, y).rotate(tilt));
  const Brush body = Solid(EnvelopeBody, alpha);
  Pen outline = Pen::Of(WithAlpha(ParseColor(EnvelopeOutline), alpha), lw);
  outline.join = Pen::Join::Round;
  c.Path(RoundedRect(QRectF(left, top, W, H), 0.03 * W), &body, &outline);
  const Brush stripes[2] = {Solid(Stripe1, alpha), Solid(Stripe2, alpha)};
  int n = 0;
  // Stripes start every 0.12 * W from -0.46 * W to 0.38 * W, which makes eight in alternating
  // colours.
  for (double sx = left + 0.04 * W; sx < W / 2 - 0.08 * W; sx += 0.12 * W, ++n)
    c.Fill(QRectF(sx, top + 0.9 * H, 0.06 * W, 0.06 * H), stripes[n % 2]);
  // Closed, the flap's tip is at 0.08 * H, just below the centre; fully open it is at -H, half a
  // height above the top edge. The seal is placed on this same point.
  const double apex = top + 0.58 * H + (top - 0.58 * H) * flapOpen;
  QPainterPath flap(QPointF(left + lw / 2, top + 2 * lw));
  flap.lineTo(0, apex);
  flap.lineTo(W / 2 - lw / 2, top + 2 * lw);
  flap.closeSubpath();
  c.Path(flap, &body, &outline);
  if (seal > 0) {
    c.Disc({0, apex}, 0.1 * W * seal, stripes[0]);
    const double v = 0.12 * W * seal / 24;
    QPainterPath mark(QPointF(-6 * v, apex - 8 * v));
    mark.lineTo(0, apex - 8 * v);
    // A clockwise half circle from top to bottom closes the straight left side into a D shape,
    // sized by seal so that it grows with the disc.
    mark.arcTo(QRectF(-8 * v, apex - 8 * v, 16 * v, 16 * v), 90, -180);
    mark.lineTo(-6 * v, apex + 8 * v);
    mark.closeSubpath();
    Pen pen = Pen::Of(WithAlpha(ParseColor(SealMark), alpha), 0.022 * W * seal);
    pen.join = Pen::Join::Round;
    c.Path(mark, nullptr, &pen);
  }
}

void DrawLetterScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light, const QDateTime& now) {
  const double f = 1 - SmoothStep(t, 1.4, 1.7);
  if (f <= 0) return;
  FillBackdrop(c, r, light ? LetterTopLight : LetterTopDark, light ? LetterBottomLight : LetterBottomDark, 0.92 * f);
  const double p = EaseOutCubic(Ramp(t, 0, 0.5)), e = std::pow(Ramp(t, 1, 1.5), 2);
  const double x = cx + 120 + 160 * e, y0 = cy - 4;
  // 61.44 is 0.64 * 96, the full envelope height. The entry starts that far below the scene's
  // bottom edge, out of view, and the exit ends at y = -61.44.
  const double y = (r.bottom() + 61.44 - y0) * (1 - p) + y0 - (y0 + 61.44) * e;
  const double fl = SmoothStep(t, 0.55, 0.75), s0 = EaseOutCubic(Ramp(t, 0.72, 0.9));
  // The sine term makes the seal swell ahead of its easing: s0 = 0.5 gives 0.625, while 0 and 1
  // are unchanged.
  const double seal = s0 > 0 ? s0 * (1 + 0.25 * std::sin(Pi * s0)) : 0;
  DrawEnvelope(c, x, y, 96 * (1 - 0.5 * e), -4 * (1 - fl) - 20 * e, seal, 1 - fl, f);
  const double m = Ramp(t, 0.95, 1.15);
  if (m > 0)
    DrawPostmark(c, cx + 44, cy - 38, 26 * (1.6 - 0.6 * m),
                 WithAlpha(ParseColor(light ? PostmarkLight : PostmarkDark), 0.9 * f * (0.3 + 0.7 * m)), now);
}

}  // namespace Pylonar::UI::Splash
