/*
 * Passes Draw straight to FishSprites, while DrawVector computes a fitted, centred rectangle
 * itself and hands it to FishDraw.
 */
#include "main/play/fish/art/fish_picture.h"

#include <algorithm>

#include "main/play/fish/art/fish_draw.h"
#include "main/play/fish/art/fish_sprites.h"

namespace Pylonar::Play::Fish {

QRectF FishPicture::Draw(Designs::Canvas& c, const FishKind& kind, const QRectF& box, double opacity, bool flip,
                         bool shiny, std::optional<uint32_t> tint) {
  return FishSprites::Draw(c, kind, box, opacity, flip, shiny, tint);
}

QRectF FishPicture::DrawVector(Designs::Canvas& c, const FishKind& kind, const QRectF& box, double opacity, bool flip,
                               std::optional<uint32_t> tint) {
  const double aspect = FishDraw::Aspect(kind.Shape);
  // Aspect is height over width: in a 200 × 60 box an aspect of 0.5 gives w = min(200, 120) = 120
  // and h = 60. A box without area ends at w = 0, so nothing is drawn and an empty rectangle comes
  // back.
  const double w = std::max(0.0, std::min(box.width(), box.height() / aspect));
  const double h = w * aspect;
  const QRectF drawn(box.center().x() - w / 2, box.center().y() - h / 2, w, h);
  if (w <= 0) return drawn;
  FishDraw::Draw(c, kind.Shape, drawn.topLeft(), w, tint ? *tint : kind.BodyColor, tint ? *tint : kind.BellyColor,
                 opacity, tint.has_value(), flip);
  return drawn;
}

}  // namespace Pylonar::Play::Fish
