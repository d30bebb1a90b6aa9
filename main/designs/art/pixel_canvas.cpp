/*
 * Cell writes are clipped here, so callers may paint past the edges; ToBitmap copies the rows into
 * a reusable QImage, which Draw hands to the Canvas for stretching.
 */
#include "main/designs/art/pixel_canvas.h"

#include <algorithm>
#include <cstring>

namespace Pylonar::Designs {

// Cells is sized from the clamped members, which works because they are declared before it.
Px::Px(int width, int height)
    : Width(std::max(1, width)), Height(std::max(1, height)), Cells(size_t(Width) * size_t(Height), 0u) {}

void Px::Set(int x, int y, uint32_t argb) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return;
  Cells[size_t(y) * size_t(Width) + size_t(x)] = argb;
}

void Px::Fill(int x, int y, int w, int h, uint32_t argb) {
  if (w <= 0 || h <= 0) return;
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  // The far edges are summed in 64 bits: x = 2 with w = INT_MAX ends at Width instead of
  // overflowing.
  const int x1 = int(std::min<int64_t>(int64_t(x) + w, Width)), y1 = int(std::min<int64_t>(int64_t(y) + h, Height));
  for (int row = y0; row < y1; ++row)
    std::fill_n(Cells.begin() + ptrdiff_t(size_t(row) * size_t(Width) + size_t(x0)), std::max(0, x1 - x0), argb);
}

void Px::ToBitmap(QImage& kept) const {
  if (kept.width() != Width || kept.height() != Height || kept.format() != QImage::Format_ARGB32)
    kept = QImage(Width, Height, QImage::Format_ARGB32);
  // Scenes write Cells directly; a row that they left short shows transparent where it ends
  // rather than reading past the cells.
  const size_t have = Cells.size();
  for (int y = 0; y < Height; ++y) {
    const size_t from = size_t(y) * size_t(Width);
    // With 5 cells on a 4 × 2 canvas, row 1 starts at cell 4 and copies one cell.
    const size_t n = from < have ? std::min(size_t(Width), have - from) : 0;
    auto* line = reinterpret_cast<uint32_t*>(kept.scanLine(y));
    if (n) std::memcpy(line, Cells.data() + from, n * sizeof(uint32_t));
    std::fill(line + n, line + Width, 0u);
  }
}

void Px::Draw(Canvas& c, const QImage& bitmap, const QRectF& target) {
  c.Image(bitmap, QRectF(0, 0, bitmap.width(), bitmap.height()), target);
}

}  // namespace Pylonar::Designs
