/*
 * Paints a stacked bar chart and a 7 by 24 heat grid from usage data handed over at construction.
 * The chart sums its series into bucket totals once, and each paint scales bars, labels and tip
 * from those totals. The mouse handlers store only the hovered bucket or cell and the pointer,
 * then ask for a repaint. They repeat the geometry of the paint code, so an inset changed in one
 * has to change in the other. Tips are painted last, so they lie over everything else.
 */
#include "main/ui/usage/usage_chart.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "main/base/lang.h"
#include "main/kit/look.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

using Base::Lang;

namespace {

// The two margins add up to the 52 that painting and hit testing subtract from the width, so all
// of these change together.
constexpr double Left = 44, RightPad = 8;
constexpr double MinuteMs = 60000.0;

// Keeps the fraction: 90000 ms gives 1.5.
double Minutes(UsageDialog::Duration d) { return double(d.count()) / MinuteMs; }

void Label(QPainter& p, const QRectF& r, const QString& text, double size, Tone tone, int weight, int flags) {
  p.setFont(Ui::FontOf(size, weight));
  p.setPen(tone.Color());
  p.drawText(r, flags, text);
}

QString NoUse() { return Q(Lang::Tr("사용 없음")); }

}  // namespace

// The inner max keeps the upper bound from dropping below 0 when the box is larger than the area,
// which std::clamp does not allow. With pointer (290, 20), box 100 by 50 and area 300 by 250, x
// goes from 304 to 200 and y from -40 to 0.
QRectF PlaceTip(QPointF pointer, QSizeF box, QSizeF area) {
  double x = std::clamp(pointer.x() + 14, 0.0, std::max(0.0, area.width() - box.width()));
  double y = std::clamp(pointer.y() - box.height() - 10, 0.0, std::max(0.0, area.height() - box.height()));
  return QRectF(QPointF(x, y), box);
}

