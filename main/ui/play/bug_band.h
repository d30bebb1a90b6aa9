// The bug hunt's strip on the home screen while the bug design is chosen: a small picture
// (grass, a swinging net, a flying critter), whether the hunt counts time now, the minutes to
// the next catch with a bar that fills during each minute of play, and the kinds caught. A left
// click opens the collection room. It reads the game and never changes it. UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <QWidget>

#include "main/play/bugs/bug_game.h"

class QTimer;

namespace Pylonar::UI {

class TextBlock;

class BugBand final : public QWidget {
 public:
  BugBand(std::shared_ptr<Play::Bugs::BugGame> game, QWidget* parent = nullptr);
  ~BugBand() override;

  // Reads the game again: the texts, the picture's frame colour.
  void Refresh();
  // The part of the way to the next roll the bar shows.
  double Fill() const;
  bool Active() const { return active_; }
  int TimerInterval() const;
  // The picture (38 × 38) at animation time t.
  void DrawIcon(QPainter& p, double t) const;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void Tick();
  std::shared_ptr<Play::Bugs::BugGame> game_;
  int64_t created_ = 0, lastRefresh_ = -1;
  int hour_ = 0;
  bool active_ = false, dark_ = false;
  int listener_ = -1;
  TextBlock *title_ = nullptr, *subtitle_ = nullptr, *count_ = nullptr;
  QWidget *icon_ = nullptr, *bar_ = nullptr;
  QTimer* timer_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pylonar::UI
