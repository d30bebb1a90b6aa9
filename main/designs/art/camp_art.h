// The camp design's painter: ridges, pines, a tent and a campfire, by day in the light mode and
// by night otherwise. Neighbours: the window backdrop (a band at the top), the small backdrop of
// previews, the connecting scene (220 × 199 scene units, the caller scales it to its width)
// and the connecting-step markers. The fire and the tent are also drawn by the camp panels.
// Keeps no state: animation comes from the times passed in.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <QPointF>
#include <QSizeF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class CampArt {
 public:
  // The palette.
  static constexpr uint32_t FlameOuter = 0xFFFF8A2Au, FlameInner = 0xFFFFE08Au, GlowColour = 0xFFFFB45Au,
                            BoardColour = 0xFF8B5A2Bu, LogColour = 0xFF6B3F1Fu, WoodColour = 0xFF5A3A22u,
                            TentLeft = 0xFFE0673Au, TentRight = 0xFFB84A28u, AshColour = 0xFF6E6A66u;
  static constexpr uint32_t UnlitLog = 0xFF4A3B30u, LogEnd = 0xFFD9B48Au, DeadEmber2 = 0xFF5A524Cu,
                            DeadEmber3 = 0xFF7A6E64u, Smoke = 0xFFB8B4B0u, BurningEmber = 0xFFFF5A1Fu,
                            Lamp = 0xFFFFD27Au;
  static constexpr uint32_t TentNightLeft = 0xFF6A3A4Au, TentNightRight = 0xFF4A2838u, DoorUnlit = 0xFF2A1A20u,
                            DoorLit = 0xFFFFC46Au, GuyDay = 0xFF8A6A4Au, GuyNight = 0xFFB0A090u;
  static constexpr uint32_t SceneSkyTop = 0xFF0B1230u, SceneSkyBottom = 0xFF2B3566u, SceneMoon = 0xFFF3EBC8u,
                            SceneMoonShadow = 0xFF10183Au, Ground = 0xFF1A2418u, SceneGlow = 0xFFFF9A40u,
                            DoorLight = 0xFFFFD08Au, Lantern = 0xFFFFCF6Au;
  static constexpr uint32_t SignInk = 0xFF3A2210u, SignShadow = 0xFF6A4220u, BoardEdge = 0xFF7A4E26u,
                            BoardTop = 0xFFE0B070u, BoardBottom = 0xFFC08A4Eu;
  static uint32_t PineColour(bool light) { return light ? 0xFF2F6B3Fu : 0xFF16302Au; }
  static uint32_t FarRidgeColour(bool light) { return light ? 0xFF9DB9CCu : 0xFF26345Au; }
  static uint32_t NearRidgeColour(bool light) { return light ? 0xFF6A9474u : 0xFF1B2944u; }
  static uint32_t BaseColour(bool light) { return light ? 0xFFF3F1EBu : 0xFF12161Fu; }

  // Neighbours.
  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size, bool light);
  // t: seconds since the scene began; clock: seconds since the connection completed, or −1.
  static void DrawConnectScene(Canvas& c, double t, bool terminal, double clock);
  static void DrawStepMark(Canvas& c, QPointF centre, int step, int current, double t);

  // Pieces. intensity 0 is a dead fire, 1 a full one; alpha is the whole fire's opacity.
  static void DrawFire(Canvas& c, QPointF centre, double size, double intensity, double t, double alpha, bool glow);
  static void DrawTent(Canvas& c, QPointF base, double width, bool lit, double alpha, bool night, bool glow);
  static void DrawPine(Canvas& c, QPointF base, double height, uint32_t colour);
  // A polygon through the fractions (x of w, y of h) of the points (the first point's x is 0),
  // closed along `bottom`.
  static void DrawRidge(Canvas& c, double w, double h, double bottom, const std::vector<QPointF>& points,
                        uint32_t colour);
  // A radial glow whose alpha falls from `alpha` through `alpha × mid` to nothing.
  static void Glow(Canvas& c, QPointF centre, double radius, uint32_t colour, double alpha, double mid);
};

}  // namespace Pylonar::Designs
