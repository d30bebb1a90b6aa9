// The ending window, shown once the heroes have beaten the last zone's boss: the whole run in
// one sentence (time, level, creatures met, completion), what comes next, and the buttons for
// the ending's card, a new adventure in a free save slot and the records window. It only reads
// the state; the window a button chose opens after it has closed. One at a time; UI thread only.
#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_state.h"
#include "main/ui/play/adv_card.h"

namespace Pylonar::UI {

class Modal;

class AdvEndingWin {
 public:
  static constexpr int Width = 440;

  struct Services {
    AdvCardWin::Services card;  // its game is the adventure's
    std::function<void(QWidget* owner)> openRecords, openNewGame;
  };
  enum class Next { None, Records, NewGame };

  // Shows the window modally; after it closes opens the window its button chose and returns
  // which. Returns at once (None) while one is open.
  static Next Show(QWidget* owner, const Services& services);
  // The window, built and not shown; none while one is open (it is open until destroyed). The
  // choice of its closing buttons lands in `next`, which must outlive it.
  static Modal* Make(QWidget* owner, const Services& services, Next* next);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  static QString Sentence(const Play::AdvState& s);
};

}  // namespace Pylonar::UI
