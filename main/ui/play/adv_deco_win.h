// The decoration window: the five places of the adventure's home, each with its decorations
// to buy or to put there (a colour disc, the name, the price or the tower floor that gives it,
// in use / owned / buy), the gold and the owned count; and the summary card of what each place
// holds, which opens the window. Changes go through the game, which saves at once; the list is
// rebuilt after every click. One decoration window at a time; UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvDecoWin {
 public:
  static constexpr int Width = 520;

  static void Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // The window, built and not shown; none while one is open (it is open until destroyed).
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // The two colours of a decoration's disc; k -1 gives the colours of the place left empty.
  static std::pair<uint32_t, uint32_t> DiscColours(int k, int place);
  static QWidget* Disc(int k, int place, int size);
  static QString EmptyLabel(int place);
  // The card with each place's decoration; a left-button release opens the window, then runs
  // onClosed.
  static QWidget* Summary(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                          std::function<void()> onClosed = {});
};

}  // namespace Pylonar::UI
