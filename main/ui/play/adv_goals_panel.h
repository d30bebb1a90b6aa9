// The adventure's goals as text and as a small panel: one line per goal, the next three goals
// with a dot that marks what can be done now, and rows that open the window of their goal; and
// the one line of the very next goal for the home strip. Nothing here keeps state.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_goals.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::UI {

class AdvGoalsWin {
 public:
  // Opens the window of a goal kind (talents, tower, pets, sets, collection, skills) over the
  // owner; the windows come from the records window's neighbours.
  using Opener = std::function<void(int kind, QWidget* owner)>;

  static std::vector<Play::AdvGoals::Goal> Goals(const Play::AdvState& s, size_t count);
  static bool CanOpen(int kind);
  static QString GoalText(const Play::AdvGoals::Goal& goal, int heroClass = 0);
  static QString PieceName(int piece);
  // None without a goal.
  static std::optional<QString> TopLine(const Play::AdvState& s);
  // None without goals. A row whose kind opens a window calls `open`, then `afterOpen`.
  static QWidget* Panel(const Play::AdvState& s, QWidget* owner, Opener open, std::function<void()> afterOpen = {});
};

}  // namespace Pylonar::UI