void PaintTipBox(QPainter& p, const QRectF& box) {
  p.setPen(QPen(Ui::LineTone.Color(), 1));
  p.setBrush(Ui::Surface.Color());
  // The half-pixel inset puts the 1-wide outline on whole pixels and inside the box.
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

UsageChart::UsageChart(UsageDialog::Data data, std::vector<UsageDialog::Series> series, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), series_(std::move(series)) {
  // A negative bucket count gives an empty vector, and a series shorter than the chart adds only
  // to the buckets it has.
  values_.assign(size_t(std::max(0, data_.BucketCount)), 0.0);
  for (const auto& s : series_)
    for (size_t i = 0; i < values_.size() && i < s.Buckets.size(); ++i) values_[i] += Minutes(s.Buckets[i]);
  // Without tracking, Qt sends move events only while a button is held, and hovering would do
  // nothing.
  setMouseTracking(true);
  setMinimumHeight(250);
}

void UsageChart::paintEvent(QPaintEvent*) {
  // Cleared before the early return, so a control too small to paint reports no labels from an
  // earlier paint.
  drawn_.clear();
  const double W = width(), H = height();
  if (W <= 52 || H <= 48 || data_.BucketCount <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double largest = values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end());
  // The floor of one minute keeps the scale above zero for the divisions below. A largest bucket
  // of 200 minutes gives 240, with grid lines at 120 and 240.
  const double g = UsageDialog::NiceCeiling(std::max(1.0, largest));
  // d is the plot height and l the baseline, with 24 left above and below. At height 250 they are
  // 202 and 226.
  const double d = H - 48, l = H - 24;
  const double c = (W - 52) / data_.BucketCount;

  for (int k = 0; k <= 2; ++k) {
    // Rounding and adding a half centres the 1-wide line on a pixel row, so antialiasing does not
    // smear it over two.
    double y = std::round(l - d * k * 0.5) + 0.5;
    p.setPen(QPen(Ui::LineTone.Color(), 1));
    p.drawLine(QPointF(Left, y), QPointF(W - RightPad, y));
    if (k > 0) {
      QString t = UsageDialog::ShortSpan(UsageDialog::Duration(int64_t(std::llround(k * g * 0.5 * MinuteMs))));
      Label(p, QRectF(0, y - 10, 36, 20), t, 11.5, Ui::SubTone, 400, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  if (hover_ >= 0) {
    QPainterPath band;
    // The band starts 6 above the plot and ends on the baseline, since 18 + d + 6 equals l.
    band.addRoundedRect(QRectF(hover_ * c + Left, 18, c, d + 6), 6, 6);
    p.fillPath(band, Ui::Brush(Ui::SubtleTone, 178).Color());
  }

  const double u = std::clamp(c * 0.62, 3.0, 40.0);
  struct Pending {
    int bucket;
    double value;
    QRectF rect;
  };
  std::vector<Pending> labels;
  QFontMetricsF valueMetrics(Ui::FontOf(10.5, 600));
  for (int j = 0; j < data_.BucketCount; ++j) {
    const double x = (c - u) / 2 + j * c + Left;
    const double v = values_[size_t(j)];
    // Under half a minute the bucket gets a 2-high stub and no value label.
    if (v < 0.5) {
      p.fillRect(QRectF(x, l - 2, u, 2), Ui::LineTone.Color());
    } else {
      // A bar is at least 4 high so that brief use stays visible. Otherwise 60 minutes on a
      // 120-minute scale fills half the plot.
      const double F = std::max(4.0, d * v / g), top = l - F;
      p.save();
      QPainterPath clip;
      double r = std::min(4.0, u / 2);
      clip.addRoundedRect(QRectF(x, top, u, F), r, r);
      // The segments are plain rectangles, and the clip gives the whole stack its round corners.
      // The save and restore pair keeps the clip off the next bars.
      p.setClipPath(clip);
      double bottom = l;
      uint8_t alpha = j == hover_ ? 255 : (j == data_.TodayBucket ? 242 : 204);
      for (const auto& s : series_) {
        double m = size_t(j) < s.Buckets.size() ? Minutes(s.Buckets[size_t(j)]) : 0;
        if (m <= 0) continue;
        // Each segment takes its share of the bar height, not of the scale, so the stack still
        // fills a bar raised to the minimum of 4.
        double h = m * F / v;
        // The extra half pixel overlaps the segment above and hides the seam between them.
        p.fillRect(QRectF(x, bottom - h - 0.5, u, h + 0.5), s.Colour.WithAlpha(alpha).Color());
        bottom -= h;
      }
      p.restore();
      QString t = UsageDialog::ShortSpan(UsageDialog::Duration(int64_t(std::llround(v * MinuteMs))));
      QSizeF sz = valueMetrics.size(Qt::TextSingleLine, t);
      labels.push_back({j, v, QRectF(x + u / 2 - sz.width() / 2, top - 3 - sz.height(), sz.width(), sz.height())});
    }
    const bool today = j == data_.TodayBucket;
    // In a month with narrow slots the odd indexes go unlabelled, which leaves the days 1, 3, 5
    // and so on.
    const bool labelled = !(data_.Kind == UsageDialog::Month && c < 20 && j % 2 == 1);
    if (labelled)
      Label(p, QRectF(j * c + Left - 20, l + 6, c + 40, 18), data_.BucketLabel(j, false), 11.5,
            today ? Ui::TextTone : Ui::SubTone, today ? 600 : 400, Qt::AlignHCenter | Qt::AlignTop);
  }

  // Largest first, so when labels collide the larger value keeps its place. The stable sort lets
  // the earlier bucket win a tie.
  std::stable_sort(labels.begin(), labels.end(), [](const Pending& a, const Pending& b) { return a.value > b.value; });
  for (const Pending& pl : labels) {
    QRectF wide = pl.rect.adjusted(-1.5, 0, 1.5, 0);
    bool clash = std::any_of(drawn_.begin(), drawn_.end(), [&](const auto& dl) { return dl.second.intersects(wide); });
    if (clash) continue;
    QString t = UsageDialog::ShortSpan(UsageDialog::Duration(int64_t(std::llround(pl.value * MinuteMs))));
    Label(p, pl.rect, t, 10.5, Ui::SubTone, 600, Qt::AlignCenter);
    drawn_.push_back({pl.bucket, wide});
  }
  if (hover_ >= 0) PaintTip(p, c);
}

// Expects a valid hover_. The lines are collected and measured first because the box needs its
// full size before it can be placed.
void UsageChart::PaintTip(QPainter& p, double) {
  const int b = hover_;
  struct Line {
    QString text;
    double size;
    Tone tone;
    int weight;
    std::optional<Tone> dot;
  };
  std::vector<Line> lines;
  lines.push_back({data_.BucketLabel(b, true), 12, Ui::SubTone, 400, std::nullopt});
  double total = values_[size_t(b)];
  lines.push_back({total < 1 ? NoUse() : UsageDialog::Span(UsageDialog::Duration(int64_t(std::llround(total * MinuteMs)))),
                   14, Ui::TextTone, 600, std::nullopt});
  int withMinute = 0;
  for (const auto& s : series_)
    if (size_t(b) < s.Buckets.size() && Minutes(s.Buckets[size_t(b)]) >= 1) ++withMinute;
  // The breakdown is left out when the chart has a single series, as it would only repeat the
  // total.
  if (withMinute > 1 || (withMinute == 1 && series_.size() > 1)) {
    for (const auto& s : series_) {
      if (size_t(b) >= s.Buckets.size() || Minutes(s.Buckets[size_t(b)]) < 1) continue;
      lines.push_back({s.Title + QStringLiteral(" · ") + UsageDialog::Span(s.Buckets[size_t(b)]), 11.5, Ui::SubTone, 400,
                       s.Colour});
    }
  }
  double widest = 0, height = 14;
  for (const auto& ln : lines) {
    QFontMetricsF m(Ui::FontOf(ln.size, ln.weight));
    widest = std::max(widest, m.horizontalAdvance(ln.text) + (ln.dot ? 14 : 0));
    // The starting 14 covers the 8 above the first line and 6 below the last, and each line adds a
    // gap of 3.
    height += m.height() + 3;
  }
  QRectF box = PlaceTip(pointer_, QSizeF(widest + 24 + (withMinute > 0 ? 14 : 0), height), size());
  PaintTipBox(p, box);
  double y = box.y() + 8;
  for (const auto& ln : lines) {
    QFontMetricsF m(Ui::FontOf(ln.size, ln.weight));
    double x = box.x() + 12;
    if (ln.dot) {
      p.setPen(Qt::NoPen);
      p.setBrush(ln.dot->Color());
      p.drawRoundedRect(QRectF(x, y + (m.height() - 8) / 2, 8, 8), 2, 2);
      x += 14;
    }
    Label(p, QRectF(x, y, box.right() - x, m.height()), ln.text, ln.size, ln.tone, ln.weight,
          Qt::AlignLeft | Qt::AlignVCenter);
    y += m.height() + 3;
  }
}

void UsageChart::mouseMoveEvent(QMouseEvent* e) {
  pointer_ = e->position();
  const double c = data_.BucketCount > 0 ? (width() - 52.0) / data_.BucketCount : 0;
  // Floor, not a plain cast, because a cast would turn -0.3 into 0 and make the axis margin count
  // as the first bucket. At width 752 with seven buckets, x = 250 gives 2.
  int h = c > 0 ? int(std::floor((pointer_.x() - Left) / c)) : -1;
  if (h < 0 || h >= data_.BucketCount || pointer_.y() < 0 || pointer_.y() > height()) h = -1;
  bool changed = h != hover_;
  hover_ = h;
  // Repaints on each move over a bucket, even the same one, because the tip follows the pointer.
  if (changed || hover_ >= 0) update();
}

void UsageChart::leaveEvent(QEvent*) {
  hover_ = -1;
  update();
}

HourHeat::HourHeat(UsageDialog::Data data, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
  setMouseTracking(true);
  // Leaves rows of exactly 20 under the hour labels: (158 - 18) / 7.
  setFixedHeight(158);
}

namespace {
QString HourText(int h) { return Q(Lang::TrFormat("{0}시", h)); }
}  // namespace

void HourHeat::paintEvent(QPaintEvent*) {
  const double b = (width() - 30.0) / 24, c = (height() - 18.0) / 7;
  if (b <= 0 || c <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Starting at 1 avoids a division by zero on empty data and keeps a few seconds of use from
  // showing at full strength.
  double max = 1;
  for (const auto& row : data_.Heat)
    for (auto d : row) max = std::max(max, Minutes(d));
  for (int i = 0; i < 7; ++i) {
    // Row 0 is Monday while date::weekday counts from Sunday as 0, so row 6 wraps to 0.
    Label(p, QRectF(0, i * c + 18, 22, c), UsageDialog::WeekdayText(date::weekday(unsigned((i + 1) % 7)), true), 11.5,
          Ui::SubTone, 400, Qt::AlignRight | Qt::AlignVCenter);
    for (int h = 0; h < 24; ++h) {
      QRectF cell(h * b + 31, i * c + 19, b - 2, c - 2);
      double m = Minutes(data_.Heat[size_t(i)][size_t(h)]);
      // The square root lifts small values, and used cells start at 18% opacity. A quarter of the
      // maximum gives 0.5 * 0.82 + 0.18 = 0.59, an alpha of 150.
      QColor colour = m < 0.5 ? Ui::SubtleTone.Color()
                              : Ui::AccentTone.WithAlpha(uint8_t(std::lround((std::sqrt(m / max) * 0.82 + 0.18) * 255)))
                                    .Color();
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawRoundedRect(cell, 3, 3);
      if (i == day_ && h == hour_) {
        p.setPen(QPen(Ui::TextTone.Color(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(cell, 3, 3);
      }
    }
  }
  for (int h : {0, 6, 12, 18})
    Label(p, QRectF(h * b + 31, 0, 80, 16), HourText(h), 11.5, Ui::SubTone, 400, Qt::AlignLeft | Qt::AlignTop);
  if (hour_ >= 0 && day_ >= 0) {
    double m = Minutes(data_.Heat[size_t(day_)][size_t(hour_)]);
    QString text = UsageDialog::WeekdayText(date::weekday(unsigned((day_ + 1) % 7)), false) + QStringLiteral(" · ") +
                   HourText(hour_) + QStringLiteral("  ") +
                   (m < 1 ? NoUse() : UsageDialog::Span(data_.Heat[size_t(day_)][size_t(hour_)]));
    QFontMetricsF fm(Ui::FontOf(12, 600));
    QRectF box = PlaceTip(pointer_, QSizeF(fm.horizontalAdvance(text) + 24, fm.height() + 14), size());
    PaintTipBox(p, box);
    Label(p, QRectF(box.x() + 12, box.y() + 7, box.width() - 12, fm.height()), text, 12, Ui::TextTone, 600,
          Qt::AlignLeft | Qt::AlignVCenter);
  }
}

void HourHeat::mouseMoveEvent(QMouseEvent* e) {
  pointer_ = e->position();
  const double b = (width() - 30.0) / 24, c = (height() - 18.0) / 7;
  int h = b > 0 ? int(std::floor((pointer_.x() - 30) / b)) : -1;
  int d = c > 0 ? int(std::floor((pointer_.y() - 18) / c)) : -1;
  // Both indexes are reset together, so painting does not meet an hour without a day.
  if (h < 0 || h > 23 || d < 0 || d > 6) h = d = -1;
  hour_ = h;
  day_ = d;
  update();
}

void HourHeat::leaveEvent(QEvent*) {
  hour_ = day_ = -1;
  update();
}

}  // namespace Pylonar::UI
