// What opening chests shows: the opening animation for a progress of 0..1, the results panel
// that reveals the opened chests one row at a time (the legendary's name typed out, the gems
// counted up), and the bar of drops left before a legendary is certain. UI thread only.
#pragma once

#include <optional>
#include <tuple>
#include <vector>

#include <QRectF>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_chest.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play::AdvChestFx {

inline constexpr uint32_t LuckyTint = 0xFFFFD86Bu, SparkleColour = 0xFFFFF4B0u;
inline constexpr int TickMs = 45;

void Draw(Designs::Canvas& c, const QRectF& bounds, double progress, const std::optional<AdvChest::Opened>& best,
          bool lucky);
// The returned panel runs its reveal while it is shown; Step() advances it by one tick (the
// panel's timer calls it every 45 ms).
class ResultsPanel : public QWidget {
 public:
  ResultsPanel(const AdvState& s, const std::vector<AdvChest::Opened>& opened, int gems, bool light);
  void Step();
  bool Running() const;
  int Revealed() const { return revealed_; }
  QWidget* Row(int i) const { return rows_.at(static_cast<size_t>(i)); }
  int Rows() const { return static_cast<int>(rows_.size()); }
  QWidget* Footer() const { return footer_; }
  QString Counter() const;

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  std::vector<QWidget*> rows_;
  QWidget* footer_ = nullptr;
  std::vector<std::tuple<QLabel*, QString, QString>> typing_;
  QLabel* counter_ = nullptr;
  QTimer* timer_ = nullptr;
  int64_t elapsed_ = 0;
  int revealed_ = 0, typed_ = 0, count_ = 0, target_ = 0;
  bool done_ = false;
};
QWidget* PityPanel(const AdvState& s);

}  // namespace Pylonar::Play::AdvChestFx
