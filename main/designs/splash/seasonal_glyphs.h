// Small figures the seasonal scenes share: a flower on its stem, a melon slice, an ice cream,
// a daisy, the sun-flower centre drawn in the logo's shape, a wrapped bar, a lollipop and a
// wrapped candy. Each draws in place, centred on (x, y) at a size in splash units, and leaves
// the canvas as it found it. Any thread.
#pragma once

#include <cstdint>

#include <QPainterPath>

#include "main/designs/art/canvas.h"

namespace Pylonar::UI::Splash {

// Colour text of the spring petals and of the first ice-cream scoop.
inline constexpr const char* PetalPink = "#FF8FB8";

// The path shapes of the seasonal scenes, each in its own box: the flower head and the sprout
// leaves (24), the badge (24) and the crown (40).
const QPainterPath& FlowerHeadShape();
const QPainterPath& SproutShape();
const QPainterPath& BadgeShape();
const QPainterPath& CrownShape();

// A flower whose 24-unit box is centred on (x, y), its head scaled about the stem's top;
// nothing below size 1 or at alpha 0.01.
void DrawFlower(Designs::Canvas& c, double x, double y, double size, uint32_t colour, double alpha, double headScale,
                bool stem);
void DrawMelonSlice(Designs::Canvas& c, double x, double y, double size, double alpha, double angleDegrees);
// A cone with up to three scoops stacked on it (the count is clamped to 0..3); always opaque.
void DrawIceCream(Designs::Canvas& c, double x, double y, double size, int scoops);
void DrawDaisy(Designs::Canvas& c, double x, double y, double size, double alpha, double angleDegrees,
               uint32_t petals, uint32_t centre);
// The summer flower's centre: the logo's outer figure grown by `pop` about the logo's centre,
// with seeds round its rim; in splash units over the card's logo.
void DrawLogoSun(Designs::Canvas& c, double pop);
// A chocolate bar, half wrapped, tilted −12°, with a badge on its wrapper.
void DrawWrappedBar(Designs::Canvas& c, double x, double y, double size, double alpha);
void DrawLollipop(Designs::Canvas& c, double x, double y, double size, uint32_t colour, double alpha,
                  double angleDegrees);
// A candy in a twisted wrapper; only the alpha is checked.
void DrawWrappedCandy(Designs::Canvas& c, double x, double y, double size, uint32_t colour, double alpha,
                      double angleDegrees);

// An arc of the ellipse in `box` as a path, from `startDegrees` sweeping
// `sweepDegrees`, both clockwise on screen from +x.
QPainterPath ArcPath(const QRectF& box, double startDegrees, double sweepDegrees);

}  // namespace Pylonar::UI::Splash
