// The sparkline of one statistic of a linked PC: the last two minutes up to the moment it
// paints, a dashed midline, the primary line with a fill under it and an optional second
// line. A series is a snapshot taken when the control is built.
#pragma once

#include <QColor>
#include <QWidget>

#include "main/remote/manager/pc_trend.h"

namespace Pylonar::UI {

class PcSpark : public QWidget {
 public:
  explicit PcSpark(QWidget* parent = nullptr);
  Companion::TrendSeriesList Series;
  std::optional<Companion::TrendSeriesList> Series2;
  double FullScale = 100;
  QColor Color, Color2;

  static constexpr double Thickness = 1.8;
  static constexpr double Thickness2 = 1.3;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

}  // namespace Pylonar::UI
