// The fossil dig's museum: a modal window that shows one era at a time as a hall, the era's
// star fossil on a lit plinth with its name plate, the era's other fourteen kinds in glass cases,
// and a panel that says where the next dig happens and how far it is, with a button that makes
// the shown era the one to dig in. Four tabs switch the era; a locked era says how many complete
// fossils it needs. A click on the plinth or a case opens the fossil's detail view. The window
// rebuilds whenever the game reports a change, keeping the era and both scroll positions. One
// museum at a time; UI thread only.
#pragma once

#include <memory>

#include <QWidget>

#include "main/play/dig/dig_game.h"
#include "main/ui/play/dig_exhibits.h"

namespace Pylonar::UI {

class DigMuseum {
 public:
  // Shown for the name of a kind not found yet, between the parts of a line and between a
  // count and its total (also in the detail view).
  static constexpr const char* UnknownName = "???";
  static constexpr const char* ListSeparator = " · ";
  static constexpr const char* CountSeparator = " / ";
  static constexpr const char* Glyph = "\xE2\x9A\x92";

  // Shows the museum over the owner and returns when it closes; at once while one shows.
  static void Open(QWidget* owner, std::shared_ptr<Play::Fossils::DigGame> game);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // The museum's content on the era of the next dig, as Open builds it (tests look at it without
  // a loop). `openDetail` replaces the detail view when given.
  static QWidget* Build(std::shared_ptr<Play::Fossils::DigGame> game, HallInk ink,
                        std::function<void(int kindId)> openDetail = {});
  // The era a built museum shows (read by tests).
  static int ShownEra(QWidget* root);
};

}  // namespace Pylonar::UI
