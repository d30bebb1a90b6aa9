// The endless tower after the last area: the summary card under the records window's map and
// the modal tower window (floor, best floor, zone and its description, the perk offer waiting
// for a choice, the perks owned, the milestone chips), which enters or leaves tower mode and
// picks an offered perk through the game. One window at a time; UI thread only.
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

class AdvTowerWin {
 public:
  static constexpr int Width = 480;
  static constexpr uint32_t ReachedText = 0xFF3A2A05u;

  // Ten floors make a zone; the six zones repeat every 60 floors.
  static int ZoneOf(int floor);
  static QString ZoneName(int zone);
  static QString ZoneText(int zone);
  static QString PerkName(int kind);
  static QString StatusText(const Play::AdvState& s);

  static QWidget* Summary(const Play::AdvState& s, bool dark, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                          std::function<void()> refresh);
  static void Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  static QWidget* PerkList(const Play::AdvState& s);
  static QWidget* Milestones(const Play::AdvState& s);
  static QWidget* PerkChoice(const Play::AdvState& s, bool dark, std::shared_ptr<Play::AdvGame> game,
                             std::function<void()> close);
};

}  // namespace Pylonar::UI
