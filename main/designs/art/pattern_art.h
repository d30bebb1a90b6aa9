// Drawings shared by the bug-hunt and fossil designs: the faint 24-unit grid and the point set
// of a logarithmic spiral with chamber walls, cached for the last radius asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QPoint>
#include <QSizeF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class PatternArt {
 public:
  static uint32_t GridColour(bool light) { return light ? 0xFF3A4A6Au : 0xFFC8D4F0u; }
  static void DrawGrid(Canvas& c, QSizeF size, bool light);
  // The spiral of outer radius R: integer points relative to its centre, each once, in the
  // order made. The same list is returned while R stays the same; it is never changed.
  static std::shared_ptr<const std::vector<QPoint>> SpiralPoints(int R);
};

}  // namespace Pylonar::Designs
