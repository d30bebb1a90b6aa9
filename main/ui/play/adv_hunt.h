// The hunt window of one zone: what the heroes have met there (monsters, shiny variants,
// elites, kill stamps), its 14 monsters, where the heroes are, and the buttons that start or
// stop a hunt there through the game. One hunt window at a time; UI thread only.
#pragma once

#include <memory>

#include <QRectF>
#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvHuntWin {
 public:
  static constexpr int Width = 440;

  // Shows the window of zone 0..7 modally; returns at once for another zone or while one is open.
  static void Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int zone);
  // The window, built and not shown; none for another zone or while one is open.
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int zone);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // The 7 x 2 grid of the zone's monsters.
  static QWidget* Grid(const Play::AdvState& s, int zone);
  static void DrawCell(Designs::Canvas& c, const QRectF& bounds, int creature, bool shinyCaught);
};

}  // namespace Pylonar::UI
