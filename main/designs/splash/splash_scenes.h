// The designs' scenes behind the splash card and the table that picks one by design. Each
// painter draws in splash units inside the card's clip and is a function of the scene time t
// (and of the date, where a scene shows one); r is the card rectangle and (cx, cy) the logo's
// centre. Any thread.
#pragma once

#include <string>

#include <QDate>
#include <QFont>
#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/designs/splash/splash_card.h"

namespace Pylonar::UI::Splash {

// The built-in scene of a design; none for designs without one.
ScenePainter BuiltInScene(const std::string& design);

// `glowline`: a glow, rising motes, an underline growing under the subtitle and a sparkle.
void DrawUnderlineScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);
// `liquid`: a glow and a flurry of dots, tumbling flakes and soft glows.
void DrawFlurryScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);

// `code-rain`: a scan sweep over the logo, falling glow motes and two layers of glyph columns.
void DrawCodeRainScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy);
// The sweep of the code-rain scene: a glow, a bar running down over the logo, a sparkle.
void DrawScanSweep(Designs::Canvas& c, double t, double cx, double cy, uint32_t colour, double fade);
// One glyph column of a rain layer, its six draws taken whether or not it is shown.
struct RainColumn {
  double speed, start;
  int length, offset;
  bool empty;
  double fadeStart;
};
// The columns of the back (front = false) or front layer across a width.
std::vector<RainColumn> RainColumns(bool front, double width);

// `metro`: a track, a station block, a car sliding in beside it and a notice card.
void DrawMetroScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);

// `new-year`: rockets bursting round the logo, confetti, sparkles and a greeting with the
// coming year (the next one in December).
void DrawFireworksScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, const QString& family,
                        bool light, const QDate& today);
int GreetingYear(const QDate& today);
// `arcade`: crosses on a scanline screen, a block grid dropping in, a coin, a blinking prompt
// and a typed title.
void DrawArcadeScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, const QString& family,
                     bool light);
// 3 · trunc(v / 3), saturating; not-a-number gives 0.
double SnapToGrid(double v);

}  // namespace Pylonar::UI::Splash
