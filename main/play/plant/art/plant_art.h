// The plant design: a potted plant that grows with the plant game, drawn at any growth from 0
// (a seed on the soil) to 4 (a six-petal flower in the season's colours), the watering can
// that tilts over it on the connecting card, water drops as step markers, and the plant with
// its points beside the product name. No state; UI thread only. The hooks read the growth
// total through the function the program hands in.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QPointF>
#include <QSizeF>

#include "main/designs/art/style_art.h"

class QWidget;

namespace Pylonar::Designs {
class Canvas;
}  // namespace Pylonar::Designs

namespace Pylonar::Play {

class PlantArt {
 public:
  static constexpr uint32_t LeafColor = 0xFF5DAE4Bu, StemColor = 0xFF4E8F3Au, PotColor = 0xFFC8703Fu,
                            RimColor = 0xFFA65A2Eu, SoilColor = 0xFF5B3A24u, SeedColor = 0xFF8B5A2Bu,
                            WaterColor = 0xFF4FA3E0u, CanColor = 0xFF2F6FA8u, BudColor = 0xFFE57399u,
                            PetalEdge = 0xFF9AA9B4u, GlyphColor = 0xFFFFF4E6u;
  // The stem's height at each whole stage, as a share of the plant's height.
  static constexpr double StemHeights[5] = {0, 0.2, 0.34, 0.5, 0.55};

  // The plant with its top-left at the origin, `size` wide and 1.3 × size high, at a growth of
  // 0..4 (fractions give the shapes between); `sway` degrees turn what stands above the soil.
  // The flower takes the colours of `month` (1..12; 0 is the current local month).
  static void DrawPlant(Designs::Canvas& c, QPointF origin, double size, double growth, double sway, double opacity,
                        int month = 0);
  // A leaf from its base, pointing right at angle 0; nothing at a length of 0.5 or less.
  static void DrawLeaf(Designs::Canvas& c, QPointF base, double length, double angle, double opacity);
  // A water drop: full from fill 1 on, outlined with an inner dot above 0, a faint outline else.
  static void DrawDrop(Designs::Canvas& c, QPointF centre, double size, double fill, double opacity);
  static void DrawCan(Designs::Canvas& c, QPointF origin, double size, double tilt);

  // The hooks, for a growth total.
  static void DrawMini(Designs::Canvas& c, QSizeF size, int growth);
  static void DrawConnectScene(Designs::Canvas& c, double t, bool terminal, int growth);
  static void DrawStepMark(Designs::Canvas& c, QPointF centre, int index, int current, double t);
  static std::vector<QWidget*> TitleMarks(int growth);
  // The design's row of the dispatcher, reading the total from `growth` on every paint.
  static Designs::DesignHooks Neighbours(std::function<int()> growth);
};

}  // namespace Pylonar::Play
