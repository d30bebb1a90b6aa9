// The journal card of the records window: a folding section whose header counts the journal's
// moments. Opened, it shows the adventure's figures (dates, time played, wins, gold, chests,
// upgrades, shiny wins, dodges, legendaries, the toughest boss, the best tower floor, totals
// over all saves), a button for the card of the whole adventure and the moments, each with its
// own card button. The open state is shared by every journal card of the run. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_journal.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::UI {

class AdvJournalWin {
 public:
  // Opens the adventure card for a moment, or for the whole adventure with none.
  using CardOpener = std::function<void(QWidget* owner, const std::optional<Play::AdvJournal::Moment>& moment)>;

  // The card; `saves` are the saves for the totals. Without a card opener the card buttons are
  // left out.
  static QWidget* Card(const Play::AdvState& s, const std::vector<Play::AdvSlotInfo>& saves, QWidget* owner,
                       CardOpener openCard);
  // Whether journal cards open folded out; the last card's choice holds for the run.
  static bool& Opened();
  // The moments by time, then kind.
  static std::vector<Play::AdvJournal::Moment> Sorted(const Play::AdvState& s);
  // A local date; for 0 or less a placeholder, or the empty text when `placeholder` is off.
  static QString FormatDate(int64_t unixMs, bool placeholder = true);
  static QString MomentText(const Play::AdvState& s, const Play::AdvJournal::Moment& moment);
  // The label and value rows of the figures, in order.
  static std::vector<std::pair<QString, QString>> Figures(const Play::AdvState& s,
                                                          const std::vector<Play::AdvSlotInfo>& saves);
};

}  // namespace Pylonar::UI
