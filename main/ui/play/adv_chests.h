// The chest window: the opening animation on top, the waiting chests by kind with an open
// button each, an open-ten button when more than nine wait, the results of the last opening,
// the drops left before a legendary, and on request the chance of each rarity per kind.
// Openings go through the game, which saves at once. One window at a time; UI thread only.
#pragma once

#include <memory>

#include <QString>
#include <QWidget>

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvChestWin {
 public:
  static constexpr int Width = 460;
  static constexpr int TickMs = 33;
  static constexpr int OpeningMs = 1700;
  // More waiting chests than this offer the open-ten button.
  static constexpr int OpenTenAbove = 9;

  // Shows the window modally; returns at once while one is shown.
  static void Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // The window, built and not shown; none while one is open (it is open until destroyed).
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  static QString KindName(int kind);
  // One kind's chances, e.g. "희귀 67.47% · 영웅 24.10% · 전설급 8.43%".
  static QString OddsText(int kind);
  static QWidget* OddsTable();
};

}  // namespace Pylonar::UI
