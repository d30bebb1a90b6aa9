// A fish kind's picture fitted into a box: its pixel picture from the fish atlas (the gold one
// for a shiny catch) or, without an atlas, the kind's vector fish at the largest width whose
// height still fits; centred, in its own colours or, with a tint, as a one-colour silhouette.
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/play/fish/fish_kinds.h"

namespace Pylonar::Play::Fish {

class FishPicture {
 public:
  // The rectangle drawn (the fish's box, without the fins that reach past it).
  static QRectF Draw(Designs::Canvas& c, const FishKind& kind, const QRectF& box, double opacity, bool flip,
                     bool shiny, std::optional<uint32_t> tint);
  // The vector fish alone.
  static QRectF DrawVector(Designs::Canvas& c, const FishKind& kind, const QRectF& box, double opacity, bool flip,
                           std::optional<uint32_t> tint);
};

}  // namespace Pylonar::Play::Fish
