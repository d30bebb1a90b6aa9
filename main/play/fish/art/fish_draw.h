// The vector fish: a kind's picture built from ellipses, filled paths and a few stroked lines
// in two colours, for each of the eleven body forms. The fish lies in a local box of width W
// and height Aspect(shape) × W with its head at the left (at the right when flipped); fins and
// tails reach a little beyond the box. Mono paints everything in the body colour and leaves
// out the eyes and fine lines: the silhouette of a kind not caught yet. UI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include <QPainterPath>
#include <QPointF>

#include "main/designs/art/canvas.h"
#include "main/play/fish/fish_kinds.h"

namespace Pylonar::Play::Fish {

class FishDraw {
 public:
  static constexpr uint32_t Pupil = 0xFF1A1E24u;

  // Height over width of the shape's box.
  static double Aspect(FishShape shape);
  // A closed figure made by `build`, closed also when `build` throws.
  static QPainterPath Path(const std::function<void(QPainterPath&)>& build);
  // The fish with its box's top-left corner at origin.
  static void Draw(Designs::Canvas& c, FishShape shape, QPointF origin, double width, uint32_t body, uint32_t belly,
                   double opacity, bool mono, bool flip);
};

}  // namespace Pylonar::Play::Fish
