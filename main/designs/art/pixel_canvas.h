// The pixel scenes' canvas: a width, a height and one ARGB colour per cell, row after row
// (cell (x, y) at y × Width + x), 0 (transparent) at first. A scene paints whole cells, turns
// the canvas into a picture once and draws that picture enlarged with hard pixel edges. The
// scenes' helpers read and write the cells directly. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QRectF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class Px {
 public:
  // Sizes below 1 are taken as 1.
  Px(int width, int height);

  const int Width;
  const int Height;
  std::vector<uint32_t> Cells;

  // Writes one cell; outside the canvas nothing happens.
  void Set(int x, int y, uint32_t argb);
  // Writes the cells of a rectangle clipped to the canvas; an empty rectangle writes nothing.
  void Fill(int x, int y, int w, int h, uint32_t argb);
  // Copies the cells into `kept` when it is a picture of the canvas's size, else makes a new
  // one there (ARGB, so a cell's own alpha is kept as it is). Cells missing from a shortened
  // vector come out transparent.
  void ToBitmap(QImage& kept) const;
  // The whole picture stretched into the target without smoothing.
  static void Draw(Canvas& c, const QImage& bitmap, const QRectF& target);
};

}  // namespace Pylonar::Designs
