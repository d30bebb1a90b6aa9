// The sign of the session being connected in the connecting scenes: a shell prompt for a
// terminal, else a small screen on its stand.
#pragma once

#include <cstdint>

#include <QPointF>
#include <QRectF>

namespace Pylonar::Designs {

class Canvas;

struct SessionGlyph {
  QPointF promptCentre;
  double promptSize = 0;
  QRectF screen;
  double corner = 0;
  QPointF standFrom, standTo;
  double promptWidth = 0, screenWidth = 0;  // the prompt's strokes; the screen's outline and stand

  void Draw(Canvas& c, bool terminal, uint32_t colour) const;
};

}  // namespace Pylonar::Designs
