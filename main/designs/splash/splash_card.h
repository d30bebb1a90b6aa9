// One frame of the splash: the rounded card with its shadow in the look's or the design's
// colours, the design's scene inside the card, the logo with its typing dots, the title, the
// subtitle and the sliding progress bar. Every frame is a function of the time t; the card
// keeps nothing between frames. Any thread (the splash thread paints it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include "main/designs/art/canvas.h"

namespace Pylonar::UI {

// Everything a splash shows, fixed on the UI thread when the splash is made.
struct SplashLook {
  std::string design;
  bool light = false;  // the light card
  bool black = false;  // the black card; neither: the dark card
  bool scene = false;  // the design's scene and card extras
  // A try-out's four card colours c0..c3 (page, card, border, accent), ARGB.
  std::optional<std::array<uint32_t, 4>> swatch;
  // The kit's palette at the time: its first, third, fifth, sixth and ninth tones, ARGB.
  std::array<uint32_t, 5> tones{};
  QString title, subtitle;
  QString titleFamily, sceneFamily;
};

// The card's five colours, ARGB.
struct SplashPalette {
  uint32_t gradientStart, gradientEnd, border, text, accent;
};

struct SplashFonts {
  QFont title, subtitle, scene, typing;
  static SplashFonts For(const SplashLook& look);
};

// A design's scene: drawn inside the card's clip, in splash units, at scene time s.
using ScenePainter =
    std::function<void(Designs::Canvas& c, const SplashLook& look, const QRectF& card, double s, QPointF centre,
                       const QFont& sceneFont)>;

class SplashCard {
 public:
  static constexpr double Width = 420, Height = 340;
  static constexpr QRectF CardRect{20, 20, 380, 300};
  static constexpr double Radius = 22;
  static constexpr double LogoScale = 0.104;

  // Paints the whole frame into `frame` (cleared first), everything scaled by `scale`.
  static void Draw(QImage& frame, double scale, double t, const SplashLook& look, const SplashFonts& fonts);
  // The colours of the card without the design palette, and with it applied.
  static SplashPalette BaseColours(const SplashLook& look);
  static SplashPalette Colours(const SplashLook& look);
  // The design's five colours, or none for the default design.
  static std::optional<SplashPalette> DesignPalette(const SplashLook& look);

  // The scene of the design inside the card's rounded clip (nothing without the scene flag);
  // long-splash designs play at 0.6 of the speed.
  static void DrawScene(Designs::Canvas& c, const QRectF& card, double t, const SplashLook& look, const QFont& font);
  // The scene painter of a design key (one set with SetScene, else the built-in one); none for
  // designs without a scene.
  static void SetScene(const std::string& design, ScenePainter painter);
  static ScenePainter SceneOf(const std::string& design);

  // The box the logo mark fills in design units, its centre at (966, 966), and where the
  // typing dots rest: in the tower, under its lower arm.
  static constexpr QRectF LogoBox{531, 560, 870, 812};
  static constexpr double DotsLeft = 883, DotsTop = 1222;
  // The program's mark (the kit's Logo::Mark) in design units, as tall as the box and centred
  // in it; its signal alone, which the plain card fills in the accent.
  static const QPainterPath& LogoPath();
  static const QPainterPath& LogoSignal();
  // The terminal design's title at card time u: typed from u = 0.5 one character every 0.055 s
  // behind a cursor that blinks once the title is whole.
  static QString TypedTitle(double u);
  // Left edge of the progress bar at time t (it runs from 65 to 295 every 1.1 s).
  static double BarX(double t);
};

}  // namespace Pylonar::UI
