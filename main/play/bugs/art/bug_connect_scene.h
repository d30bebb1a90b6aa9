// The bug design's connecting scene: a pixel meadow of 160 columns of 1.375-unit scene pixels on
// the card's 220 × 199 area — a sky in three bands with stars, rolling hills with grass and
// flowers, blinking fireflies, a bug flying a figure of eight with a net 0.55 s behind it, and a
// signpost showing a monitor, or a prompt for terminal sessions. Flowers and stars come from a
// generator seeded alike on every frame, so they stay put. UI thread only.
#pragma once

#include <QPointF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Play::Bugs {

class BugConnectScene {
 public:
  static constexpr double PixelSize = 1.375;
  static constexpr int Columns = 160, Rows = 145;
  static constexpr int BugKind = 7;

  // t: seconds since the scene began.
  static void Draw(Designs::Canvas& c, double t, bool terminal);
  // The bug's figure of eight about the centre, in scene pixels.
  static QPointF Path(double t, QPointF centre);
};

}  // namespace Pylonar::Play::Bugs
