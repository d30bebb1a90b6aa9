// The bug hunt design's pictures: a glass display case of pinned specimens in the preview
// tile, pinned, fluttering and not-yet-caught insects as step markers, and one small
// specimen in the title row. The window backdrop is the shared faint grid and the connecting
// scene the game's meadow (BugConnectScene).
#pragma once

#include <cstdint>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "main/designs/art/canvas.h"

class QWidget;

namespace Pylonar::Play::Bugs::BugDesignArt {

inline constexpr uint32_t Silhouette = 0xFF5A4A3Au, PendingPin = 0xFF8FA3B5u;
// The kinds the design shows: the case's three, the chased one and the pinned one.
inline constexpr int CaseKinds[3] = {7, 34, 37}, ChasedKind = 7, PinnedKind = 26, RareKind = 34;

// A display case over the rectangle with the kinds pinned side by side.
void DrawJar(Designs::Canvas& c, const QRectF& r, const std::vector<int>& kinds, double alpha);
void DrawMini(Designs::Canvas& c, QSizeF size);
// One insect whose wings beat four times a second (its sprite squeezed across).
void DrawFlap(Designs::Canvas& c, int kind, QPointF centre, double size, double t, double degrees, double alpha);
double FlapScale(double t);
void DrawStepMark(Designs::Canvas& c, QPointF centre, int step, int current, double t);
std::vector<QWidget*> TitleMarks();

}  // namespace Pylonar::Play::Bugs::BugDesignArt
