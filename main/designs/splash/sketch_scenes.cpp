/*
 * Draws the note and blueprint scenes as functions of the scene time alone: no state is kept
 * between calls, so a frame can be drawn for any time in any order. Each scene first takes its
 * overall fade `e` and stops at zero, then gives each element its own time window through a ramp
 * and multiplies its alpha by `e`. Elements are painted back to front, so the order of the blocks
 * is also their stacking order. Both scenes trace a rounded square round (cx, cy) by drawing a
 * growing part of its outline.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <QFontMetricsF>

#include "main/base/lang.h"
#include "main/designs/art/style_lines.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/seasonal_glyphs.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;
using Designs::StyleLines;

namespace {
// `note`.
constexpr const char* RuledLight = "#4A6FA5";
constexpr const char* RuledDark = "#9FB4D8";
constexpr const char* Margin = "#E5737A";
constexpr const char* SketchLight = "#4A4A4A";
constexpr const char* SketchDark = "#C8C8C8";
constexpr const char* NoteStarLight = "#5C6B8A";
constexpr const char* NoteStarDark = "#E3E8F2";
constexpr const char* NoteAccent = "#F2A03D";
// A fixed height in splash units, not derived from `cy`, since the line belongs under the title
// and not to the logo.
constexpr double UnderlineY = 209;

// `blueprint`.
constexpr const char* LineLight = "#2F6FC0";
constexpr const char* LineDark = "#8CC4FF";
constexpr const char* DimensionLight = "#1E4F94";
constexpr const char* DimensionDark = "#CFE6FF";
constexpr const char* CaptionLight = "#1E4F94";
constexpr const char* CaptionDark = "#CFE6FF";
constexpr const char* DimensionLabel = "112 × 112";
// This text is handed to the translation lookup, so the typing count and the centring must use the
// translated string's length and width.
constexpr const char* Caption = "연결을 설계하고 있습니다";
constexpr double CaptionTop = 234;

Pen Dashed(uint32_t colour, double width, std::vector<double> dashes) {
  Pen p = Pen::Of(colour, width);
  p.dashes = std::move(dashes);
  return p;
}
}  // namespace

// The glider's path for u from 0 to 1, starting 20 left of the card at cy + 110 and ending 30
// right of it at cy − 80. The sine lifts the middle: at u = 0.5 the height is cy + 110 − 95 − 40 =
// cy − 25.
QPointF NoteFlightPoint(double u, const QRectF& r, double cy) {
  return {r.x() - 20 + (r.width() + 50) * u, cy + 110 - 190 * u - 40 * std::sin(Pi * u)};
}

void DrawNoteScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = SceneFade(t);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const Brush ruled = Brush::Solid(WithAlpha(ParseColor(light ? RuledLight : RuledDark), e * (light ? 0.16 : 0.08)));
  // The number of rules follows from the card's height. The negated test also ends the loop if the
  // height is NaN.
  for (int j = 0;; ++j) {
    const double y = Y + 24 * (j + 1);
    if (!(y < Y + H)) break;
    // Each rule starts 0.025 after the one above: the fifth, j = 4, grows from 0.10 to 0.40.
    if (const double w = EaseRamp(t, 0.025 * j, 0.025 * j + 0.3); w > 0) c.Fill(QRectF(X, y, W * w, 1), ruled);
  }
  c.Fill(QRectF(X + 34, Y, 1.5, H * EaseRamp(t, 0.05, 0.4)),
         Brush::Solid(WithAlpha(ParseColor(Margin), e * (light ? 0.35 : 0.16))));

  const uint32_t sketch = ParseColor(light ? SketchLight : SketchDark);
  const uint32_t star = ParseColor(light ? NoteStarLight : NoteStarDark);
  const auto outline = StyleLines::RoundedSquare({cx, cy}, 62, 25, 8);
  if (const double m = EaseRamp(t, 0.22, 0.8); m > 0) {
    const auto P = StyleLines::PartialLine(outline, m);
    if (P.size() >= 2) {
      Pen pen = Dashed(WithAlpha(sketch, 0.8 * e), 1.8, {3.5, 2.2});
      pen.join = Pen::Join::Round;
      c.Path(StyleLines::PathOf(P, false), nullptr, &pen);
    }
    const Brush crumb = Brush::Solid(WithAlpha(sketch, 0.5 * e));
    // Crumbs trail the tip by 2.5% of the outline each. The sines depend only on j, so a crumb
    // keeps its offset from one frame to the next. At m = 0.06 only j = 1 and 2 lie on the line;
    // the rest would fall before its start.
    for (int j = 1; j <= 5; ++j) {
      const double v = m - 0.025 * j;
      if (v <= 0) continue;
      const QPointF Q = StyleLines::PartialLine(outline, v).back();
      c.Ellipse(QRectF(Q.x() + 4 * std::sin(7 * j) - 0.9, Q.y() + 4 * std::cos(5 * j) - 0.9, 1.8, 1.8), &crumb);
    }
    // Until 0.8 `w` is 0 and the pencil stays on the tip, swaying by up to 3°. Then it moves off
    // to the upper right while its alpha and sway shrink to nothing.
    if (const double w = Ramp(t, 0.8, 0.98); w < 1 && !P.empty()) {
      const double k = EaseOutCubic(w);
      const QPointF L = P.back();
      DrawPencil(c, {L.x() + 26 * k, L.y() - 34 * k}, 58, -35 + 3 * (1 - w) * std::sin(28 * t), e * (1 - w));
    }
  }
  // The back ramp can leave the range 0 to 1, so a negative scale is cut to 0; it would turn the
  // star upside down.
  if (const double s = std::max(0.0, BackRamp(t, 0.62, 0.82, 2.2)); s > 0) {
    std::vector<QPointF> points;
    // Radii alternate between 11 and 4.95 from the top point at −90°. The eleventh point, at 270°,
    // repeats the first, which closes the outline without a closing call.
    for (int j = 0; j <= 10; ++j) {
      const double a = (36 * j - 90) * Pi / 180, rr = j % 2 ? 0.45 * 11 * s : 11 * s;
      points.emplace_back(cx - 89.9 + rr * std::cos(a), cy - 45.1 + rr * std::sin(a));
    }
    const auto drawn = StyleLines::PartialLine(points, EaseRamp(t, 0.62, 0.8));
    if (drawn.size() >= 2) {
      Pen pen = Pen::Of(WithAlpha(star, e), 1.8, Pen::Cap::Round);
      pen.join = Pen::Join::Round;
      c.Path(StyleLines::PathOf(drawn, false), nullptr, &pen);
    }
  }
  const uint32_t accent = ParseColor(NoteAccent);
  if (const double q = EaseRamp(t, 0.72, 0.9); q > 0) {
    const Pen pen = Pen::Of(WithAlpha(accent, e), 2, Pen::Cap::Round);
    const QPointF o(cx + 71.3, cy - 38.9);
    // The ticks start 5 from `o` and grow outwards only, ending at 15.
    for (double deg : {-60.0, -30.0, 0.0}) {
      const QPointF d(std::cos(deg * Pi / 180), std::sin(deg * Pi / 180));
      c.Line(o + 5 * d, o + (5 + 10 * q) * d, pen);
    }
  }
  if (const double q = EaseRamp(t, 0.85, 1.1); q > 0)
    c.Line({cx - 52, UnderlineY}, {cx - 52 + 104 * q, UnderlineY - 2 * q},
           Pen::Of(WithAlpha(accent, e), 2.6, Pen::Cap::Round));

  const double A = SmoothStep(t, 0.7, 1.45);
  // Returning here is harmless only because the glider and its trail come last; an element added
  // below would be lost before 0.7.
  if (A <= 0) return;
  // Five short dashes follow the glider at 0.05 to 0.25 behind it, fainter with distance: the
  // factor falls from 9/11 to 1/11. Since `v` shrinks as j grows, the first one before the start
  // ends the loop.
  for (int j = 2; j <= 10; j += 2) {
    const double v = A - 0.025 * j;
    if (v <= 0) break;
    c.Line(NoteFlightPoint(v, r, cy), NoteFlightPoint(v + 0.012, r, cy),
           Pen::Of(WithAlpha(star, 0.5 * e * (1 - j / 11.0)), 1.2, Pen::Cap::Round));
  }
  // A second point slightly ahead gives the heading. It may pass 1, up to 1.02, so that the two
  // points still differ at the end of the flight and the angle stays defined.
  const QPointF P0 = NoteFlightPoint(A, r, cy), P1 = NoteFlightPoint(std::min(A + 0.02, 1.02), r, cy);
  Pushed glider(c);
  glider.Transform(FigureFrame(P0.x(), P0.y(), std::atan2(P1.y() - P0.y(), P1.x() - P0.x()) * 180 / Pi, 1, {0, 0}));
  // The nose is at the origin and the body lies towards −x, so it points along the heading
  // computed above.
  QPainterPath body(QPointF(0, 0));
  for (QPointF p : {QPointF(-34, -12), QPointF(-24, 1), QPointF(-30, 12)}) body.lineTo(p);
  body.closeSubpath();
  // A separate open line for the fold, from the nose to the notch. It encloses no area, so only
  // the edge pen shows it.
  body.moveTo(0, 0);
  body.lineTo(-24, 1);
  body.setFillRule(Qt::OddEvenFill);
  const Brush white = Brush::Solid(WithAlpha(White, e));
  Pen edge = Pen::Of(WithAlpha(ParseColor(NoteStarLight), e), 1.6);
  edge.join = Pen::Join::Round;
  c.Path(body, &white, &edge);
}

// The cross reaches `s` from the centre and the circle 0.55 s, so size 7 gives arms 14 long and a
// circle 7.7 wide. The negated comparisons reject NaN as well as small values.
void DrawTargetMark(Canvas& c, double x, double y, double s, uint32_t colour, double alpha) {
  if (!(s >= 0.5) || !(alpha > 0.01)) return;
  const Pen pen = Pen::Of(WithAlpha(colour, alpha), 1);
  c.Ellipse(QRectF(x - 0.55 * s, y - 0.55 * s, 1.1 * s, 1.1 * s), nullptr, &pen);
  c.Line({x - s, y}, {x + s, y}, pen);
  c.Line({x, y - s}, {x, y + s}, pen);
}

// One more character each 0.009 after 0.95: at 0.9951 the quotient is 5.01, so five show. The
// saturating conversion comes before the clamp because a huge time would not fit an int. `length`
// must not be negative, or the clamp's bounds would cross.
int CaptionCount(double t, int length) {
  return std::clamp(SaturatingInt(std::trunc((t - 0.95) / 0.009)), 0, length);
}

void DrawBlueprintScene(Canvas& c, const QRectF& r, double t, double cx, double cy, const QString& family,
                        bool light) {
  const double e = SceneFade(t);
  if (e <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const uint32_t line = ParseColor(light ? LineLight : LineDark);
  const double g0 = e * EaseRamp(t, 0, 0.3);
  const Brush minor = Brush::Solid(WithAlpha(line, g0 * (light ? 0.07 : 0.06)));
  const Brush major = Brush::Solid(WithAlpha(line, g0 * (light ? 0.14 : 0.12)));
  // Every fifth line, starting with the first, is a major one, so those are 60 units apart.
  for (int i = 0; X + 12 * i < X + W; ++i) c.Fill(QRectF(X + 12 * i, Y, 1, H), i % 5 ? minor : major);
  for (int i = 0; Y + 12 * i < Y + H; ++i) c.Fill(QRectF(X, Y + 12 * i, W, 1), i % 5 ? minor : major);

  // `y0` is the band's top, and its brightest line is 40 below, so that line sweeps from the
  // card's top to its bottom. The band is dropped at both ends of the ramp.
  if (const double s = Ramp(t, 0.05, 0.6); s > 0 && s < 1) {
    const double y0 = Y + H * EaseOutCubic(s) - 40;
    const Brush band = Brush::LinearAt({X, y0}, {X, y0 + 80},
                                       {{0, WithAlpha(line, 0)}, {0.5, WithAlpha(line, 0.18 * e)}, {1, WithAlpha(line, 0)}});
    c.Fill(QRectF(X, y0, W, 80), band);
  }
  if (const double D = 130 * EaseRamp(t, 0, 0.4); D > 1) {
    const Pen pen = Dashed(WithAlpha(line, 0.6 * e), 1, {12, 4, 2, 4});
    c.Line({cx - D, cy}, {cx + D, cy}, pen);
    c.Line({cx, cy - D}, {cx, cy + D}, pen);
  }
  if (const double L = EaseRamp(t, 0.1, 0.6); L > 0) {
    const Pen pen = Dashed(WithAlpha(line, 0.55 * e), 1, {4, 4});
    // The circle is drawn clockwise from its top, at −90°, and is whole when L reaches 1.
    c.Path(ArcPath(QRectF(cx - 72, cy - 72, 144, 144), -90, 360 * L), nullptr, &pen);
  }
  if (const double M = EaseRamp(t, 0.3, 0.8); M > 0) {
    const auto P = StyleLines::PartialLine(StyleLines::RoundedSquare({cx, cy}, 58, 24, 8), M);
    if (P.size() >= 2) {
      const Pen pen = Dashed(WithAlpha(line, 0.9 * e), 1.8, {3, 2});
      c.Path(StyleLines::PathOf(P, false), nullptr, &pen);
    }
    // The mark rides on the tip of the outline and goes just before the outline closes, so none is
    // left at the starting point.
    if (M < 0.995 && !P.empty()) DrawTargetMark(c, P.back().x(), P.back().y(), 7, line, e);
  }
  const uint32_t dimension = ParseColor(light ? DimensionLight : DimensionDark);
  if (const double N = EaseRamp(t, 0.6, 0.9); N > 0) {
    const double y0 = cy - 72, h = 58 * N;
    const Pen pen = Pen::Of(WithAlpha(dimension, e), 1.3);
    c.Line({cx - h, y0}, {cx + h, y0}, pen);
    // `d` points inwards from each end: +1 at the left, −1 at the right. The two short strokes run
    // that way, so both arrowheads point outwards while the line widens from the centre.
    for (auto [x, d] : {std::pair{cx - h, 1.0}, std::pair{cx + h, -1.0}}) {
      c.Line({x, y0 - 5}, {x, y0 + 5}, pen);
      c.Line({x, y0}, {x + 5 * d, y0 - 3}, pen);
      c.Line({x, y0}, {x + 5 * d, y0 + 3}, pen);
    }
    DrawCenteredText(c, QString::fromUtf8(DimensionLabel), PixelFont(family, 10, true), dimension, cx, y0 - 16, N * e);
  }
  // The marks sit on the dashed circle's diagonals, about 50.9 from the centre on each axis, and
  // pop in 0.04 apart; the last runs from 0.67 to 0.84.
  for (int j = 0; j < 4; ++j) {
    const double b = std::max(0.0, BackRamp(t, 0.55 + 0.04 * j, 0.72 + 0.04 * j, 2.4));
    if (b <= 0) continue;
    const double th = (90 * j + 45) * Pi / 180;
    DrawTargetMark(c, cx + 72 * std::cos(th), cy + 72 * std::sin(th), 5 * b, line, e);
  }
  const QString caption = QString::fromStdString(Base::Lang::Tr(Caption));
  if (const int count = CaptionCount(t, int(caption.size())); count > 0) {
    const QFont font = PixelFont(family, 9.5, true);
    // Measures the whole caption, not the part typed so far, so the left edge stays put while
    // characters are added.
    const double w = QFontMetricsF(font).horizontalAdvance(caption);
    TextAt(c, caption.left(count), font, {cx - w / 2, CaptionTop},
           WithAlpha(ParseColor(light ? CaptionLight : CaptionDark), e));
  }
  // The sine takes the sparkle from nothing to full at u = 0.5 and back, so it neither appears nor
  // ends abruptly.
  if (const double u = Ramp(t, 0.95, 1.3); u > 0 && u < 1)
    DrawSparkle(c, cx + 58, cy - 58, 9, light ? line : White, e * std::sin(Pi * u), 45 * u);
}

}  // namespace Pylonar::UI::Splash
