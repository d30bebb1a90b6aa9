/*
 * Paints a badge from rows of characters: a letter is looked up as a colour and fills one square
 * cell, and a character without a colour leaves the background showing. The cell size comes from
 * the target rectangle first, and the centring offsets follow from it.
 */
#include "main/kit/badge_sprites.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QPainter>

namespace Pylonar::UI {
namespace {

// The first index is the sprite number, the second the row from the top. A new letter needs an
// entry in Palette, or its cells stay unpainted.
const char* const Sprites[5][10] = {
    // 0: a green shield with a check
    {"   KKKKKKKK   ", "  KGGGGGGGGK  ", "  KGGGGGGgGK  ", "  KGGGGGgGGK  ", "  KGgGGgGGGK  ",
     "  KGGgGgGGGK  ", "  KGGGgGGGGK  ", "   KGGGGGGK   ", "    KGGGGK    ", "     KKKK     "},
    // 1: a silver medal on a red ribbon
    {"  rR      Rr  ", "   rR    Rr   ", "    rR  Rr    ", "     KKKK     ", "    KMMMMK    ",
     "   KMCCCCmK   ", "   KMCMMCmK   ", "   KMCCCCmK   ", "    KmmmmK    ", "     KKKK     "},
    // 2: a brown fish
    {"              ", "     KKKK     ", "   KKTTTTKK K ", "  KTTTTTTTTKKK", " KTKTTTTtTTTTK",
     " KTTTTTTtTTTTK", "  KTTTTTTTTKKK", "   KKTTTTKK K ", "     KKKK     ", "              "},
    // 3: a blue-grey gem
    {"              ", "    KKKKKK    ", "   KMCCCCmK   ", "  KMCCCCCCmK  ", " KUUUUUUUUUUK ",
     "  KUcUUUUcUK  ", "   KUcUUcUK   ", "    KUccUK    ", "     KUUK     ", "      KK      "},
    // 4: a green leaf on a stem
    {"          KK  ", "        KKGK  ", "      KKGGGK  ", "    KKGGGgGK  ", "   KGGGGgGGK  ",
     "  KGGGGgGGK   ", "  KGGgGGGK    ", "  KGgGGKK     ", "  KbKKK       ", " Kb           "},
};

const std::map<char, QColor>& Palette() {
  static const std::map<char, QColor> p = {
      {'K', QColor(0x2B2F2A)}, {'b', QColor(0x4A5A3A)}, {'B', QColor(0x6B7F52)}, {'c', QColor(0x9AA4AE)},
      {'C', QColor(0xD0D6DC)}, {'r', QColor(0xC8433A)}, {'R', QColor(0xE0675C)}, {'g', QColor(0x3E7A4A)},
      {'G', QColor(0x6FB277)}, {'t', QColor(0x7A5A3A)}, {'T', QColor(0xA87E54)}, {'u', QColor(0x3A3E46)},
      {'U', QColor(0x5E6470)}, {'m', QColor(0xB9BCC2)}, {'M', QColor(0xE6E8EC)}};
  return p;
}

}  // namespace

int BadgeSprites::CellOf(double width, double height) {
  // A 60 by 45 area gives min(4.28, 4.5), so cells of 4. The lower bound of 1 means an area under
  // 14 by 10 still gets a picture, which then spills over its edges.
  return std::max(1, int(std::floor(std::min(width / 14.0, height / 10.0))));
}

void BadgeSprites::Draw(QPainter& g, const QRectF& rect, int sprite) {
  if (sprite < 0 || sprite >= Count) return;
  int cell = CellOf(rect.width(), rect.height());
  // At 60 by 45 with cells of 4 the picture is 56 by 40, so both offsets are 2. Whole offsets keep
  // cells on pixel edges when the rectangle starts on one.
  double ox = std::floor((rect.width() - 14.0 * cell) / 2), oy = std::floor((rect.height() - 10.0 * cell) / 2);
  const auto& pal = Palette();
  for (int i = 0; i < 10; ++i) {
    const char* row = Sprites[sprite][i];
    for (int j = 0; j < 14 && row[j]; ++j) {
      auto it = pal.find(row[j]);
      if (it == pal.end()) continue;
      g.fillRect(QRectF(rect.left() + ox + j * cell, rect.top() + oy + i * cell, cell, cell), it->second);
    }
  }
}

}  // namespace Pylonar::UI
