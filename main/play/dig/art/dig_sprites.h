// The fossil dig's pictures: a 15 × 4 sheet of 118 × 82 cells (one row per era) drawn by
// make_fossil_sheet.py, and a piece map laid out like it that says which piece of its fossil
// each pixel belongs to (1..pieces, 255 the outline shown once any piece is found). A picture
// shows the pieces of a mask in their colours and the others in a flat base colour, or the
// whole fossil in one tint without its outline; each combination is made once and drawn with
// crisp pixels into any box. UI thread for drawing; pixels may be asked on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QImage>
#include <QRectF>
#include <QSize>

#include "main/designs/art/canvas.h"
#include "main/designs/art/fossil_art.h"

namespace Pylonar::Play::Fossils {

namespace DigInk = Designs::FossilInk;

class DigSprites {
 public:
  static constexpr int CellW = 118, CellH = 82, Columns = 15, Rows = 4;
  static constexpr int SheetW = CellW * Columns, SheetH = CellH * Rows;
  static constexpr const char* SheetAsset = ":/pylonar/play/fossil_sheet.png";
  static constexpr const char* PieceAsset = ":/pylonar/play/fossil_bone_map.png";

  // The table index of a kind id: id − 1 clamped to 0..59.
  static int Index(int id);
  static QSize SizeOf(int id);
  // All pieces of the kind; 1 for an id without a kind.
  static int FullMask(int id);
  // Tests draw from sheets of their own; a null picture stands for a missing one.
  static void ReplaceSheets(const QImage& sheet, const QImage& pieces);
  // The picture's pixels (ARGB, row by row), or none without both sheets. A tint of 0 is none.
  static std::optional<std::vector<uint32_t>> Pixels(int id, int mask, uint32_t base, uint32_t tint);
  // The same as a picture, made once per combination; null without the sheets.
  static const QImage* Bitmap(int id, int mask, uint32_t base, uint32_t tint);
  // Draws the fossil centred in the box, at a whole-pixel scale when that shrinks it by at most
  // 15 %. Without a tint the mask narrows the pieces shown; a tinted fossil is always whole.
  // Returns the rectangle drawn, or the box when nothing was drawn.
  static QRectF Draw(Designs::Canvas& c, int id, const QRectF& box, std::optional<int> mask = std::nullopt,
                     double opacity = 1, std::optional<uint32_t> tint = std::nullopt,
                     std::optional<uint32_t> base = std::nullopt);
};

}  // namespace Pylonar::Play::Fossils
