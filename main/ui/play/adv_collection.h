// The collection: every creature the heroes can meet (112 monsters, 8 elites, 8 bosses, 50
// shiny variants) as a grid of cells with their sprite once met and a dot for the kill stamp,
// the info line of a clicked cell, the stamp summary and a filter for the monsters short of
// the top stamp; and the collection card and completion bar that other windows embed. The
// window only reads the state. One collection window at a time; UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <QRectF>
#include <QString>
#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvDex {
 public:
  static constexpr int Width = 720;
  static constexpr int Entries = Play::AdvState::DexSize;
  static constexpr int Columns = 13;
  // Tiers 1..3; the third is the dark look's ink.
  static constexpr std::array<uint32_t, 3> TierColours{0xFFC08A5Au, 0xFFC9D2E0u, 0xFFFFE2A0u};
  static constexpr uint32_t EliteMark = 0xFFE8704Au;

  static void Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // The window, built and not shown; none while one is open (it is open until destroyed).
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();

  // The translated name of a collection entry: a monster, a zone's elite or boss, or a shiny
  // variant of its monster.
  static QString EntryName(int entry);
  static QString TierName(int tier);
  // The stamp tier of an entry's count (0 for bosses and shiny variants).
  static int TierOf(int entry, int64_t count);
  // The entries the grid shows: all 178 in zone order (each zone's monsters, its elite, its
  // boss, then the shiny variants), or only the monsters below 300 kills.
  static std::vector<int> Listed(const Play::AdvState& s, bool filter);
  static QString Summary(const Play::AdvState& s);
  static QString Info(const Play::AdvState& s, int entry);
  static QString Title(const Play::AdvState& s);
  static QString PercentText(double fraction);
  static QWidget* Grid(const Play::AdvState& s, bool filter);
  static void DrawCell(Designs::Canvas& c, const QRectF& bounds, int entry, int tier);
  // The card with the met count, the summary and a button that opens the window.
  static QWidget* Card(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  static QWidget* CompletionBar(const Play::AdvState& s, bool light);
};

}  // namespace Pylonar::UI
