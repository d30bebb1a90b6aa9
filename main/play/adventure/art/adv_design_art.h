// The adventure design's pictures: square stars over the window at night, a zone with the
// first hero and a creature in the preview tile, the hero opening a chest on the connecting
// scene, a hopping coin as step marker and the hero class's emblem in the title row. Every
// sprite is drawn at a whole-number scale; the state passed in gives the hero's class, look
// and zone.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QPointF>
#include <QSizeF>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_state.h"

class QWidget;

namespace Pylonar::Play::AdvDesignArt {

inline constexpr uint32_t StarA = 0xFFFFF4C8u, StarB = 0xFF9AD8FFu, Glyph = 0xFFF4F1E8u, Outline = 0xFFB8C0E0u;
// The creatures of the preview tile and of the chest's burst.
inline constexpr int MiniFigure = 0, ChestFigure = 14;

void DrawBackdrop(Designs::Canvas& c, QSizeF size, bool light);
void DrawMini(Designs::Canvas& c, QSizeF size, bool light);
// In the 220-unit space; t in seconds since the scene started.
void DrawConnectScene(Designs::Canvas& c, const AdvState& s, double t, bool terminal);
void DrawStepMark(Designs::Canvas& c, QPointF centre, int step, int current, double t);
// The preview tile's pixel scale: one pixel per 46 units of width, at least 1.
int MiniScale(double width);
// One emblem of the hero class of the state read now.
std::vector<QWidget*> TitleMarks(const AdvState& s);

}  // namespace Pylonar::Play::AdvDesignArt
