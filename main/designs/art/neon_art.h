// The neon design's pictures: a night skyline generated from a seed, with lit windows and
// glowing tubes, a perspective grid floor, and a neon sign whose frame draws itself in, that
// flickers on and spells its word one letter at a time.
#pragma once

#include <cstdint>

#include <QPointF>
#include <QSizeF>
#include <QString>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class NeonArt {
 public:
  static constexpr uint32_t Primary = 0xFFFF3FD2u, Secondary = 0xFF2EE6FFu;
  static constexpr uint32_t PrimaryLight = 0xFFC4127Eu, SecondaryLight = 0xFF0A86A8u;
  static constexpr uint32_t Unlit = 0xFF4A3356u;
  // The word the connecting sign spells.
  static constexpr const char* SignWord = "CONNECT";
  static constexpr const char* FontFamily = "DejaVu Sans";

  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size, bool light);
  // In the 220-unit space; t in seconds since the scene started.
  static void DrawConnectScene(Canvas& c, double t, bool terminal);
  static void DrawStepMark(Canvas& c, QPointF centre, int step, int current, uint32_t pending, double t);
  // The skyline standing on y = base from x0 to x0 + width; one seed gives one skyline.
  static void DrawSkyline(Canvas& c, double x0, double base, double width, double scale, bool light, bool fade,
                          double lit, int seed, bool dimLeft);
  // The sign of size s at c: its frame drawn in to `progress`, the emblem (or the prompt) once
  // the frame is whole; alt takes the light-mode colours.
  static void DrawSign(Canvas& c, QPointF centre, double size, bool alt, double opacity, double progress,
                       bool terminal);
  // Whether the sign is on at t: off at 0.45 and below, then on but for two short dips.
  static bool SignOn(double t);
  // How many letters are lit at t: six a second in a 2.5 s cycle.
  static int LitLetters(double t);
};

}  // namespace Pylonar::Designs
