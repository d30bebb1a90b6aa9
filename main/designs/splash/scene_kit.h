// What the splash's scene painters share besides the basic helpers of splash_draw.h: seeded
// scatters of fractions, drawing through a faded layer, path icons placed by centre, size and
// turn, texts anchored at a point, rising motes and gradients at an angle. Every function is a
// pure function of its arguments (layouts come from fixed seeds); any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include "main/designs/art/canvas.h"
#include "main/designs/art/seeded_random.h"

namespace Pylonar::UI::Splash {

inline constexpr double Pi = 3.14159265358979323846;
inline constexpr uint32_t White = 0xFFFFFFFFu;
inline constexpr uint32_t Black = 0xFF000000u;

// The fade most scenes end with: 1 until t = 1.25, then down to 0 at 1.6.
double SceneFade(double t);

// Five fractions drawn in this order: a, b, c, d in 0..1 and phase in 0..6.28.
struct Scattered {
  float a, b, c, d, phase;
  bool operator==(const Scattered&) const = default;
};
// `count` records from a generator seeded with `seed`: the same arguments give the same array.
std::vector<Scattered> Scatter(int count, int seed);
// floor(NextDouble() · n).
int NextBelow(Designs::SeededRandom& r, int n);

// Runs `draw` on a layer of the box (in the caller's units, one pixel of margin all round) and
// lays the layer over the canvas at `alpha`, so overlapping shapes inside do not add up.
// Nothing for alpha ≤ 0.01 or a box narrower or lower than 1; drawn directly from 0.99 on.
void DrawFaded(Designs::Canvas& c, const QRectF& box, double alpha, const std::function<void(Designs::Canvas&)>& draw);

// The frame of a figure drawn in its own units: moved to (x, y), turned clockwise by the
// degrees, scaled by `scale`, then shifted by `shift` (in the figure's units).
QTransform FigureFrame(double x, double y, double degrees, double scale, QPointF shift);

// A scale by (sx, sy) about a point.
QTransform ScaledAbout(QPointF about, double sx, double sy);

// Fills a path laid out in a unit × unit box, centred on (x, y), `size` wide, turned clockwise.
// Nothing below size 0.5 or alpha 0.01.
void FillIcon(Designs::Canvas& c, const QPainterPath& path, double unit, double x, double y, double size,
              uint32_t colour, double alpha, double angleDegrees);

// One line of text with its top left at `topLeft`.
void TextAt(Designs::Canvas& c, const QString& text, const QFont& font, QPointF topLeft, uint32_t colour);
// One line of text centred on cx with its top at y, in colour at alpha; nothing for alpha ≤ 0.01.
void DrawCenteredText(Designs::Canvas& c, const QString& text, const QFont& font, uint32_t colour, double cx, double y,
                      double alpha);
// A font of the family at a size in pixels (fractions kept).
QFont PixelFont(const QString& family, double px, bool bold);

// How a swarm of motes moves and looks; particle i is of kind i mod 3.
struct MoteStyle {
  double swayRate, swayBase;     // sway = sin(swayRate · t + i) · (4 kind + swayBase)
  double riseBase, risePerKind;  // units per second
  double delayPerC, fadeIn;      // appears from delayPerC · c over fadeIn seconds
  double dotRadius, dotAlpha;    // kind 0
  bool flakes;                   // kind 1: tumbling flakes, else dots
  double kind1Radius, kind1Alpha;
  double glowRadius, glowGrowth, glowAlpha;  // kind 2: radius glowRadius + glowGrowth · d
};
// The splash's plain rising motes.
extern const MoteStyle RisingMotes;
// `count` particles rising through r, particle i from a generator seeded seed + i.
void DrawMotes(Designs::Canvas& c, const QRectF& r, double t, uint32_t colour, int count, int seed, double alpha,
               const MoteStyle& style);
void DrawRisingMotes(Designs::Canvas& c, const QRectF& r, double t, uint32_t colour, int count, int seed, double alpha);

// A pen of `width` (round caps and joins when `round`) along the line, filled with `brush`:
// canvas pens take one colour, so a stroke with a gradient is filled as its outline.
void StrokeWith(Designs::Canvas& c, const QPainterPath& line, double width, bool round, const Designs::Brush& brush);
// The point `distance` from (cx, cy) in the direction `degrees` (clockwise from +x).
QPointF Along(double cx, double cy, double degrees, double distance);

// r filled top to bottom from one colour text to another, both at alpha a (a scene's backdrop).
void FillBackdrop(Designs::Canvas& c, const QRectF& r, const char* top, const char* bottom, double a);
// A linear gradient over r at an angle in degrees (clockwise from +x), its ends where the
// rectangle's far corners project on the direction.
Designs::Brush AngleGradient(const QRectF& r, double degrees, std::vector<std::pair<double, uint32_t>> stops);
// A circle of radius r about a centre as a path.
QPainterPath Circle(QPointF centre, double r);

}  // namespace Pylonar::UI::Splash
