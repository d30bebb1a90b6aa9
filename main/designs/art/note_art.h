// The note design's pictures, a school notebook: ruled paper with a margin line, a doodled
// star, hand-drawn check boxes that tick themselves, a pencil, and a paper glider that flies
// across the page while a session connects.
#pragma once

#include <vector>

#include <cstdint>

#include <QPointF>
#include <QSizeF>

#include "main/designs/art/canvas.h"

class QWidget;

namespace Pylonar::Designs {

class NoteArt {
 public:
  static constexpr uint32_t InkLight = 0xFF2A4A8Cu, InkDark = 0xFFD3DCEEu, CurrentInk = 0xFFFFC845u;
  static constexpr uint32_t NoteColour = 0xFFFFE479u;
  static constexpr uint32_t RuleLight = 0xFF3F74C8u, RuleDark = 0xFF9BB6E6u;
  static constexpr uint32_t MarginLight = 0xFFDE4257u, MarginDark = 0xFFE8707Fu;
  // Wood, lead, body, highlight, ferrule, eraser.
  static constexpr uint32_t Pencil[6] = {0xFFE9C9A0u, 0xFF3B3B3Bu, 0xFFF2B134u,
                                         0xFFFFD86Bu, 0xFFB9BEC6u, 0xFFF08C9Cu};
  static constexpr uint32_t StepBox = 0xFF9AA6BCu, TextLine = 0xFF8A7A48u;

  static void DrawBackdrop(Canvas& c, QSizeF size, bool light);
  static void DrawMini(Canvas& c, QSizeF size, bool light);
  // In the 220-unit space; t in seconds since the scene started.
  static void DrawConnectScene(Canvas& c, double t, bool terminal);
  static void DrawStepMark(Canvas& c, QPointF centre, int step, int current, uint32_t pending, double t);

  // Ruled lines every `spacing` units down from y = spacing, and the margin line at x = 30.
  static void DrawRules(Canvas& c, QSizeF size, bool light, double spacing, double opacity);
  // A hand-drawn tick in a 24-unit box scaled to `size`, drawn in up to progress 0..1.
  static void DrawCheck(Canvas& c, QPointF centre, double size, uint32_t colour, double progress, double opacity);
  // The point at fraction t of a → b, pushed sideways by up to bend / 20 of its length.
  static QPointF BowPoint(QPointF a, QPointF b, double t, double bend);
  // Points right at 0 degrees.
  static void DrawPencil(Canvas& c, QPointF tip, double length, double degrees, double opacity);
  static void DrawGlider(Canvas& c, QPointF nose, double size, double degrees, uint32_t outline, double opacity);
  static void DrawDevice(Canvas& c, QPointF centre, double size, uint32_t colour, bool terminal);
  // How far the current step's check is drawn at t: in over 0.9 s, whole until 1.2 s, again.
  static double CheckProgress(double t);
  // The title marks: a pencil and a sticky note with a ticked list.
  static std::vector<QWidget*> TitleMarks();
};

}  // namespace Pylonar::Designs
