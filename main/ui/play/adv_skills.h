// The hero's skills: the card that lists the three skills with their tiers (filled and empty
// circles, or the level the first tier opens at), and the modal window with each skill's three
// tiers and what they do. One window at a time. UI thread only.
#pragma once

#include <memory>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvSkillWin {
 public:
  static constexpr int Width = 520;

  // The summary card of a state; a left-button release on it opens the window.
  static QWidget* Summary(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // Shows the window over the game's current state and returns when it closes; returns at once
  // while one is open.
  static void Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // The window for a state, built and not shown.
  static Modal* Make(QWidget* owner, const Play::AdvState& s);
  // "●●○" for tier 2.
  static QString Circles(int tier);
  // What tier 1..3 of a class's skill does, with its figures.
  static QString TierText(int heroClass, int skill, int tier);
};

}  // namespace Pylonar::UI
