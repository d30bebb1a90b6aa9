// The blessing window: the main blessing or, in a second window of the same kind, the second
// one, chosen from a list of rows (icon, name, what it gives, why it cannot be chosen); and the
// blessing tile that shows a choice and opens the window. Choices go through the game, which
// saves at once; the list is rebuilt after each. One blessing window at a time; UI thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvBlessWin {
 public:
  static constexpr int Width = 480;
  static constexpr std::array<int, 10> Order{9, 8, 0, 1, 2, 3, 4, 5, 6, 7};

  // Shows the window modally and returns when it closes; returns at once while one is open.
  static void Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game, bool second);
  // The window, built and not shown; none while one is open (it is open until destroyed).
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game, bool second);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // The blessing's icon (a zone boss, or one of two fixed sprites), centred at the largest whole
  // scale that fits, dim when not bright.
  static QWidget* Icon(int blessing, bool bright, int size);
  // The tile of the main or second blessing of a state; a left-button release opens the window,
  // then runs afterClose.
  static QWidget* Tile(const Play::AdvState& s, bool second, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                       std::function<void()> afterClose = {});
  // The reason shown on a row that may not be second: the last point of the second guide.
  static QString SecondRule();
};

}  // namespace Pylonar::UI
