// Five pixel-art badges (14 x 10 cells), drawn centred in a rectangle at a whole cell size.
#pragma once

class QPainter;
class QRectF;

namespace Pylonar::UI {

class BadgeSprites {
 public:
  static constexpr int Count = 5;
  // A number outside 0..4 draws nothing.
  static void Draw(QPainter& g, const QRectF& rect, int sprite);
  static int CellOf(double width, double height);
};

}  // namespace Pylonar::UI
