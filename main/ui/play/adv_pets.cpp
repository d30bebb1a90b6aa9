/*
 * Draws a pet's egg into any box: EggIn works out the shape and DrawEgg paints it. All measures,
 * the pen included, follow from the box's shorter side, so the egg keeps its proportions.
 */
#include "main/ui/play/adv_pets.h"

#include <algorithm>

#include <QColor>
#include <QPen>

namespace Pylonar::UI {

AdvPetArt::Egg AdvPetArt::EggIn(const QRectF& box) {
  // A box of 100 by 50 at the origin gives e = 50 and a body of 28 by 36 placed at (36, 7).
  const double e = std::min(box.width(), box.height());
  const double w = 0.56 * e, h = 0.72 * e;
  Egg egg;
  egg.Body = QRectF(box.center().x() - w / 2, box.center().y() - h / 2, w, h);
  egg.SpotA = QPointF(egg.Body.x() + 0.35 * w, egg.Body.y() + 0.40 * h);
  egg.SpotB = QPointF(egg.Body.x() + 0.65 * w, egg.Body.y() + 0.62 * h);
  egg.RadiusA = 0.12 * w;
  egg.RadiusB = 0.09 * w;
  egg.Pen = 0.05 * e;
  return egg;
}

void AdvPetArt::DrawEgg(QPainter& p, const QRectF& box, double opacity) {
  // Written as a negation so that a NaN opacity is turned away too.
  if (box.isEmpty() || !(opacity > 0)) return;
  const Egg egg = EggIn(box);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(std::min(opacity, 1.0));
  QPen pen{QColor::fromRgba(Outline), egg.Pen};
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(QColor::fromRgba(Shell));
  p.drawEllipse(egg.Body);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(Spots));
  p.drawEllipse(egg.SpotA, egg.RadiusA, egg.RadiusA);
  p.drawEllipse(egg.SpotB, egg.RadiusB, egg.RadiusB);
  p.restore();
}

}  // namespace Pylonar::UI
