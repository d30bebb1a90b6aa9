// The adventure's pictures in the main window: the picture of an adventure event card (the
// ready or beaten boss, the legendary item, the hatched pet, else the hero) and the adventure
// design's connecting scene (the hero's fight loop on the card's 220 x 199 area).
#pragma once

#include <QPainter>
#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_state.h"
#include "main/play/play_games.h"

namespace Pylonar::UI::AdvCardArt {

void DrawToast(Designs::Canvas& c, const Play::AdvState& s, const Play::AdventureToast& toast, const QRectF& box);

}  // namespace Pylonar::UI::AdvCardArt
