/*
 * Turns the card time t into eased progress values and draws one animation frame of each extra
 * from them. Nothing is kept between calls, and random details come from fixed seeds, so the same
 * t gives the same picture in any order of frames. Clips and transforms sit in scoped Pushed
 * objects, which keeps them off whatever is drawn after the scope ends. Outside its time window an
 * extra returns early, except the title functions: the shine falls back to plain text, and the
 * dropping letters stay in place once settled.
 */
#include "main/designs/splash/card_extras.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFontMetricsF>

#include "main/designs/art/seeded_random.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_card.h"
#include "main/designs/splash/splash_draw.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;

namespace {
// The cover of `mesh` on light and dark cards.
constexpr const char* CoverLight = "#EEF2F8";
constexpr const char* CoverDark = "#0B1020";
// The liquid of `liquid`: its gradient's five stops (the fourth also colours the droplets)
// and the glow of its final sparkle.
constexpr const char* LiquidStops[5] = {"#7DF9FF", "#4FC3F7", "#2F8FE8", "#1E5FD6", "#6A3FD0"};
constexpr const char* LiquidSparkle = "#BFF6FF";
// The highlight sweeping over the title of `liquid`.
constexpr const char* ShineLight = "#7DD3FC";
constexpr const char* ShineDark = "#E0F7FF";
// The logo's centre in splash units.
constexpr double LogoY = 108;

QPainterPath Polyline(const std::vector<QPointF>& points) {
  QPainterPath p;
  if (points.empty()) return p;
  p.moveTo(points.front());
  for (size_t i = 1; i < points.size(); ++i) p.lineTo(points[i]);
  return p;
}

// The wavy levels of PourLogo and DrawLogoFill pass their surface points with corners below the
// logo, so the closed area is everything under the surface.
QPainterPath ClosedPolygon(const std::vector<QPointF>& points) {
  QPainterPath p = Polyline(points);
  p.closeSubpath();
  p.setFillRule(Qt::OddEvenFill);
  return p;
}
}  // namespace

