// The bug hunt's display cases: a wooden case with a glass front holding the twelve kinds of
// one habitat group on a 4 × 3 grid of pins. Caught kinds show as specimens, the rest as faint
// silhouettes; a large case gives each pin a label plate whose look follows the kind's rarity.
// CaseGeo is the grid in case units (any drawn width scales it); BugCase draws a whole case.
// UI thread only; nothing is kept between draws.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QPointF>
#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/play/bugs/bug_labels.h"
#include "main/play/bugs/bug_log.h"

namespace Pylonar::Play::Bugs {

class CaseGeo {
 public:
  CaseGeo(int columns, int rows, bool large) : Columns(columns), Rows(rows), Large(large) {}
  int Columns, Rows;
  bool Large;

  double CellWidth() const { return Large ? 62 : 50; }
  double CellHeight() const { return Large ? 72 : 52; }
  double Pad() const { return Large ? 8 : 6; }
  double Width() const { return 2 * Pad() + 4 + Columns * CellWidth(); }
  double Height() const { return 2 * Pad() + 6 + Rows * CellHeight(); }
  double Aspect() const { return Width() / Height(); }
  // A pin's cell, relative to the case's top-left corner, for a case drawn `drawnWidth` wide.
  QRectF CellRect(int index, double drawnWidth) const;
  // The first pin whose cell holds the point (edges included), or −1.
  int HitTest(QPointF p, double drawnWidth) const;
};

class BugCase {
 public:
  // The painter's own colours.
  struct Palette {
    static constexpr uint32_t Seam = 0xFF4A2E18u, Shade = 0xFF5A3820u, Grain = 0xFF8A5A36u,
                              PlateFill = 0xFFF8F0DAu, PlateBand = 0xFF6A8FB0u, PlateRim = 0xFFB8902Eu,
                              PlateInnerRim = 0xFFDAB85Au;
    // The two tints of a kind not caught yet: its offset shade and its faint fill.
    static constexpr uint32_t SilhouetteShade = 0xFF3A2A1Cu, SilhouetteFill = 0xFF5A4A3Au;
  };

  // One case with its top-left corner at `origin`, `width` wide (its height follows the
  // case's aspect). `kinds` are the kind numbers on the pins in order; `labels`, when given,
  // the plates of those pins; `lit` adds the lamp's warm light; `shine` is the progress 0..1
  // of the sweep over the rarest specimens (outside that, none); `seed` fixes the wood grain.
  static void Draw(Designs::Canvas& c, const CaseGeo& geo, const std::vector<int>& kinds, const BugLog& log,
                   QPointF origin, double width, const std::vector<CaseLabel>* labels, bool lit, double shine,
                   int seed);
  // A linear gradient between two points of the canvas.
  static Designs::Brush Gradient(QPointF from, QPointF to, std::vector<std::pair<double, uint32_t>> stops);
  // A circle fading from the colour at the centre to nothing at the rim.
  static void Glow(Designs::Canvas& c, QPointF centre, double radius, uint32_t colour);
  static void DrawUncaught(Designs::Canvas& c, int kind, const QRectF& box, double unit);
  static void DrawShine(Designs::Canvas& c, int kind, const QRectF& box, double progress);
  static void DrawPlate(Designs::Canvas& c, const QRectF& plate, const CaseLabel& label, int tier, bool uncaught,
                        double unit);
  // One line centred in the box's width with its top at y, cut with an ellipsis.
  static void DrawCentredText(Designs::Canvas& c, const std::string& text, double size, uint32_t colour, int weight,
                              const QRectF& box, double y, double unit);
  static void DrawCorners(Designs::Canvas& c, const QRectF& outer, double size, double unit);
  // The name's size in case units by its length in characters.
  static double NameSize(const std::string& name);
};

}  // namespace Pylonar::Play::Bugs
