// The blueprint design's pictures, a technical drawing: a fine grid with a title block in the
// corner, target marks, dimension lines, and a monitor or terminal sketch that a pen plots
// from left to right while a session connects.
#pragma once

#include <cstdint>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QString>

#include "main/designs/art/canvas.h"

class QWidget;

namespace Pylonar::Designs {

class BlueprintArt {
 public:
  static constexpr uint32_t InkDark = 0xFFBFDFFFu, InkLight = 0xFF1D4E89u, PenColour = 0xFFFFB347u;
  static constexpr const char* FontFamily = "DejaVu Sans Mono";

  static uint32_t Ink(bool light) { return light ? InkLight : InkDark; }

  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size, bool light);
  // In the 220-unit space; t in seconds since the scene started.
  static void DrawConnectScene(Canvas& c, double t, bool terminal);
  static void DrawStepMark(Canvas& c, QPointF centre, int step, int current, uint32_t pending, double t);

  // Strips one unit wide every `step` units across and down; every fifth is stronger.
  static void DrawGrid(Canvas& c, QSizeF size, bool light, double step, double opacity);
  // A ring with a dot and four ticks, or (dashed) a dashed ring alone.
  static void DrawTarget(Canvas& c, QPointF centre, double r, uint32_t colour, double opacity, bool dashed);
  // A line with a tick and arrow wings at each end; from lies left of or above to.
  static void DimensionLine(Canvas& c, QPointF from, QPointF to, uint32_t colour, double width, double opacity);
  // The sketches at (x, y) with their scale in per cent.
  static void DrawMonitor(Canvas& c, double x, double y, double percent, uint32_t colour, double opacity);
  static void DrawTerminal(Canvas& c, double x, double y, double percent, uint32_t colour, double opacity);
  // How much of the sketch is plotted at t: across in 2.2 s, whole for the rest of a 3 s cycle.
  static double Plotted(double t);
  // The two labels of the backdrop's title block.
  static QString TitleLabel(int index);
  // The title block 16 from the right and 14 from the bottom, as wide as its labels need.
  static void DrawTitleBlock(Canvas& c, QSizeF size, bool light, const QString& first, const QString& second);
  // The marks after the product name (in the current look's mode): a revision stamp and a
  // monitor sketch; also the marks of a design without marks of its own.
  static std::vector<QWidget*> TitleMarks();
  static constexpr const char* StampText = "REV 1";
};

}  // namespace Pylonar::Designs
