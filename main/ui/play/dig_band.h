// The fossil dig's strip on the home screen while the dig design is chosen: a small picture (a
// spade rocking over a fossil with rising dust while play time counts), the era of the next dig,
// the minutes to it with a bar that fills during each minute of play, and the complete fossils.
// A left click opens the museum. It reads the game and never changes it. UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <QWidget>

#include "main/play/dig/dig_game.h"

class QTimer;

namespace Pylonar::UI {

class TextBlock;

class DigBand final : public QWidget {
 public:
  DigBand(std::shared_ptr<Play::Fossils::DigGame> game, QWidget* parent = nullptr);
  ~DigBand() override;

  // Reads the game again: the texts, the picture and the bar.
  void Refresh();
  // The part of the way to the next dig the bar shows.
  double Fill() const;
  bool Active() const { return active_; }
  bool Capped() const { return capped_; }
  int TimerInterval() const;
  // The picture (38 × 38) at animation time t.
  void DrawScene(QPainter& p, double t) const;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void Tick();
  std::shared_ptr<Play::Fossils::DigGame> game_;
  int64_t created_ = 0, lastRefresh_ = -1;
  bool active_ = false, capped_ = false, dark_ = false;
  int listener_ = -1;
  TextBlock *title_ = nullptr, *status_ = nullptr, *count_ = nullptr;
  QWidget *scene_ = nullptr, *bar_ = nullptr;
  QTimer* timer_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pylonar::UI
