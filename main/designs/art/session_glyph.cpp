/*
 * Draws one of two signs in a single colour, at the places and sizes set in the struct's fields.
 */
#include "main/designs/art/session_glyph.h"

#include "main/designs/art/canvas.h"
#include "main/designs/art/style_lines.h"

namespace Pylonar::Designs {

void SessionGlyph::Draw(Canvas& c, bool terminal, uint32_t colour) const {
  if (terminal) {
    const auto [chevron, underscore] = StyleLines::PromptGlyph(promptCentre, promptSize);
    StyleLines::StrokeLine(c, chevron, colour, promptWidth, 1);
    StyleLines::StrokeLine(c, underscore, colour, promptWidth, 1);
    // The screen and stand fields can keep their zero defaults for a terminal, as nothing below
    // runs.
    return;
  }
  const Pen outline = Pen::Of(colour, screenWidth);
  c.Rect(screen, corner, nullptr, &outline);
  c.Line(standFrom, standTo, Pen::Of(colour, screenWidth, Pen::Cap::Round));
}

}  // namespace Pylonar::Designs
