// The adventure's pets in two places: the pet card of the records window (the active pet or an
// egg, with one line of status; it opens the window) and the modal pet window with all twelve
// pets in a grid of three columns — owned pets, hatching eggs, and where the other eggs come
// from. Pressing an owned pet that is not active makes it the active pet. One window at a time;
// UI thread only.
#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvPetWin {
 public:
  static constexpr int Width = 520;

  // The first egg that hatches and the one with the fewest steps left (the lower pet on ties);
  // -1 for none.
  static int FirstEgg(const Play::AdvState& s);
  static int SoonestEgg(const Play::AdvState& s);
  static QString StatusLine(const Play::AdvState& s);

  // The card; a left-button release opens the window, then calls `refresh` when there is one.
  static QWidget* Panel(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                        std::function<void()> refresh);
  static void Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // The window, built and not shown; the grid is filled again from the game after each choice.
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  static QWidget* Cell(const Play::AdvState& s, int pet, bool dark, std::shared_ptr<Play::AdvGame> game,
                       std::function<void()> changed);
};

}  // namespace Pylonar::UI
