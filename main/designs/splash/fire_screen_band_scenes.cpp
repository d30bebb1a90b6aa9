/*
 * Paints three scenes that each start by filling the scene rectangle: a campfire lit by a falling
 * spark, a screen that switches on from a bright line, and a striped band with flowers. Each is
 * computed afresh from `t`, takes one fade first, returns when that reaches zero and multiplies it
 * into its colours, so backdrop and figures vanish together. Later parts start while earlier ones
 * are still running. The campfire and the flower are separate routines steered by a growth value,
 * which lets a caller show them at any stage.
 */
#include <array>
#include <cmath>

#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pushed;

namespace {

// `camp`.
constexpr const char* CampTopLight = "#FBE3C4";
constexpr const char* CampBottomLight = "#F3C79A";
constexpr const char* CampTopDark = "#0E1226";
constexpr const char* CampBottomDark = "#2A1A20";
constexpr const char* CampGlow = "#FF9A3C";
constexpr const char* Spark = "#FFE27A";
constexpr const char* OuterFlame = "#FF7A2F";
constexpr const char* Log = "#7A4A2A";
constexpr const char* LogEnd = "#C89A6A";
constexpr const char* Coal1 = "#E0452B";
constexpr const char* Coal2 = "#FFB02E";

// `crt`.
constexpr const char* Screen = "#04100A";
constexpr const char* Phosphor = "#7CFFB2";
constexpr const char* Scanline = "#0B2A18";

// `dan`: palette entries 1..6 (index 0 unused), the backdrop.
constexpr std::array<const char*, 7> Dan{nullptr, "#E8453C", "#2F8A6E", "#F2F0E6", "#3B5BA8", "#F4D58D", "#1E2A38"};
constexpr const char* DanTopDark = "#141C26";
constexpr const char* DanBottomLight = "#FFF8EA";
constexpr const char* DanBottomDark = "#0C1118";
struct Stripe {
  int entry;
  double share;
};
// The shares add up to 1, so the stripes fill the band's height exactly; keep that sum when
// changing one.
constexpr std::array<Stripe, 7> Stripes{{{1, 0.14}, {5, 0.06}, {2, 0.22}, {5, 0.05}, {4, 0.20}, {3, 0.08}, {6, 0.25}}};

uint32_t DanColour(int entry) { return ParseColor(Dan[size_t(entry)]); }

// The scene rectangle filled top to bottom.
void VerticalFill(Canvas& c, const QRectF& r, uint32_t top, uint32_t bottom) {
  c.Fill(r, Brush::LinearAt(r.topLeft(), r.bottomLeft(), {{0, top}, {1, bottom}}));
}

// The camp and screen scenes end at 1.3 on the light card and 1.7 on the dark one.
double ThemedFade(double t, bool light) { return light ? 1 - SmoothStep(t, 0.95, 1.3) : 1 - SmoothStep(t, 1.4, 1.7); }
}  // namespace

// `a` sets the size of everything, `k` how far the fire has grown, and `tau` drives only the
// flicker. Logs and coals are painted at any `k`; the flame appears once `k` passes 0.15.
void DrawCampfire(Canvas& c, double x, double y, double a, double k, double tau, double alpha) {
  const Brush log = Brush::Solid(WithAlpha(ParseColor(Log), alpha));
  const Brush logEnd = Brush::Solid(WithAlpha(ParseColor(LogEnd), 0.8 * alpha));
  for (double turn : {-14.0, 14.0}) {
    QTransform at;
    at.translate(x, y);
    at.rotate(turn);
    Pushed turned(c);
    turned.Transform(at);
    c.Path(RoundedRect(QRectF(-0.39 * a, -0.06 * a, 0.78 * a, 0.12 * a), 0.06 * a), &log);
    // The disc is centred on the log's rounded end: half the length, 0.39a, less the corner radius
    // 0.06a.
    c.Disc({0.39 * a - 0.06 * a, 0}, 0.0384 * a, logEnd);
  }
  struct Coal {
    const char* colour;
    double r, dx, dy;
  };
  for (const Coal& coal :
       {Coal{Coal1, 0.06, -0.13, -0.04}, Coal{Coal2, 0.07, 0.02, -0.06}, Coal{OuterFlame, 0.05, 0.15, -0.03}})
    c.Disc({x + coal.dx * a, y + coal.dy * a}, coal.r * a, Brush::Solid(WithAlpha(ParseColor(coal.colour), alpha)));

  const double e = SmoothStep(k, 0.15, 1);
  if (e <= 0) return;
  // Two sines of unrelated speed make the flicker look irregular. Their sum stays within 0.065
  // either way, so the height changes by at most 6.5 percent.
  const double phi = 0.04 * std::sin(7 * tau) + 0.025 * std::sin(11.3 * tau);
  // The tip leans by `phi`, while the base `b` stays put just above the middle of the logs.
  const double tx = x + 1.2 * a * phi, hw = (0.6 + 0.4 * e) * 0.42 * a, u = 0.18 * hw, b = y - 0.06 * a;
  // With a = 55.2, full growth and no flicker the flame is about 43 high.
  const double H = 0.78 * a * e * (1 + phi);
  QPainterPath outer;
  outer.setFillRule(Qt::OddEvenFill);
  outer.moveTo(tx, b - H);
  outer.cubicTo(x + 0.55 * hw, b - 0.55 * H, x + 0.62 * hw, b - 0.12 * H, x + u, b);
  outer.lineTo(x - u, b);
  // The left side first climbs to a lower shoulder at 0.62H and then to the tip, which gives the
  // flame a second tongue.
  outer.cubicTo(x - 0.62 * hw, b - 0.12 * H, x - 0.5 * hw, b - 0.5 * H, x - 0.12 * hw, b - 0.62 * H);
  outer.cubicTo(x - 0.02 * hw, b - 0.5 * H, x + 0.05 * hw, b - 0.8 * H, tx, b - H);
  outer.closeSubpath();
  const Brush outerBrush = Brush::Solid(WithAlpha(ParseColor(OuterFlame), alpha));
  c.Path(outer, &outerBrush);

  // The inner flame has 0.55 of the outer height and leans the opposite way by half as much, so
  // the two seem to move separately.
  const double v = 0.55 * H, ix = x - 0.6 * a * phi;
  QPainterPath inner;
  inner.setFillRule(Qt::OddEvenFill);
  inner.moveTo(ix, b - v);
  inner.cubicTo(x + 0.3 * hw, b - 0.5 * v, x + 0.25 * hw, b - 0.05 * v, x, b);
  inner.cubicTo(x - 0.25 * hw, b - 0.05 * v, x - 0.3 * hw, b - 0.45 * v, ix, b - v);
  inner.closeSubpath();
  const Brush innerBrush = Brush::Solid(WithAlpha(ParseColor(Spark), alpha));
  c.Path(inner, &innerBrush);
}

void DrawCampScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double f = ThemedFade(t, light);
  if (f <= 0) return;
  VerticalFill(c, r, WithAlpha(ParseColor(light ? CampTopLight : CampTopDark), 0.94 * f),
               WithAlpha(ParseColor(light ? CampBottomLight : CampBottomDark), 0.94 * f));
  const QPointF F(cx + 124, cy + 36);
  const uint32_t spark = ParseColor(Spark);
  // The glow widens from 46 to 128.8 as the fire catches.
  if (const double l = SmoothStep(t, 0.6, 1.2); l > 0)
    SoftGlow(c, F.x(), F.y() - 16, 92 * (0.5 + 0.9 * l), ParseColor(CampGlow), SaturatingInt(110 * f));
  // The spark drops 82.8 onto the fire's position and disappears at 0.35. The fire's growth starts
  // at 0.3, so there is no gap between them.
  if (const double m = SmoothStep(t, 0, 0.35); m < 1)
    c.Disc({F.x(), F.y() - 82.8 * (1 - m)}, 2.5, Brush::Solid(WithAlpha(spark, f)));
  DrawCampfire(c, F.x(), F.y(), 55.2, std::max(SmoothStep(t, 0.3, 0.9), 0.02), t, f);
  if (t > 0.7)
    for (int i = 0; i < 5; ++i) {
      // Five embers share one rising cycle, a fifth apart. At t = 1.2, ember 4 has v = 1.2 and p =
      // 0.2: it has risen 18.4 and keeps 0.8 of its opacity. Opacity reaches zero as `p` nears 1,
      // so the jump back to the start isn't seen.
      const double v = 0.2 * i + 0.8 * (t - 0.7), p = v - std::floor(v);
      c.Disc({F.x() + 14 * std::sin(2.4 * (t + i)) + 6 * i - 12, F.y() - 27.6 - 92 * p}, 1.8,
             Brush::Solid(WithAlpha(spark, (1 - p) * f)));
    }
}

void DrawCrtScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double h = ThemedFade(t, light);
  if (h <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  c.Fill(r, Brush::Solid(WithAlpha(ParseColor(Screen), h)));
  const uint32_t phosphor = ParseColor(Phosphor), scanline = ParseColor(Scanline);
  const double m = SmoothStep(t, 0.35, 0.85), o = SmoothStep(t, 0.85, 1.2);
  // Band height: 3 at first, 0.4H when `m` is complete, 1.05H when `o` is, which covers the scene
  // with a little to spare. `s` meanwhile dims the lines to a tenth.
  const double B = 3 + (0.4 * H - 3) * m + 0.65 * H * o, s = 1 - 0.9 * o, y0 = Y + H / 2;
  if (m > 0) {
    Pushed band(c);
    QPainterPath clip;
    clip.addRect(QRectF(X, y0 - B / 2, W, B));
    // The rows come in steps of 4 and can run past the band's lower edge; the clip cuts them off
    // there.
    band.Clip(clip);
    const Brush dark = Brush::Solid(WithAlpha(scanline, 0.55 * s * h));
    const Brush lit = Brush::Solid(WithAlpha(phosphor, (0.05 * o + 0.25 * s) * h));
    // Rows are counted from the band's top edge, so the pattern travels upwards with it as the
    // band opens.
    for (double y = y0 - B / 2; y < y0 + B / 2; y += 4) {
      c.Fill(QRectF(X, y, W, 2), dark);
      c.Fill(QRectF(X, y + 2, W, 2), lit);
    }
  }
  if (o > 0)
    for (int i = 0; i < 6; ++i) {
      // Six nested frames darken the edges, strongest outside: with `o` and `h` at 1 the outermost
      // has alpha 70 / 3 = 23 in whole numbers. Side strips are 6 wide, top and bottom strips 4
      // high, and they add up in the corners.
      const int ai = SaturatingInt((1 - i / 6.0) * 70 * o * h) / 3;
      const Brush edge = Brush::Solid(PackedColor(Black, ai));
      c.Fill(QRectF(X + 6 * i, Y, 6, H), edge);
      c.Fill(QRectF(X + W - 6 * i - 6, Y, 6, H), edge);
      c.Fill(QRectF(X, Y + 4 * i, W, 4), edge);
      c.Fill(QRectF(X, Y + H - 4 * i - 4, W, 4), edge);
    }
  const double A = SmoothStep(t, 0.05, 0.35);
  // The beam fades in over the first 0.05 and out between 0.45 and 0.6, when the band is already
  // opening behind it.
  const double w = (1 - SmoothStep(t, 0.45, 0.6)) * std::min(1.0, t / 0.05);
  if (w > 0) {
    // Half the beam's length, growing from 2 to W / 2 - 10.
    const double hl = 2 + (W / 2 - 12) * A;
    c.Fill(QRectF(cx - hl, y0 - 6, 2 * hl, 12), Brush::Solid(WithAlpha(phosphor, 0.18 * w * h)));
    c.Fill(QRectF(cx - hl, y0 - 1.5, 2 * hl, 3), Brush::Solid(WithAlpha(White, w * h)));
  }
  if (const double G = SmoothStep(t, 0.9, 1.2); G > 0) SoftGlow(c, cx, cy, 70, phosphor, SaturatingInt(90 * G * h));
}

// `progress` from 0 to 1 opens the petals first and then the centre; the two phases overlap
// between 0.35 and 0.6. Pass 1 for a finished flower.
void DrawDanFlower(Canvas& c, double x, double y, double size, double alpha, double progress) {
  const double k = size / 24;
  if (const double l = SmoothStep(progress, 0, 0.6); l > 0) {
    const Brush petal = Brush::Solid(WithAlpha(DanColour(1), alpha));
    for (int i = 0; i < 8; ++i) {
      QTransform at;
      at.translate(x, y);
      at.rotate(45 * i);
      Pushed turned(c);
      turned.Transform(at);
      // A petal grows about a fixed point 6.6k from the centre. Fully open it spans 3k to 10.2k,
      // and the 5.2k disc below hides its inner end.
      c.Ellipse(QRectF(-2.6 * k * l, -6.6 * k - 3.6 * k * l, 5.2 * k * l, 7.2 * k * l), &petal);
    }
  }
  if (const double m = SmoothStep(progress, 0.35, 1); m > 0) {
    // The discs shrink from one to the next, so they must be painted in this order to show as
    // rings.
    c.Disc({x, y}, 5.2 * k * m, Brush::Solid(WithAlpha(DanColour(4), alpha)));
    c.Disc({x, y}, 3.4 * k * m, Brush::Solid(WithAlpha(DanColour(5), alpha)));
    c.Disc({x, y}, 1.8 * k * m, Brush::Solid(WithAlpha(DanColour(3), alpha)));
  }
}

void DrawDanScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double g = 1 - SmoothStep(t, 1.4, 1.7);
  if (g <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width();
  VerticalFill(c, r, WithAlpha(light ? DanColour(5) : ParseColor(DanTopDark), 0.95 * g),
               WithAlpha(ParseColor(light ? DanBottomLight : DanBottomDark), 0.95 * g));
  if (const double m = EaseRamp(t, 0, 0.55); m > 0) {
    Pushed band(c);
    QPainterPath clip;
    // The clip uncovers the band from left to right. Stripes and flowers are laid out at full
    // width, so they stay in place while the edge passes over them.
    clip.addRect(QRectF(X, Y + 10, W * m, 18));
    band.Clip(clip);
    double y = Y + 10;
    for (const Stripe& s : Stripes) {
      // The extra 0.5 overlaps the next stripe and closes hairline gaps; the clip trims it from
      // the last one.
      c.Fill(QRectF(X, y, W, 18 * s.share + 0.5), Brush::Solid(WithAlpha(DanColour(s.entry), g)));
      y += 18 * s.share;
    }
    // Flowers sit on the band's middle line, 9 below its top. At size 16.2 they reach about 6.9
    // from their centre and so fit inside it.
    for (double x = X + 14.4; x < X + W; x += 37.8) DrawDanFlower(c, x, Y + 19, 16.2, g, 1);
  }
  if (const double p = Ramp(t, 0.45, 1.1); p > 0) DrawDanFlower(c, cx + 120, cy, 96, g, p);
}

}  // namespace Pylonar::UI::Splash
