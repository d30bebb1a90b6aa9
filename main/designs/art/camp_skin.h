// The camp design's look for ordinary windows: canvas panels with a stitched seam, wooden
// boards on ropes, wooden arrow signs, the host-card landscape with its reachability fire, the
// stone-ring badge and the string of bulbs over the tab strip. The drawings are plain
// functions of their sizes and flags; camp_skin_widgets.h puts them into controls.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QRectF>
#include <QSizeF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Designs {

class CampSkin {
 public:
  static constexpr uint32_t Ink = 0xFF3A2412u, InkSelected = 0xFFFFF3DCu;
  static constexpr uint32_t TagFill = 0xFFC9A46Cu, TagFillAlternate = 0xFF8FA672u;
  static constexpr uint32_t TagSeam = 0x96FFF0D7u, TentButtonSeam = 0xB4FFF0D7u;
  static constexpr uint32_t PinColour = 0xFFB8483Au;
  static uint32_t RowFill(bool light) { return light ? 0xFFF4EBDCu : 0xFF2A2620u; }
  static uint32_t RowHoverFill(bool light) { return light ? 0xFFEFE2CCu : 0xFF332E26u; }
  static uint32_t RowEdge(bool light) { return light ? 0xFFD9C7A6u : 0xFF4A4234u; }
  static uint32_t StitchDefault(bool light) { return light ? 0xFFB89A6Eu : 0xFF6E6048u; }

  // The vertical gradient from top to bottom colour.
  static Brush Gradient(uint32_t top, uint32_t bottom) { return Brush::Vertical({{0, top}, {1, bottom}}); }
  // Dashes 5 long with gaps of 3.5, whatever the thickness.
  static Pen StitchPen(uint32_t colour, double thickness);

  struct Cloth {
    double inset = 4;
    bool pins = false;
    bool stitched = true;
    std::optional<uint32_t> stitchColour;
  };
  // The painted layers over a panel of size s whose top-left corner radius is `radius`;
  // nothing unless `camp` (the camp design is the current one).
  static void PaintCloth(Canvas& c, QSizeF s, double radius, const Cloth& cloth, bool camp, bool light);
  static void PaintPlank(Canvas& c, QSizeF s, double radius, bool camp, bool light);
  // The arrow sign pointing right, in every design.
  static void PaintArrow(Canvas& c, QSizeF s, bool selected);
  static double ArrowTip(double height) { return std::min(10.0, 0.45 * height); }

  static void DrawLogFace(Canvas& c, QRectF r);
  static void DrawTentIcon(Canvas& c, QRectF r);
  static void DrawLantern(Canvas& c, QRectF r);

  // The landscape at the top of a host card: a tent (a sign for SSH hosts) and a fire that
  // burns when the host was found reachable; nothing under 10 × 10.
  static void PaintScene(Canvas& c, QSizeF s, bool ssh, std::optional<bool> reachable, bool light);
  // A ring of eight stones around a fire, sized by the rectangle's width.
  static void DrawReach(Canvas& c, QRectF r, std::optional<bool> reachable, bool light);

  struct Bulb {
    double x, y, w;  // the face's horizontal centre, top and width
    bool lit;
  };
  // The wire along the faces in their order and one bulb over each.
  static void PaintBulbs(Canvas& c, const std::vector<Bulb>& bulbs, bool light);
};

}  // namespace Pylonar::Designs
