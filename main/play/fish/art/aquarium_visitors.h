// The aquarium's visitors drawn: their pixel pictures (made by the program from small character
// grids, cached for the life of the process, with one-colour copies for the water tint) and the
// painter of the current visit of a scheduler. Every picture faces left. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QImage>
#include <QSizeF>

#include "main/designs/art/canvas.h"
#include "main/play/fish/aquarium_events.h"

namespace Pylonar::Play::Fish {

class TankBitmaps {
 public:
  // The named picture, or none (logged once) for a name the aquarium has no picture for.
  static const QImage* Load(const std::string& name);
  // The picture with every pixel in the colour (its alpha kept), or none.
  static const QImage* Tinted(const std::string& name, uint32_t colour);
};

class TankVisitors {
 public:
  // The current visit of the scheduler, if any, over the background and behind the fish.
  static void Draw(Designs::Canvas& c, QSizeF size, const TankEvents& events, double now, bool sea, bool night,
                   double cell);
  static void Sprite(Designs::Canvas& c, QSizeF size, const std::string& name, double left, double y, double width,
                     bool mirrored, uint32_t top, uint32_t bottom, double tint, double opacity, bool night, double cell,
                     bool anchoredTop);
  static void Shadow(Designs::Canvas& c, double cx, double cy, double hw, double hh, double cell, double opacity);
};

}  // namespace Pylonar::Play::Fish