double PathDistance(QPointF a, QPointF b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

// Measures each figure, then walks its sides until the share given by progress is used up. With
// sides of 30 and 40 and progress 0.5, 35 units are available: the first side is taken whole and
// the second is cut at 5 / 40 of its length.
void TraceLogo(Canvas& c, uint32_t ink, double progress, double alpha) {
  // Written as a negation so that a NaN alpha also returns here.
  if (!(alpha > 0)) return;
  const uint32_t colour = WithAlpha(ink, alpha);
  Pen pen = Pen::Of(colour, 22, Pen::Cap::Round);
  pen.join = Pen::Join::Round;
  const Brush tipBrush = Brush::Solid(colour);
  // Each closed figure comes back to its first point, so the trace also draws its closing side.
  for (const QPolygonF& figure : SplashCard::LogoPath().toSubpathPolygons()) {
    if (figure.isEmpty()) continue;
    double length = 0;
    for (qsizetype i = 1; i < figure.size(); ++i) length += PathDistance(figure[i - 1], figure[i]);
    std::vector<QPointF> traced{figure[0]};
    double left = progress * length;
    for (qsizetype i = 1; i < figure.size() && left > 0; ++i) {
      const double side = PathDistance(figure[i - 1], figure[i]);
      // A side of zero length takes this branch, since left is above zero in the loop, so the
      // division below has a non-zero divisor.
      if (left >= side) {
        traced.push_back(figure[i]);
        left -= side;
      } else {
        traced.push_back(figure[i - 1] + (figure[i] - figure[i - 1]) * (left / side));
        left = 0;
      }
    }
    // At progress 0 only the starting point was collected, and there is no line to stroke.
    if (traced.size() > 1) c.Path(Polyline(traced), nullptr, &pen);
    // The small margins drop the tip at both ends, so a finished outline has no disc on its
    // starting point.
    if (progress > 0.001 && progress < 0.999) {
      const QPointF tip = traced.back();
      RadialGlow(c, tip.x() + 29, tip.y() + 38, 86, ink, 0.25 * alpha);
      c.Ellipse(QRectF(tip.x() - 30, tip.y() - 30, 60, 60), &tipBrush);
    }
  }
}

void PourLogo(Canvas& c, const Brush& ink, double t) {
  const double p = Ramp(t, 0.38, 0.55);
  // Squaring p makes the drop speed up as it falls: halfway through its time it has covered only a
  // quarter of the 690.2 units. It is still falling when the level starts to rise at 0.5.
  if (p > 0 && p < 1) c.Ellipse(QRectF(758, 526 + 690.2 * p * p, 68, 68), &ink);
  const double level = EaseRamp(t, 0.5, 1.0);
  if (level <= 0) return;
  // The polygon starts and ends at y = 1412, 40 units below the resting level of 1372, so its
  // bottom edge stays under the wave.
  std::vector<QPointF> edge{{491, 1412}};
  // The surface climbs from 1372 to 560 while the wave flattens: at level 0.5 it swings 19 units
  // around 966, and at level 1 it is straight.
  for (int x = 491; x <= 1461; x += 20)
    edge.emplace_back(x, 1372 - 812 * level + 38 * (1 - level) * std::sin(9.0 * (x - 531) / 870 + 14 * t));
  edge.emplace_back(1461, 1412);
  Pushed clip(c);
  clip.Clip(ClosedPolygon(edge));
  c.Path(SplashCard::LogoPath(), &ink);
}

void DrawSubtitleRule(Canvas& c, uint32_t ink, double t) {
  // f fades the rule out and g grows it; they overlap briefly from 0.95 to 1.0, so the last growth
  // already happens while fading.
  const double f = 1 - SmoothStep(t, 0.95, 1.25), g = EaseRamp(t, 0.45, 1.0);
  if (f <= 0 || g <= 0) return;
  const double half = 80 * g;
  c.Line({210 - half, 242}, {210 + half, 242}, Pen::Of(WithAlpha(ink, 0.5 * f), 1));
  // The max keeps the radius from going below zero, whatever BackRamp returns at its ends.
  const double d = 1.8 * std::max(0.0, BackRamp(t, 0.85, 1.05, 2.5));
  if (g > 0.02 && d > 0) c.Disc({210 + half, 242}, d, Brush::Solid(WithAlpha(ink, 0.7 * f)));
}

void DrawIrisReveal(Canvas& c, const QRectF& card, double t, bool light) {
  const double p = Ramp(t, 0.18, 1.15);
  // Opens fast and then slows: at p = 0.5 the hole already has 0.75 of its final radius.
  const double open = 1 - (1 - p) * (1 - p);
  const double fade = SmoothStep(t, 1.15, 1.35);
  if (fade >= 1) return;
  Pushed clip(c);
  clip.Clip(RoundedRect(card, SplashCard::Radius));
  // Centred across the card, but at the fixed height LogoY, so the card must be placed in splash
  // units with the logo where that constant expects it.
  const QPointF hole(card.x() + card.width() / 2, LogoY);
  const double L = 0.62 * std::hypot(card.width(), card.height()) * open;
  const uint32_t cover = WithAlpha(ParseColor(light ? CoverLight : CoverDark), (1 - fade) * 230 / 255);

  QPainterPath region;
  region.addRect(card);
  // The solid cover stops 18 units outside the hole; the rim gradient below fills that ring, so
  // the two must use the same radius.
  if (L > 0) region = region.subtracted(Circle(hole, L + 18));
  const Brush coverBrush = Brush::Solid(cover);
  c.Path(region, &coverBrush);

  Designs::SeededRandom r(41);
  const Brush star = Brush::Solid(WithAlpha(White, (1 - fade) * (light ? 150 : 28) / 255));
  for (int i = 0; i < 220; ++i) {
    // All three numbers are drawn before a star can be skipped, so the remaining stars keep their
    // places and sizes as the hole grows over others.
    const double a = r.NextDouble(), b = r.NextDouble(), d = 1.2 * r.NextDouble() + 0.5;
    const QPointF at(card.x() + a * card.width(), card.y() + b * card.height());
    if (L > 0 && PathDistance(at, hole) < L) continue;
    c.Disc(at, d / 2, star);
  }
  // Before the hole opens there is only the cover with its stars, with no rim, rings or specks.
  if (!(L > 0)) return;

  // The cover thins out over the 18 units outside the hole.
  const Brush rim = Brush::Radial({{0, PackedColor(cover, 0)}, {L / (L + 18), PackedColor(cover, 0)}, {1, cover}});
  c.Path(Circle(hole, L + 18), &rim);

  // The rings and specks weaken to 0.4 of their strength as the hole opens, and then vanish with
  // the cover.
  const double f = (1 - 0.6 * open) * (1 - fade);
  const Pen inner = Pen::Of(WithAlpha(White, 190 * f / 255), 1.6);
  const Pen outer = Pen::Of(WithAlpha(White, 60 * f / 255), 5);
  c.Path(Circle(hole, L), nullptr, &inner);
  c.Path(Circle(hole, L + 2), nullptr, &outer);
  const Brush speck = Brush::Solid(WithAlpha(White, 215 * f / 255));
  // The nine specks ride on the hole's edge, 0.7 radians apart, with radii cycling through 1.4,
  // 2.4 and 3.4.
  for (int j = 0; j < 9; ++j) {
    const double a = 0.7 * j + 0.3;
    c.Disc({hole.x() + L * std::cos(a), LogoY + L * std::sin(a)}, (j % 3) + 1.4, speck);
  }
}

void DrawCardSheen(Canvas& c, const QRectF& card, double t, bool light) {
  const double g = EaseRamp(t, 0.85, 1.4);
  if (g > 0 && g < 1) {
    Pushed s(c);
    // Clipped before the turn below, so the clip keeps the card's upright shape while the band is
    // tilted.
    s.Clip(RoundedRect(card, SplashCard::Radius));
    const double D = std::hypot(card.width(), card.height());
    // P runs from -0.65 D to 0.65 D along the turned x axis, whose origin is the card's centre; at
    // g = 0.5 the band's right edge is there.
    const double P = 1.3 * D * g - 0.65 * D;
    const double I = std::sin(Pi * g) * (light ? 0.45 : 0.3);
    QTransform turn;
    turn.translate(card.center().x(), card.center().y());
    turn.rotate(28);
    s.Transform(turn);
    const Brush band = Brush::LinearAt({P - 61, 0}, {P + 1, 0},
                                       {{0, WithAlpha(White, 0)}, {0.5, WithAlpha(White, I)}, {1, WithAlpha(White, 0)}});
    c.Fill(QRectF(P - 60, -D, 60, 2 * D), band);
  }
  const double m = Ramp(t, 1.15, 1.45);
  if (m > 0 && m < 1) DrawSparkle(c, 272.4, 76.8, 10, White, std::sin(Pi * m), 60 * m);
}

void DrawLogoFill(Canvas& c, double t, double scale) {
  const double e = EaseRamp(t, 0.08, 0.85), f = SmoothStep(t, 1.0, 1.35);
  if (e <= 0 || f >= 1) return;
  // One splash unit expressed in logo units, so waves, lines and droplets keep their size on the
  // card at different logo scales. The scale must not be zero.
  const double k = 1 / scale;
  // The logo's fill spans 812 units up from 1372; the extra 10 splash units carry the settled
  // surface above it.
  const double rise = 812 + 10 * k;
  const double level = 1372 - rise * e, amplitude = 5 * k * (1 - e);
  auto wave = [&](double x) { return level + amplitude * std::sin((x - 531) / 870 * 8 + 13 * t); };

  {
    std::vector<QPointF> edge{{527, 1376}};
    for (int x = 527; x <= 1407; x += 12) edge.emplace_back(x, wave(x));
    edge.emplace_back(1405, 1376);
    Pushed clip(c);
    clip.Clip(ClosedPolygon(edge));
    std::vector<std::pair<double, uint32_t>> stops;
    const double at[5] = {0, 0.3, 0.55, 0.8, 1};
    for (int i = 0; i < 5; ++i) stops.emplace_back(at[i], WithAlpha(ParseColor(LiquidStops[i]), 1 - f));
    const Brush liquid = AngleGradient(QRectF(573, 560, 870, 812), 45, std::move(stops));
    c.Path(SplashCard::LogoPath(), &liquid);
  }

  // The surface line and droplets belong to the rising liquid only; at e = 1 the level is flat and
  // above the logo.
  if (e < 1) {
    {
      Pushed clip(c);
      clip.Clip(SplashCard::LogoPath());
      std::vector<QPointF> surface;
      for (int x = 531; x < 1401; x += 12) surface.emplace_back(x, wave(x));
      surface.emplace_back(surface.back().x() + 12, wave(surface.back().x() + 12));
      const Pen line = Pen::Of(WithAlpha(White, (1 - f) * 150 / 255), 2.5 * k);
      c.Path(Polyline(surface), nullptr, &line);
    }
    const uint32_t drop = ParseColor(LiquidStops[3]);
    for (int j = 0; j < 10; ++j) {
      const double born = 0.1 + 0.06 * j;
      const double R = Ramp(t, born, born + 0.4);
      if (!(R > 0 && R < 1)) continue;
      // A seed per droplet keeps its start and drift the same from frame to frame, regardless of
      // which other droplets are alive.
      Designs::SeededRandom r(300 + j);
      const double x0 = (0.8 * r.NextDouble() + 0.1) * 870 + 531;
      const double drift = r.NextDouble();
      // The droplet starts at the mean level of its moment of birth, using the same ramp as e but
      // without the wave.
      const double y0 = 1372 - rise * EaseRamp(born, 0.08, 0.85);
      QTransform at;
      // A small hop: it peaks about 7.2 splash units up at R = 0.425, is back at its starting
      // height at R = 0.85 and ends 6 below.
      at.translate(x0 + (drift - 0.5) * 40 * k * R, y0 - 34 * k * R + 40 * k * R * R);
      at.rotate(300 * R + 30 * j);
      Pushed p(c);
      p.Transform(at);
      c.Fill(QRectF(-2.5 * k, -1.5 * k, 5 * k, 3 * k), Brush::Solid(WithAlpha(drop, std::sin(Pi * R) * (1 - f))));
    }
  }

  // The sparkle pops in with the first factor and shrinks away with the second, reaching zero at
  // 1.35.
  const double J = std::max(0.0, BackRamp(t, 0.78, 0.98, 2.4)) * (1 - SmoothStep(t, 1.05, 1.35));
  if (J <= 0) return;
  RadialGlow(c, 1261.8, 657.44, 26 * k * J, ParseColor(LiquidSparkle), 0.8);
  DrawSparkle(c, 1261.8, 657.44, 18 * k * J, White, 1, 45 * Ramp(t, 0.78, 1.35));
}

void DrawTitleShine(Canvas& c, const QString& text, const QFont& font, uint32_t colour, double t, const QRectF& box,
                    bool light) {
  const double s = SmoothStep(t, 0.72, 1.22);
  auto plain = [&] { DrawCenteredText(c, text, font, colour, box.center().x(), box.top(), 1); };
  if (s <= 0 || s >= 1) return plain();
  // The centre runs from -0.32 to 1.32 of the text's width, so the band of 0.16 to each side
  // starts and ends off the text.
  const double centre = 1.64 * s - 0.32;
  const double lo = std::clamp(centre - 0.16, 0.001, 0.999), hi = std::clamp(centre + 0.16, 0.001, 0.999);
  // The band lies off the text.
  if (hi - lo < 0.004) return plain();
  // Keeps the five stops strictly ascending when the band is cut at an edge: for centre -0.1, lo
  // is 0.001, hi 0.06 and mid 0.002. The check above guarantees that the bounds of this clamp are
  // in order.
  const double mid = std::clamp(std::clamp(centre, 0.001, 0.999), lo + 0.001, hi - 0.001);
  const uint32_t highlight = ParseColor(light ? ShineLight : ShineDark);
  QFontMetricsF m(font);
  const double w = m.horizontalAdvance(text);
  const double left = box.x() + box.width() / 2 - w / 2 - 1;
  const Brush sweep = Brush::LinearAt({left, box.y()}, {left + w + 2, box.y()},
                                      {{0, colour}, {lo, colour}, {mid, highlight}, {hi, colour}, {1, colour}});
  QPainterPath glyphs;
  // addText takes the baseline, so the ascent is added to bring the glyphs' top to the box's top,
  // as in the plain title.
  glyphs.addText(QPointF(box.center().x() - w / 2, box.top() + m.ascent()), font, text);
  c.Path(glyphs, &sweep);
}

void DrawTitleDrop(Canvas& c, const QString& text, const QFont& font, uint32_t colour, double t, double y) {
  QFontMetricsF m(font);
  std::vector<QString> letters;
  std::vector<double> widths;
  double total = 0;
  // Splitting by code point keeps a character outside the 16-bit range whole instead of cutting
  // its surrogate pair.
  for (char32_t u : text.toUcs4()) {
    letters.push_back(QString::fromUcs4(&u, 1));
    widths.push_back(m.horizontalAdvance(letters.back()));
    total += widths.back();
  }
  const double n = double(letters.size());
  // Starts from the sum of the single advances, the same widths the pen moves by, so the settled
  // row is centred on 210.
  double pen = 210 - total / 2;
  for (size_t i = 0; i < letters.size(); ++i) {
    const double s = SmoothStep(t, 0.1 + 0.06 * double(i), 0.85 + 0.06 * double(i));
    const double u = 1 - s;
    // Letters start spread out from the middle and close up: of seven, the first begins 24 units
    // to the left and the fourth does not move sideways.
    const double x = pen + (double(i) - (n - 1) / 2) * u * 8;
    if (s > 0.01) {
      // Until the blur radius falls to 0.4, a fainter letter is surrounded by eight copies on a
      // circle; after that one full-strength letter remains.
      const double blur = 6 * u;
      TextAt(c, letters[i], font, {x, y}, WithAlpha(colour, s * (blur > 0.4 ? 0.45 : 1)));
      if (blur > 0.4)
        for (int k = 0; k < 8; ++k)
          TextAt(c, letters[i], font, {x + blur * std::cos(k * Pi / 4), y + blur * std::sin(k * Pi / 4)},
                 WithAlpha(colour, 0.12 * s));
    }
    // Advances even for a letter not drawn yet, and by its settled width, so the spreading of one
    // letter does not shift the next.
    pen += widths[i];
  }
}

}  // namespace Pylonar::UI::Splash
