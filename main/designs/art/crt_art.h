// The CRT design's pictures: small television sets showing colour bars, noise or a shell
// prompt, opening from a bright line when they power on; phosphor scanlines over the window;
// a set that tunes in from noise on the connecting scene; seven-segment step markers and a
// glowing lamp in the title row.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include "main/designs/art/canvas.h"

class QWidget;

namespace Pylonar::Designs {

class CrtArt {
 public:
  enum class Screen { Bars = 0, Noise = 1, Prompt = 2 };

  static constexpr uint32_t Phosphor = 0xFF33FF66u, ScreenColour = 0xFF0C120Eu;
  static constexpr std::array<uint32_t, 7> BarColours = {0xFFC0C0C0u, 0xFFC0C000u, 0xFF00C0C0u, 0xFF00C000u,
                                                         0xFFC000C0u, 0xFFC00000u, 0xFF0000C0u};
  static constexpr uint32_t BodyLight = 0xFFB89A74u, BodyDark = 0xFF4A3B2Cu, Bezel = 0xFF1E1E1Eu;
  static constexpr uint32_t KnobLight = 0xFF6E5A44u, KnobDark = 0xFF2A2119u;
  static constexpr uint32_t NoiseBack = 0xFF2A2E2Bu, Noise1 = 0xFF8A928Cu, Noise2 = 0xFF4E5650u;
  static constexpr uint32_t PromptBack = 0xFF06140Au, Pending = 0xFF4F6B57u;

  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size, bool light);
  // In the 220-unit space; t in seconds since the scene started.
  static void DrawConnectScene(Canvas& c, double t, bool terminal);
  static void DrawStepMark(Canvas& c, QPointF centre, int step, int current, double t);
  // One set of width s with its top left at origin; power 0..1 is how far it has switched on.
  static void DrawTv(Canvas& c, QPointF origin, double s, Screen mode, bool light, double t, double power);
  // The chevron and underscore of the prompt, open figures.
  static QPainterPath PromptGeometry(QPointF centre, double k);
  static void DrawLamp(Canvas& c, QPointF centre, double s);
  // The noise's seed at t: a new pattern 14 times a second.
  static int32_t NoiseSeed(double t);
  // The segments of the digit shown for a step.
  static const char* Segments(int step);
  static std::vector<QWidget*> TitleMarks();
};

}  // namespace Pylonar::Designs
