/*
 * Finds the painter for a design key and draws two of the scenes itself. BuiltInScene looks the
 * key up in a table whose entries adapt the common painter arguments to what a scene function
 * takes, either through WithLook or through a lambda that can add a font family, the date or
 * current state. The date and state are read while a frame is painted, so they can change between
 * frames. The two scenes drawn here fade out between t = 1.05 and 1.35.
 */
#include "main/designs/splash/splash_scenes.h"

#include <cmath>
#include <map>

#include "main/designs/splash/garland.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/state_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;

namespace {
// `glowline`: its glow and sparkle on light and dark cards (white sparkle on dark).
constexpr const char* UnderlineLight = "#3B6FE0";
constexpr const char* UnderlineDark = "#7FA8FF";
constexpr const char* UnderlineSparkleLight = "#3B6FE0";
// `liquid`: its glow on light and dark cards.
constexpr const char* FlurryLight = "#4FC3F7";
constexpr const char* FlurryDark = "#2F8FE8";
// Fixed in splash units, not derived from the card's rectangle, so moving the card would leave the
// rule where it is.
constexpr double SubtitleRuleY = 244;

// Filled by position, so the values must stay in MoteStyle's field order.
const MoteStyle Flurry{1.2, 3, 8, 18, 0.5, 0.35, 1.2, 0.45, true, 0, 0.85, 9, 5, 0.25};

// A painter that takes the splash's light flag besides the common arguments.
using Themed = void (*)(Canvas&, const QRectF&, double, double, double, bool);
// Adapts a plain scene function to ScenePainter: the centre is split into x and y, the light flag
// is picked from the look and the font is dropped. The lambda holds the function pointer by value,
// so the painter can outlive this call.
ScenePainter WithLook(Themed paint) {
  return [paint](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF centre, const QFont&) {
    paint(c, r, t, centre.x(), centre.y(), look.light);
  };
}
}  // namespace

void DrawUnderlineScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  // 1 until t = 1.05, 0.5 at 1.2 and 0 from 1.35; it is passed to the parts below, so they fade
  // together.
  const double f = 1 - SmoothStep(t, 1.05, 1.35);
  if (f <= 0) return;
  const uint32_t glow = ParseColor(light ? UnderlineLight : UnderlineDark);
  RadialGlow(c, cx, cy, 124.8 * EaseRamp(t, 0, 0.9), glow, f * (light ? 0.13 : 0.16));
  DrawRisingMotes(c, r, t, glow, 30, 90, f);
  const double v = EaseRamp(t, 0.3, 1);
  if (v > 0) {
    // The line grows both ways from the centre; on a card 380 wide each half ends at 60.8.
    const double half = 0.16 * r.width() * v;
    c.Line({cx - half, SubtitleRuleY}, {cx + half, SubtitleRuleY}, Pen::Of(WithAlpha(glow, 0.6 * f), 1));
    // The end dots have radius 0 until t = 0.8, then swell past 2 (to about 2.38) and settle at 2
    // by t = 1.
    const double rho = 2 * std::max(0.0, BackRamp(t, 0.8, 1, 2.5));
    const Brush dot = Brush::Solid(WithAlpha(glow, 0.8 * f));
    c.Disc({cx - half, SubtitleRuleY}, rho, dot);
    c.Disc({cx + half, SubtitleRuleY}, rho, dot);
  }
  const double s = Ramp(t, 0.75, 1.15);
  // Ramp returns exactly 0 and 1 outside its span, so the sparkle exists only between 0.75 and
  // 1.15. At 0.95 it peaks, with alpha 0.9 and a turn of 22.5 degrees.
  if (s > 0 && s < 1)
    DrawSparkle(c, cx + 32.24, cy - 26, 12, light ? ParseColor(UnderlineSparkleLight) : White,
                0.9 * f * std::sin(Pi * s), 45 * s);
}

void DrawFlurryScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double f = 1 - SmoothStep(t, 1.05, 1.35);
  if (f <= 0) return;
  const uint32_t glow = ParseColor(light ? FlurryLight : FlurryDark);
  // Starts at radius 0, which RadialGlow skips, and reaches 135.2 at t = 0.85.
  RadialGlow(c, cx, cy, 135.2 * EaseRamp(t, 0.05, 0.85), glow, f * (light ? 0.22 : 0.28));
  DrawMotes(c, r, t, glow, 26, 120, f, Flurry);
}

