#include "main/remote/manager/ui/pc_spark.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/clock.h"

namespace Pylonar::UI {

namespace {

QColor WithAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

void Draw(QPainter& p, const Companion::TrendSeriesList& series, const QColor& colour, double thickness, bool fill,
          double w, double h, int64_t now, double fullScale) {
  QPen line(QBrush(colour), thickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  line.setMiterLimit(10);
  QLinearGradient gradient(0, 0, 0, h);
  gradient.setColorAt(0, WithAlpha(colour, 70));
  gradient.setColorAt(1, WithAlpha(colour, 0));
  for (const auto& segment : Companion::SparkGeometry::Segments(series, w, h, now, fullScale)) {
    if (segment.size() == 1) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(QPointF(segment[0].x, segment[0].y), thickness, thickness);
      continue;
    }
    QPainterPath path;
    path.moveTo(segment[0].x, segment[0].y);
    for (size_t i = 1; i < segment.size(); ++i) path.lineTo(segment[i].x, segment[i].y);
    if (fill) {
      QPainterPath area;
      area.moveTo(segment.front().x, h);
      for (const auto& pt : segment) area.lineTo(pt.x, pt.y);
      area.lineTo(segment.back().x, h);
      area.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(gradient);
      p.drawPath(area);
    }
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  }
}

}  // namespace

PcSpark::PcSpark(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void PcSpark::paintEvent(QPaintEvent*) {
  const double w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  const int64_t now = Sys::TickMs();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen mid(QBrush(WithAlpha(Color, 40)), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  mid.setMiterLimit(10);
  mid.setDashPattern({3, 3});
  mid.setDashOffset(0);
  p.setPen(mid);
  p.drawLine(QPointF(0, h * 0.5), QPointF(w, h * 0.5));
  Draw(p, Series, Color, Thickness, true, w, h, now, FullScale);
  if (Series2) Draw(p, *Series2, Color2, Thickness2, false, w, h, now, FullScale);
}

}  // namespace Pylonar::UI
