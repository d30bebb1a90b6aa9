// Small space pictures of the default looks: a ringed planet, a rocket, and the default
// connecting-step markers that run from the Earth through the Moon to ringed planets while a
// rocket circles the step in progress.
#pragma once

#include <cstdint>
#include <optional>

#include <QPainterPath>
#include <QPointF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class SpaceArt {
 public:
  static constexpr uint32_t ReachedRing = 0xFFF6C25Bu;
  // Half an ellipse from its left to its right end, over the top when clockwise.
  static QPainterPath HalfRing(QPointF centre, double rx, double ry, bool clockwise);
  static void DrawPlanet(Canvas& c, QPointF centre, double size, uint32_t ring, std::optional<uint32_t> body,
                         double opacity);
  // A rocket of `size` units, nose first along `angle` degrees (0 points up, clockwise on
  // screen), with a flame of 0..1 under its nozzle.
  static void DrawRocket(Canvas& c, QPointF centre, double size, double angle, double flame, double opacity);
  static void DrawStepMark(Canvas& c, QPointF centre, int index, int current, uint32_t pending, double seconds);
  // The rocket's outlines in its 24 × 24 design space.
  static const QPainterPath& RocketBody();
  static const QPainterPath& RocketFins();
};

}  // namespace Pylonar::Designs
