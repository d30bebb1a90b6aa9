// The fossil design's pictures over the dig's fossils: a ammonite of dots on the faint grid as
// the window backdrop, a lit museum case in the preview tile, a fossil being brushed out of the
// soil on the connecting card, step markers that show dug, half-buried and dotted fossils, and
// a small fossil in the title row.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "main/designs/art/canvas.h"

class QWidget;

namespace Pylonar::Play::Fossils::FossilDesignArt {

// The kinds the design shows: the case's three, the one uncovered on the card, the marker's.
inline constexpr int CaseKinds[3] = {1, 9, 23}, SceneKind = 23, MarkKind = 9;
inline constexpr uint32_t SceneTint = 0xFF7A5F45u, Buried = 0xFF6B4F36u;

// A display case filling the rectangle with one fossil per kind.
void DrawCase(Designs::Canvas& c, const QRectF& r, const std::vector<int>& kinds, double opacity);
void DrawBackdrop(Designs::Canvas& c, QSizeF size, bool light);
void DrawMini(Designs::Canvas& c, QSizeF size);
// The scene in the connecting card's 220-unit space, t seconds after it began.
void DrawConnectScene(Designs::Canvas& c, double t, bool terminal);
// The part mask shown in colour and the opacity of the next part fading in (0 when none).
std::pair<int, double> SceneStage(double t);
void DrawStepMark(Designs::Canvas& c, QPointF centre, int step, int current, double t);
// The marker fossil's dotted outline, made once the fossil pictures are there; null before.
const QImage* OutlineBitmap();
std::vector<QWidget*> TitleMarks();

}  // namespace Pylonar::Play::Fossils::FossilDesignArt
