// The talent window: one row per gear slot with its talent kind, its level as pips and the
// buttons that raise or lower it, a picker for the kind, the switch of automatic placing and the
// buttons that clear every talent or place them as the class suggests; and the summary card
// that opens the window. Every change goes through the game, after which the window rebuilds.
// One talent window at a time; UI thread only.
#pragma once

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

class AdvInsWin {
 public:
  static constexpr int Width = 520;
  static constexpr int PickerWidth = 420;
  static constexpr int Kinds = 6;

  static void Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // The window, built and not shown; none while one is open (it is open until destroyed).
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // The kind picker of a slot over the game's current state, built and not shown.
  static Modal* MakePicker(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int slot, bool light);
  // The card that sums up the levelled slots; a left-button release opens the window, then runs
  // afterOpen.
  static QWidget* Card(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                       std::function<void()> afterOpen = {});
  // "●●○" for level 2.
  static QString Pips(int level);
  // What the picker offers for a kind in a slot: the level it would take and whether it can.
  struct Offer {
    int Level = 1;
    bool Taken = false, Current = false, Affordable = false;
    bool operator==(const Offer&) const = default;
  };
  static Offer OfferOf(const Play::AdvState& s, int slot, int kind);
};

}  // namespace Pylonar::UI
