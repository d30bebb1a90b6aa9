// The Dan design's pictures, a look of painted eaves: a band of coloured stripes studded with
// eight-petalled rosettes, a pavilion whose lattice door slides open, and tasselled step marks.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include <QPointF>
#include <QSizeF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class DanArt {
 public:
  // P0 to P8: petals and lintel, monitor, centre dot, outer disc, middle disc, the last stripe,
  // strokes and lattice, door panels, back wall.
  static constexpr std::array<uint32_t, 9> P = {0xFFD6453Au, 0xFF2F8F6Eu, 0xFFF2C14Eu, 0xFF2A5AA8u, 0xFFF4EEDCu,
                                                0xFF1F6E5Au, 0xFF5A2E1Eu, 0xFFF3E6C8u, 0xFF3A2A22u};
  // The band's stripes from the top: height fraction and colour; the fractions add up to 1.
  static constexpr std::array<std::pair<double, uint32_t>, 7> Band = {
      {{0.14, P[0]}, {0.06, P[4]}, {0.22, P[1]}, {0.05, P[4]}, {0.2, P[3]}, {0.08, P[2]}, {0.25, P[5]}}};

  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size);
  // In the 220-unit space; t in seconds since the scene started.
  static void DrawConnectScene(Canvas& c, double t, bool terminal);
  static void DrawStepMark(Canvas& c, QPointF centre, int step, int current, double t);
  // One rosette; bloom 0..1 opens the petals first, then the centre.
  static void DrawFlower(Canvas& c, QPointF centre, double size, double opacity, double bloom);
  // The striped band with rosettes, uncovered from the left by reveal 0..1.
  static void DrawBand(Canvas& c, QPointF origin, double width, double height, double reveal, double opacity);
  // The pavilion whose right door slides open by `open` 0..1.
  static void DrawPavilion(Canvas& c, QPointF origin, double width, double open, bool terminal);
  // How far the scene's door is open at t (a 3.6 s cycle).
  static double DoorAt(double t);
};

}  // namespace Pylonar::Designs
