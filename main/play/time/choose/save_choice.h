// The question between two adventure saves: this PC's and the account's. Two cards, one of
// which the person presses, and a button that is enabled once a card is chosen. The answer is
// true to keep this PC's save, false to take the account's, none when the dialog is closed.
// UI thread only. A second question while one is open is answered none at once.
#pragma once

#include <functional>
#include <optional>

#include <QFrame>
#include <QPointer>

#include "main/play/play_saves.h"
#include "main/play/time/play_kinds.h"

class QPushButton;

namespace Pylonar::Play::Time {

class SaveChoiceCard : public QFrame {
 public:
  SaveChoiceCard(const QString& label, const AdventureSummary& save, std::function<void()> pressed);
  void SetSelected(bool on);
  bool Selected() const { return selected_; }
  // The hero line: the name (or the class's default name), level and floor, and the mark.
  static QString HeroLine(const AdventureSummary& save);
  static QString SummaryLine(const AdventureSummary& save);

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void Restyle();
  std::function<void()> pressed_;
  bool selected_ = false;
};

class SaveChoice {
 public:
  static void Ask(QWidget* owner, const AdventureSummary& local, const AdventureSummary& incoming,
                  PlaySaves::Answer done);
  static bool IsOpen();
};

}  // namespace Pylonar::Play::Time
