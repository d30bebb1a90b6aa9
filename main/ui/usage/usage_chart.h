// The painted controls of the usage window: the stacked bar chart over the period's buckets
// and the hour-of-week heat map. Both keep their hover state only while the pointer is over
// them. UI thread only.
#pragma once

#include <vector>

#include <QRectF>
#include <QWidget>

#include "main/ui/usage/usage_dialog.h"

namespace Pylonar::UI {

class UsageChart : public QWidget {
 public:
  UsageChart(UsageDialog::Data data, std::vector<UsageDialog::Series> series, QWidget* parent = nullptr);
  // The bucket under the pointer, or -1.
  int Hovered() const { return hover_; }
  // The value labels drawn by the last paint, largest first (tests).
  const std::vector<std::pair<int, QRectF>>& DrawnLabels() const { return drawn_; }
  // Bucket totals in minutes.
  const std::vector<double>& Values() const { return values_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void PaintTip(QPainter& p, double c);
  UsageDialog::Data data_;
  std::vector<UsageDialog::Series> series_;
  std::vector<double> values_;
  std::vector<std::pair<int, QRectF>> drawn_;
  int hover_ = -1;
  QPointF pointer_;
};

class HourHeat : public QWidget {
 public:
  explicit HourHeat(UsageDialog::Data data, QWidget* parent = nullptr);
  int HoveredHour() const { return hour_; }
  int HoveredDay() const { return day_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  UsageDialog::Data data_;
  int hour_ = -1, day_ = -1;
  QPointF pointer_;
};

// A tip box as the chart and heat map draw it: surface, outline, corner radius 10, placed
// 14 right of and 10 above the pointer, kept inside the control.
QRectF PlaceTip(QPointF pointer, QSizeF box, QSizeF area);
void PaintTipBox(QPainter& p, const QRectF& box);

}  // namespace Pylonar::UI
