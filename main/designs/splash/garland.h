// The light garland of design `garland`: a strand of light wound three and a half times round
// an invisible cone up to a star, with bulbs on its near side. Its far half is drawn with the
// scene, behind the card's logo, and its near half by the card after the logo, so the logo
// stands inside the spiral. Functions of the scene time t; any thread.
#pragma once

#include <QRectF>

#include "main/designs/art/canvas.h"

namespace Pylonar::UI::Splash {

struct GarlandShape {
  double width = 156, cx = 210, baseY = 144.4, height = 104;
  static GarlandShape About(double cx, double cy) { return {156, cx, cy + 36.4, 104}; }
};
// A point of the spiral; depth ≥ 0 is the near side.
struct GarlandAt {
  double depth, x, y;
};
// The point at the fraction s of the spiral (0: bottom, 1: top).
GarlandAt GarlandPoint(double s, const GarlandShape& shape);

// The back layer (the far strand and the glow) or the front layer (the near strand, bulbs,
// the growing head and the star).
void DrawGarland(Designs::Canvas& c, double t, double cx, double cy, bool front, bool light);
// The scene: rising orbs and the garland's back layer.
void DrawGarlandScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light);

}  // namespace Pylonar::UI::Splash
