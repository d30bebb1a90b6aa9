// The adventure's hero pick: three class cards (the hero's picture, name, description and three
// stat bars) in a modal dialog, in three uses — the first pick of a new hero with its save name,
// a change of class, and a new adventure in another save slot. Nothing changes until OK; one
// dialog at a time. UI thread only.
#pragma once

#include <array>
#include <memory>

#include <QString>
#include <QWidget>

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvPick {
 public:
  enum class Mode { FirstPick, ChangeClass, NewAdventure };
  static constexpr int NameLength = 10;
  static constexpr int Width = 480;

  // Shows the dialog modally and returns when it closes; returns at once while one is open.
  static void Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game, Mode mode);
  // The dialog, built and not shown (Open shows it; tests drive it).
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game, Mode mode);
  // One labelled bar; the fraction is clamped to 0.05..1.
  static QWidget* StatBar(const QString& label, double fraction);
  // The three bars' fractions of a class 0..2 (attack / 15, health / 11, (speed - 0.5) / 0.9).
  static std::array<double, 3> Fractions(int heroClass);
  static QString ClassName(int heroClass);
};

}  // namespace Pylonar::UI
