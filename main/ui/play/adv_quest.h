// The adventure's quests in two places: the panel of the records window (its count opens the
// window; for five seconds after a check the quests it completed; then the next three open
// quests with their progress), and the modal quest window with both groups, every open quest
// with its progress and the completed ones folded away. A quest whose figure belongs to another
// window opens it. Neither view changes the state. One window at a time; UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_state.h"
#include "main/ui/play/adv_records_kit.h"

namespace Pylonar::UI {

class Modal;

// A thin progress bar: the track over the whole control, the fill from the left at least 5 wide.
class AdvTrack : public QWidget {
 public:
  AdvTrack(double fraction, uint32_t colour);
  double Fraction() const { return fraction_; }
  uint32_t Colour() const { return colour_; }
  // The fill's width in a control `width` wide; 0 for no fill.
  static double FillWidth(double width, double fraction);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double fraction_;
  uint32_t colour_;
};

class AdvQuestWin {
 public:
  static constexpr int Width = 560;
  static constexpr int64_t BannerMs = 5000;
  static constexpr int FirstGroup = 10;
  static constexpr uint32_t InkDark = 0xFFFFD27Au;

  enum class Go { None, Points, Pets, Dex, Sets, Tower };

  // The saves for the quest of several saves: at least 1.
  static int SlotCount(Play::AdvGame& game);
  static const Play::Spr& IconFor(int metric);
  static Go GoFor(int metric);
  static bool HasGo(int metric) { return GoFor(metric) != Go::None; }
  // Whether the metric's window is there to open.
  static bool CanGo(int metric, const AdvOpeners& open);
  static void OpenFor(int metric, QWidget* owner, const AdvOpeners& open);
  static QString Name(int quest);
  static QString RewardText(int quest);
  static QWidget* RewardChip(int quest, bool dark, bool done);
  // None below a target of 2.
  static QWidget* ProgressRow(const Play::AdvState& s, int quest, int saves, bool dark);
  static uint32_t InkColor(bool dark);
  static QWidget* Row(const Play::AdvState& s, int quest, int saves, bool dark, bool done);

  // The records window's panel at a tick (milliseconds of the program clock); none without a
  // hero. A release on the count calls `openWindow`, on a row that opens a window opens it; both
  // then call `refresh`.
  static QWidget* Panel(const Play::AdvState& s, const Play::AdvGame::QuestNote& recent, int saves, QWidget* owner,
                        AdvOpeners open, std::function<void()> openWindow, std::function<void()> refresh,
                        int64_t nowTick);
  // The panel for the game as it is now.
  static QWidget* Panel(std::shared_ptr<Play::AdvGame> game, QWidget* owner, AdvOpeners open,
                        std::function<void()> refresh);
  // Shows the window over the game's state and returns when it closes; returns at once while
  // one is open.
  static void Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  static Modal* Make(QWidget* owner, const Play::AdvState& s, int saves);
};

}  // namespace Pylonar::UI
