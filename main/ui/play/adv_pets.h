// The egg of a pet that has not hatched yet: a speckled ellipse centred in a box, for the pet
// card and the pet window.
#pragma once

#include <cstdint>

#include <QPainter>
#include <QRectF>

namespace Pylonar::UI {

class AdvPetArt {
 public:
  static constexpr uint32_t Shell = 0xFFF4ECD8u, Outline = 0xFF8A6E4Bu, Spots = 0xFFC99A5Bu;

  struct Egg {
    QRectF Body;
    QPointF SpotA, SpotB;
    double RadiusA = 0, RadiusB = 0, Pen = 0;
  };
  // With e the box's smaller side: an ellipse 0.56 e wide and 0.72 e high, centred; spots of
  // 0.12 and 0.09 of the egg's width at (35 %, 40 %) and (65 %, 62 %) of the egg; outline
  // 0.05 e wide.
  static Egg EggIn(const QRectF& box);
  static void DrawEgg(QPainter& p, const QRectF& box, double opacity);
};

}  // namespace Pylonar::UI