// Keys match exactly, capitals included. The table is initialised on the first call, which C++
// guards against concurrent first calls, and the painter is returned as a copy. An unknown key
// gives an empty function, so test the result before calling it: an empty std::function throws.
ScenePainter BuiltInScene(const std::string& design) {
  static const std::map<std::string, ScenePainter> table = {
      {"glowline", WithLook(DrawUnderlineScene)},
      {"liquid", WithLook(DrawFlurryScene)},
      {"garland", WithLook(DrawGarlandScene)},
      {"code-rain",
       [](Canvas& c, const SplashLook&, const QRectF& r, double t, QPointF at, const QFont&) {
         DrawCodeRainScene(c, r, t, at.x(), at.y());
       }},
      {"metro", WithLook(DrawMetroScene)},
      {"new-year",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont& font) {
         DrawFireworksScene(c, r, t, at.x(), at.y(), font.family(), look.light, QDate::currentDate());
       }},
      {"arcade",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont& font) {
         DrawArcadeScene(c, r, t, at.x(), at.y(), font.family(), look.light);
       }},
      {"cat", WithLook(DrawCatScene)},
      {"butterfly", WithLook(DrawButterflyScene)},
      {"camp", WithLook(DrawCampScene)},
      {"crt", WithLook(DrawCrtScene)},
      {"dan", WithLook(DrawDanScene)},
      {"sea", WithLook(DrawSeaScene)},
      {"blossom", WithLook(DrawBlossomScene)},
      {"leaves", WithLook(DrawLeavesScene)},
      {"ribbons", WithLook(DrawRibbonScene)},
      {"mesh",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF, const QFont&) {
         DrawBlobScene(c, r, t, look.light);
       }},
      {"snow", WithLook(DrawSnowScene)},
      {"spring", WithLook(DrawSpringScene)},
      {"summer", WithLook(DrawSummerScene)},
      {"orbit", WithLook(DrawOrbitScene)},
      {"night", WithLook(DrawNightScene)},
      {"drift", WithLook(DrawDriftScene)},
      {"pet", WithLook(DrawPetScene)},
      {"ink", WithLook(DrawInkScene)},
      {"neon", WithLook(DrawNeonScene)},
      {"note", WithLook(DrawNoteScene)},
      {"blueprint",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont& font) {
         DrawBlueprintScene(c, r, t, at.x(), at.y(), font.family(), look.light);
       }},
      {"badges", WithLook(DrawBadgeScene)},
      {"candy", WithLook(DrawCandyScene)},
      {"worldtrip", WithLook(DrawWorldScene)},
      {"adventure",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont&) {
         // The snapshot is asked for at each paint; a temporary returned here lives until the draw
         // call ends.
         DrawAdventureScene(c, r, t, at.x(), at.y(), look.light, CurrentStateSnapshot()->adventure);
       }},
      {"bughunt",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont&) {
         DrawBugScene(c, r, t, at.x(), at.y(), look.light, CurrentStateSnapshot()->bug);
       }},
      {"fossildig",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont&) {
         DrawFossilScene(c, r, t, at.x(), at.y(), look.light, CurrentStateSnapshot()->fossil);
       }},
      {"plant",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont&) {
         DrawPlantScene(c, r, t, at.x(), at.y(), look.light, CurrentStateSnapshot()->plant.stage,
                        QDate::currentDate().month());
       }},
      {"post",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont&) {
         DrawLetterScene(c, r, t, at.x(), at.y(), look.light, QDateTime::currentDateTime());
       }},
      {"sky",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont&) {
         DrawSkyScene(c, r, t, at.x(), at.y(), look.light, CurrentStateSnapshot()->sky);
       }},
      {"sunrise",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF, const QFont&) {
         // The palette is optional, so it is tested before use; without one the scene gets opaque
         // black.
         const auto palette = SplashCard::DesignPalette(look);
         DrawSunriseScene(c, r, t, look.light, palette ? palette->gradientEnd : 0xFF000000u);
       }},
      {"fishing",
       [](Canvas& c, const SplashLook& look, const QRectF& r, double t, QPointF at, const QFont&) {
         DrawFishScene(c, r, t, at.x(), at.y(), look.light, CurrentStateSnapshot()->fish);
       }},
  };
  auto it = table.find(design);
  return it == table.end() ? ScenePainter{} : it->second;
}

}  // namespace Pylonar::UI::Splash
