// The bug hunt's collection room: a modal window with the six display cases small in a list on
// the left and the chosen case large under a lamp on the right, its name plate, the junk found
// and a card with the time to the next catch. It rebuilds whenever the game reports a change,
// keeping the chosen case and both scroll positions. One room at a time; UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <QWidget>

#include "main/play/bugs/bug_game.h"

class QTimer;

namespace Pylonar::UI {

class BugRoom {
 public:
  // The room's colours by role, for the light and the dark look.
  struct Ink {
    bool dark = false;
    uint32_t Top() const { return dark ? 0xFF1E2622u : 0xFFF4EEDFu; }
    uint32_t Bottom() const { return dark ? 0xFF141A17u : 0xFFE6DCC4u; }
    uint32_t Card() const { return dark ? 0xFF27302Bu : 0xFFFFFBF2u; }
    uint32_t Line() const { return dark ? 0xFF3A463Fu : 0xFFDCCFB2u; }
    uint32_t Text() const;
    uint32_t Muted() const { return dark ? 0xFF9AA89Fu : 0xFF857560u; }
    uint32_t Accent() const { return dark ? 0xFF7CC48Au : 0xFF3F8A4Fu; }
    uint32_t Track() const { return dark ? 0xFF333D37u : 0xFFE2D7BEu; }
  };

  // Shows the room over the owner and returns when it closes; at once while a room shows.
  static void Open(QWidget* owner, std::shared_ptr<Play::Bugs::BugGame> game);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // The room's content for a page, as Open builds it (tests look at it without a loop).
  static QWidget* Build(std::shared_ptr<Play::Bugs::BugGame> game, int page, Ink ink);

  // The large case's shine: −1 without a caught rarest kind, else the sweep's progress during
  // the first 1.4 s of every 8 s since the case was made.
  static double ShinePhase(bool hasRarest, int64_t sinceMadeMs);
};

}  // namespace Pylonar::UI
