/*
 * Makes fixed-size square widgets that paint one sprite through the canvas adapter, fitted to
 * their current bounds.
 */
#include "main/ui/play/adv_icon.h"

#include <cmath>

#include <QPainter>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/art/adv_sprites.h"

namespace Pylonar::UI {

AdvIcon* AdvIcon::Make(const Play::Spr& sprite, double size, double alpha) {
  auto* icon = new AdvIcon(sprite, alpha);
  // Rounds to the nearest whole side, so 17.5 gives 18 where a plain cast would give 17.
  const int side = static_cast<int>(std::lround(size));
  icon->setFixedSize(side, side);
  icon->setObjectName("advIcon");
  return icon;
}

void AdvIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  Play::AdvSprites::DrawFit(c, sprite_, QRectF(rect()), std::nullopt, alpha_);
}

}  // namespace Pylonar::UI
