/*
 * Draws one frame of the splash card for a time t and a look: shadow, card, background scene, logo
 * with typing dots, title, subtitle and progress bar, plus effects that belong to single designs.
 * Draw paints from back to front, taking its palette from Colours and, through DrawScene, the
 * background painter from SceneOf. The table of replacement painters is shared and changeable, so
 * a lock guards it; the logo paths are built once and then only read.
 */
#include "main/designs/splash/splash_card.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "main/designs/registry/design_table.h"
#include "main/designs/splash/card_extras.h"
#include "main/designs/splash/design_news.h"
#include "main/designs/splash/garland.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"
#include "main/kit/controls.h"

namespace Pylonar::UI {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;
using namespace Splash;

namespace {
constexpr double Pi = 3.14159265358979323846;
constexpr double Cycle = 1.1;  // the typing dots and the progress bar repeat every 1.1 s
constexpr uint32_t DotColour = 0xFF2EB872;
constexpr const char* CodeRain = "code-rain";
constexpr const char* Neon = "neon";
constexpr const char* Trace = "trace";
constexpr const char* Liquid = "liquid";
constexpr const char* Mesh = "mesh";
constexpr const char* Glowline = "glowline";
constexpr const char* Garland = "garland";
constexpr const char* Orbit = "orbit";
constexpr const char* Ink = "ink";
// The typed title of the terminal design and its two cursors.
constexpr const char* TypingTitle = "> pylonar";
constexpr const char* CursorOn = "_";
constexpr const char* CursorOff = " ";
// The terminal design's own five colours (gradient start and end, border, text, accent).
constexpr std::array<const char*, 5> CodeRainColours{"#0B1A10", "#020604", "#1F5A33", "#B8FFD0", "#39E07A"};
// Text on a try-out's light card.
constexpr const char* SwatchLightText = "#0F141C";
// The neon logo and title glow, on light and dark cards.
constexpr const char* NeonLight = "#D91E9B";
constexpr const char* NeonDark = "#FF4FD8";

std::mutex& ScenesLock() {
  static std::mutex m;
  return m;
}
// Callers hold ScenesLock while they use the map. Both objects are created on first use, so a
// painter can be registered while other static objects are still being set up.
std::map<std::string, ScenePainter>& Scenes() {
  static std::map<std::string, ScenePainter> scenes;
  return scenes;
}

// A box of text centred horizontally and aligned to the top of the box.
void TopText(Canvas& c, const QString& text, const QFont& font, const QRectF& box, uint32_t colour) {
  QFontMetricsF m(font);
  c.Text(text, font, QPointF(box.center().x(), box.top() + m.height() / 2), colour);
}

// The gradient at 45 degrees over the rectangle, its ends at the projections of the corners.
Brush DiagonalGradient(const QRectF& r, uint32_t from, uint32_t to) {
  // Projects half the box onto the 45 degree line, then converts to fractions of the box. For 380
  // by 300, half * k is 170, so the ends lie 0.447 across and 0.567 down from the middle. Width
  // and height must not be zero.
  const double k = std::sqrt(0.5);
  const double half = (r.width() / 2) * k + (r.height() / 2) * k;
  const double dx = half * k / r.width(), dy = half * k / r.height();
  return Brush::Linear({0.5 - dx, 0.5 - dy}, {0.5 + dx, 0.5 + dy}, {{0, from}, {1, to}});
}

// Designs with a long splash run the effects that use this at 0.6 of normal speed: one that ends
// at 1.6 then ends at about 2.67.
double LongScaled(const SplashLook& look, double u) { return DesignNews::HasLongSplash(look.design) ? 0.6 * u : u; }

// Strokes go from wide and faint to a thin white core, which together look like a glowing tube.
// The logo lights up between 0.72 and 0.9, drops to a quarter twice as a flicker, and fades out
// from 1.25 to 1.6.
void DrawNeonLogo(Canvas& c, const SplashLook& look, double s) {
  const double f = 1 - SmoothStep(s, 1.25, 1.6);
  const double h = SmoothStep(s, 0.72, 0.9);
  const double m = (s >= 0.78 && s <= 0.82) || (s >= 0.88 && s <= 0.9) ? 0.25 : 1;
  const double o = h * m;
  if (f <= 0 || o <= 0) return;
  const uint32_t colour = ParseColor(look.light ? NeonLight : NeonDark);
  const double w = 2.4 / SplashCard::LogoScale;
  struct Pass {
    uint32_t colour;
    double alpha, width;
  };
  for (const Pass& p : {Pass{colour, f * o * 0.1, 5.5 * w}, Pass{colour, f * o * 0.22, 2.8 * w}, Pass{colour, f * o, w},
                        Pass{0xFFFFFFFFu, 0.6 * o * f, 0.35 * w}}) {
    Pen pen = Pen::Of(WithAlpha(p.colour, p.alpha), p.width);
    pen.join = Pen::Join::Round;
    c.Path(SplashCard::LogoPath(), nullptr, &pen);
  }
}

void DrawNeonTitleGlow(Canvas& c, const SplashLook& look, double s) {
  const double a = SmoothStep(s, 0.85, 1.05) * (1 - SmoothStep(s, 1.25, 1.6));
  if (a > 0) SoftGlow(c, 210, 192, 80, ParseColor(NeonDark), SaturatingInt((look.light ? 80 : 120) * a));
}
}  // namespace

SplashFonts SplashFonts::For(const SplashLook& look) {
  SplashFonts f;
  f.title = QFont(look.titleFamily);
  f.title.setPixelSize(28);
  f.title.setBold(true);
  f.subtitle = QFont(look.titleFamily);
  // 13.5 px: a point size on the frame's 96 dpi.
  f.subtitle.setPointSizeF(13.5 * 0.75);
  f.scene = QFont(look.sceneFamily);
  f.scene.setPixelSize(13);
  f.typing = QFont(look.sceneFamily);
  f.typing.setPixelSize(26);
  f.typing.setBold(true);
  return f;
}

const QPainterPath& SplashCard::LogoPath() {
  // The kit's mark, made as tall as the logo box and centred in it.
  static const QPainterPath path = [] {
    const QRectF from = Logo::Mark().boundingRect();
    const double k = LogoBox.height() / from.height();
    QTransform t;
    // The steps reach a point in reverse order: the mark's top centre goes to the origin, then it
    // is scaled, then it is placed at the top centre of the box.
    t.translate(LogoBox.center().x(), LogoBox.top());
    t.scale(k, k);
    t.translate(-from.center().x(), -from.top());
    QPainterPath p = t.map(Logo::Mark());
    p.setFillRule(Qt::OddEvenFill);
    return p;
  }();
  return path;
}

const QPainterPath& SplashCard::LogoSignal() {
  static const QPainterPath path = [] {
    // Measured on the mark, not on the signal, so that both parts keep their places relative to
    // each other.
    const QRectF from = Logo::Mark().boundingRect();
    const double k = LogoBox.height() / from.height();
    QTransform t;
    t.translate(LogoBox.center().x(), LogoBox.top());
    t.scale(k, k);
    t.translate(-from.center().x(), -from.top());
    return t.map(Logo::Signal());
  }();
  return path;
}

QString SplashCard::TypedTitle(double u) {
  const QString full = QString::fromUtf8(TypingTitle);
  const int n = int(full.size());
  // One character every 0.055 seconds from 0.5 on; an earlier u is clamped to 0 and shows only the
  // cursor. The nine characters are complete at about 0.995.
  const int k = std::clamp(SaturatingInt((u - 0.5) / 0.055), 0, n);
  // The cursor blinks only after typing ends, changing every 0.3125 seconds. The off state is a
  // space, so the string keeps its length.
  const bool off = k == n && SaturatingInt(3.2 * u) % 2 == 1;
  return full.left(k) + QString::fromUtf8(off ? CursorOff : CursorOn);
}

// The bar eases from 65 to 295 and then jumps back. It is 60 wide and the track spans 125 to 295,
// so it is outside the track at both ends and the jump is not seen.
double SplashCard::BarX(double t) {
  const double p = std::fmod(t, Cycle) / Cycle;
  return 65 + 230 * (1 - std::cos(Pi * p)) / 2;
}

SplashPalette SplashCard::BaseColours(const SplashLook& look) {
  if (look.light) return {0xFFFFFFFF, 0xFFEEF1F5, 0xFFD3D9E2, 0xFF0F141C, 0xFF3B6FE0};
  if (look.black) return {0xFF121212, 0xFF000000, 0xFF2A2A2A, 0xFFFFFFFF, 0xFF3B6FE0};
  return {0xFF141A26, 0xFF0B0E14, 0xFF222A3A, 0xFFFFFFFF, 0xFF3B6FE0};
}

std::optional<SplashPalette> SplashCard::DesignPalette(const SplashLook& look) {
  if (look.design == Designs::DesignTable::Default) return std::nullopt;
  if (look.design == CodeRain)
    return SplashPalette{ParseColor(CodeRainColours[0]), ParseColor(CodeRainColours[1]), ParseColor(CodeRainColours[2]),
                         ParseColor(CodeRainColours[3]), ParseColor(CodeRainColours[4])};
  if (look.swatch) {
    const auto& s = *look.swatch;
    // The second entry starts the gradient and the first ends it. No text colour is read from the
    // swatch, so one is chosen to suit a light or dark card.
    return SplashPalette{PackedColor(s[1]), PackedColor(s[0]), PackedColor(s[2]),
                         ParseColor(look.light ? SwatchLightText : CodeRainColours[3]), PackedColor(s[3])};
  }
  const auto& t = look.tones;
  return SplashPalette{PackedColor(t[1]), PackedColor(t[0]), PackedColor(t[2]), PackedColor(t[3]), PackedColor(t[4])};
}

SplashPalette SplashCard::Colours(const SplashLook& look) {
  SplashPalette c = BaseColours(look);
  if (auto d = DesignPalette(look)) {
    // On a black card the design changes only border, text and accent, and the base gradient
    // stays.
    if (!look.black) {
      c.gradientStart = d->gradientStart;
      c.gradientEnd = d->gradientEnd;
    }
    c.border = d->border;
    c.text = d->text;
    c.accent = d->accent;
  }
  return c;
}

// An empty painter removes the replacement, and SceneOf then returns the built-in scene.
void SplashCard::SetScene(const std::string& design, ScenePainter painter) {
  std::lock_guard g(ScenesLock());
  if (painter) Scenes()[design] = std::move(painter);
  else Scenes().erase(design);
}

// Returned by value, so the painter runs after the lock is released and SetScene can be called
// meanwhile.
ScenePainter SplashCard::SceneOf(const std::string& design) {
  std::lock_guard g(ScenesLock());
  auto it = Scenes().find(design);
  return it == Scenes().end() ? BuiltInScene(design) : it->second;
}

void SplashCard::DrawScene(Canvas& c, const QRectF& card, double t, const SplashLook& look, const QFont& font) {
  if (!look.scene) return;
  const double s = LongScaled(look, t);
  // Painters may draw past the card; the clip holds until the end of this function.
  Pushed clip(c);
  clip.Clip(RoundedRect(card, Radius));
  if (ScenePainter painter = SceneOf(look.design))
    painter(c, look, card, s, QPointF(card.x() + 0.5 * card.width(), 108), font);
}

void SplashCard::Draw(QImage& frame, double scale, double t, const SplashLook& look, const SplashFonts& fonts) {
  frame.fill(Qt::transparent);
  QPainter painter(&frame);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  Designs::PainterCanvas onPainter(painter);
  Canvas& c = onPainter;
  Pushed scaled(c);
  scaled.Transform(QTransform::fromScale(scale, scale));

  // Scenes and effects run 0.05 seconds behind t, so u is negative at first; the dots and the bar
  // use t itself.
  const double u = t - 0.05;
  const SplashPalette col = Colours(look);
  const bool extras = look.scene;
  const bool neon = extras && look.design == Neon;
  const bool typed = extras && look.design == CodeRain;
  auto extra = [&](const char* design) { return extras && look.design == design; };

  // Shadow: eight widening layers moved down by 4.
  const Brush shadow = Brush::Solid(PackedColor(0xFF000000, look.light ? 5 : 9));
  // The layers overlap, so the shadow is darkest next to the card, where all eight add up.
  for (int k = 8; k >= 1; --k) {
    QRectF r(CardRect.x() - k, CardRect.y() - k + 4, CardRect.width() + 2 * k, CardRect.height() + 2 * k);
    c.Path(RoundedRect(r, Radius + k), &shadow);
  }

  // Card.
  const Brush fill = DiagonalGradient(CardRect, col.gradientStart, col.gradientEnd);
  const Pen border = Pen::Of(col.border, 1);
  c.Path(RoundedRect(CardRect, Radius), &fill, &border);

  DrawScene(c, CardRect, u, look, fonts.scene);

  // Logo glow.
  const Brush glow = Brush::Radial({{0, PackedColor(col.accent, look.light ? 26 : 40)}, {1, PackedColor(col.accent, 0)}});
  c.Ellipse(QRectF(120, 30, 180, 150), &glow);

  // Logo, with its typing dots between the legs under the lower arm.
  {
    // Inside this block coordinates are in logo units, dots included; card units return when it
    // ends.
    Pushed logo(c);
    QTransform tr;
    tr.translate(109.536, 7.536);
    tr.scale(LogoScale, LogoScale);
    logo.Transform(tr);
    const Brush ink = Brush::Solid(col.text);
    if (extra(Trace)) {
      TraceLogo(c, col.text, EaseRamp(u, 0, 0.75), 1 - SmoothStep(u, 0.95, 1.25));
      PourLogo(c, ink, u);
    } else {
      c.Path(LogoPath(), &ink);
      const Brush signal = Brush::Solid(col.accent);
      c.Path(LogoSignal(), &signal);
    }
    if (extra(Liquid)) DrawLogoFill(c, u, LogoScale);
    if (neon) DrawNeonLogo(c, look, LongScaled(look, u));
    const double p = std::fmod(t, Cycle) / Cycle;
    const Brush dot = Brush::Solid(DotColour);
    for (int i = 0; i < 3; ++i) {
      // The dots hop one after another, each for 1 / 4.2 of the cycle or 0.26 seconds, and all
      // rest from p = 0.714 on. At p = 0.5 the product is 2.1, so two are done and the third is a
      // tenth into its hop.
      const double v = std::clamp(p * 1.4 * 3 - i, 0.0, 1.0);
      c.Ellipse(QRectF(DotsLeft + 62 * i, DotsTop - 26 * std::sin(Pi * v), 42, 42), &dot);
    }
  }

  if (extra(Garland)) DrawGarland(c, LongScaled(look, u), 210, 108, true, look.light);
  if (extra(Orbit)) DrawOrbit(c, LongScaled(look, u), 210, 108, true, look.light);
  if (extra(Ink)) DrawInkSeal(c, LongScaled(look, u), look.light);

  // Title.
  if (typed) {
    TopText(c, TypedTitle(u), fonts.typing, QRectF(0, 174, 420, 40), col.text);
  } else if (extra(Glowline)) {
    DrawTitleDrop(c, look.title, fonts.title, col.text, u, 176);
  } else if (extra(Liquid)) {
    DrawTitleShine(c, look.title, fonts.title, col.text, u, QRectF(0, 172, 420, 40), look.light);
  } else {
    if (neon) DrawNeonTitleGlow(c, look, LongScaled(look, u));
    TopText(c, look.title, fonts.title, QRectF(0, 172, 420, 40), col.text);
  }

  // Subtitle.
  TopText(c, look.subtitle, fonts.subtitle, QRectF(0, 212, 420, 24), PackedColor(col.text, look.light ? 150 : 128));
  if (extra(Trace)) DrawSubtitleRule(c, col.text, u);

  // Progress: the track, and the bar cut to it.
  const QRectF track(125, 258, 170, 3);
  const Brush trackFill = Brush::Solid(PackedColor(col.text, look.light ? 28 : 20));
  c.Path(RoundedRect(track, 1.5), &trackFill);
  const QRectF bar = QRectF(BarX(t), 258, 60, 3).intersected(track);
  if (bar.width() > 0) {
    const Brush accent = Brush::Solid(col.accent);
    c.Path(RoundedRect(bar, 1.5), &accent);
  }

  // Painted last because these go over the finished card, text and bar included.
  if (extra(Mesh)) {
    DrawIrisReveal(c, CardRect, u, look.light);
    DrawCardSheen(c, CardRect, u, look.light);
  }
}

}  // namespace Pylonar::UI
