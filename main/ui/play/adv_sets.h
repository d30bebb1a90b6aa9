// The gear sets window: one card per set with its five pieces and its two bonus lines, then one
// cell per legendary item; and the one-line summary of the records window's gear page with the
// button that opens it. Built from the state at opening; it changes nothing. One window at a
// time; UI thread only.
#pragma once

#include <memory>
#include <utility>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvSetsWin {
 public:
  static constexpr int Width = 620;
  static constexpr int Sets = 8, Legends = 16;

  static QString PiecesText(const Play::AdvState& s);
  // The percent that complete sets add (one per set).
  static QString BonusLine(int percent);
  // (row, column) of the item sprite table for piece 0..4 of a set, and for legendary n.
  static std::pair<int, int> PieceSprite(int set, int piece);
  static std::pair<int, int> LegendSprite(int n, int heroClass);

  static QWidget* Summary(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  static void Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  static Modal* Make(QWidget* owner, const Play::AdvState& s);
  static QWidget* SetCard(const Play::AdvState& s, int set);
  static QWidget* LegendCell(const Play::AdvState& s, int n);
};

}  // namespace Pylonar::UI
