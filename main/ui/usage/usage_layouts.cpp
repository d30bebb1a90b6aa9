/*
 * Builds the body of the usage window and keeps it in step with its controls. The window's
 * handlers change the stored choices, the period offset or the host filter, then Refresh collects
 * the period's data again and replaces the whole content with new widgets. The smaller widgets fit
 * themselves to their width when resized: the summary grid and the table switch at fixed widths,
 * while the flow panel wraps its items by hand without a Qt layout. A header click in the table
 * can lead back into Refresh while that table is still handling the event, so old content is
 * deleted later and not at once.
 */
#include "main/ui/usage/usage_layouts.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QCollator>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/activity/usage_stats.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/segment.h"

namespace Pylonar::UI {

using Base::Lang;

// ---- summary grid ----

SummaryGrid::SummaryGrid(std::vector<QWidget*> cards) : cards_(std::move(cards)) {
  // The cards get a first arrangement here so that the layout owns them, but arranged_ goes back
  // to false because the real width is not known yet. The first resize event then arranges them in
  // any case.
  auto* g = new QGridLayout(this);
  g->setContentsMargins(0, 0, 0, 14);
  g->setHorizontalSpacing(10);
  g->setVerticalSpacing(10);
  for (QWidget* c : cards_) c->setParent(this);
  Arrange(true);
  arranged_ = false;
}

// Places the cards in one row or in two columns. With four cards in two columns, card 3 lands in
// column 1 of row 1.
void SummaryGrid::Arrange(bool oneRow) {
  auto* g = static_cast<QGridLayout*>(layout());
  for (QWidget* c : cards_) g->removeWidget(c);
  // Stretch factors stay with a grid column even when it is empty. Without this reset, columns 2
  // and 3 would keep their share of the width after a change from four columns to two.
  for (int i = 0; i < 4; ++i) {
    g->setColumnStretch(i, 0);
    g->setRowStretch(i, 0);
  }
  for (size_t i = 0; i < cards_.size(); ++i) {
    int col = oneRow ? int(i) : int(i % 2), row = oneRow ? 0 : int(i / 2);
    g->addWidget(cards_[i], row, col);
  }
  for (int i = 0; i < (oneRow ? 4 : 2); ++i) g->setColumnStretch(i, 1);
  oneRow_ = oneRow;
  arranged_ = true;
}

void SummaryGrid::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The grid is rebuilt only when the width crosses 600, not on every step of a resize.
  bool one = width() >= 600;
  if (!arranged_ || one != oneRow_) Arrange(one);
}

// ---- flow ----

FlowPanel::FlowPanel(std::vector<QWidget*> items, int gapX, int gapY) : items_(std::move(items)), gapX_(gapX), gapY_(gapY) {
  // No layout manages the items; the panel is their parent and Place sets their geometry.
  for (QWidget* w : items_) w->setParent(this);
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
}

// Walks the items left to right and returns the height they need at this width. With apply false
// it only measures, so heightForWidth and the real placement share one set of wrapping rules.
int FlowPanel::Place(int width, bool apply) const {
  const QMargins m = contentsMargins();
  int x = m.left(), y = m.top(), line = 0;
  const int right = std::max(width - m.right(), m.left() + 1);
  for (QWidget* w : items_) {
    QSize s = w->sizeHint();
    // An item with a fixed width counts with that width and not its hint. CardWrap relies on this
    // to set its column width.
    if (w->minimumWidth() == w->maximumWidth()) s.setWidth(w->minimumWidth());
    if (w->hasHeightForWidth()) s.setHeight(w->heightForWidth(s.width()));
    // The first item of a line never wraps, even when it is wider than the panel, so no empty line
    // arises. At width 400 without margins and with a gap of 12, items 183 wide start at 0 and
    // 195; the third would start at 390 and end at 573, so it moves down.
    if (x > m.left() && x + s.width() > right) {
      x = m.left();
      y += line + gapY_;
      line = 0;
    }
    if (apply) w->setGeometry(x, y, s.width(), s.height());
    x += s.width() + gapX_;
    line = std::max(line, s.height());
  }
  // y still holds the top of the last line, so the result has no vertical gap after it.
  return y + line + m.bottom();
}

QSize FlowPanel::sizeHint() const { return {400, heightForWidth(std::max(width(), 400))}; }
int FlowPanel::heightForWidth(int w) const { return Place(w, false); }

void FlowPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  int h = Place(width(), true);
  // The height depends on the width just given, so it becomes the minimum height, which makes a
  // surrounding scroll area scroll instead of squeezing the items. Setting it only on a change
  // avoids needless layout passes.
  if (minimumHeight() != h) setMinimumHeight(h);
}

CardWrap::CardWrap(std::vector<QWidget*> cards) : FlowPanel(std::move(cards), 12, 12) {}

// Gives each column at least 196 units, gap included, and falls back to one column, which also
// keeps the divisor above zero. The 13 is the gap of 12 and one spare unit. A panel 800 wide
// passes 812: four columns of 203, so cards of 190, and 4 * 190 + 3 * 12 = 796 fits.
int CardWrap::CardWidth(int w) {
  int n = w / 196;
  if (n < 2) n = 1;
  return w / n - 13;
}

void CardWrap::resizeEvent(QResizeEvent* e) {
  if (width() > 0) {
    // The panel reaches 12 past its right edge, so the last column's gap falls outside.
    int cw = CardWidth(width() + 12);
    // The widths must be fixed before the base class runs, since its Place reads them to decide
    // where lines break.
    for (QWidget* c : items_) c->setFixedWidth(std::max(60, cw));
  }
  FlowPanel::resizeEvent(e);
}

// ---- bar strip ----

BarStrip::BarStrip(std::vector<Bar> bars, bool dense) : bars_(std::move(bars)), dense_(dense) {
  // The same 34 is the full bar height in BarRects; change both together.
  setFixedHeight(34);
  setAttribute(Qt::WA_Hover);
}

// Computes the bars for both painting and tooltips, so the two agree. Heights are relative to the
// largest value: with bars of 30 and 120 minutes the first is 30 * 34 / 120 = 8.5 high and the
// second 34. A bar without time still gets a stub of 3.
std::vector<QRectF> BarStrip::BarRects() const {
  std::vector<QRectF> out;
  if (bars_.empty()) return out;
  double max = 0;
  for (const Bar& b : bars_) max = std::max(max, b.minutes);
  const double col = double(width()) / double(bars_.size()), side = dense_ ? 1 : 2;
  for (size_t i = 0; i < bars_.size(); ++i) {
    // The scale top is at least one minute, which avoids a division by zero when no bar has time.
    double h = std::max(3.0, bars_[i].minutes * 34 / std::max(max, 1.0));
    out.emplace_back(i * col + side, 34 - h, std::max(1.0, col - 2 * side), h);
  }
  return out;
}

void BarStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  auto rects = BarRects();
  const double r = dense_ ? 1.5 : 3;
  for (size_t i = 0; i < rects.size(); ++i) {
    QPainterPath path;
    path.addRoundedRect(rects[i], r, r);
    p.fillPath(path, bars_[i].colour.Color());
  }
}

bool BarStrip::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    auto rects = BarRects();
    // Only the horizontal position counts, so a short bar can be hit anywhere in the strip's
    // height. In a dense strip the widened ranges of neighbours overlap, and the left bar wins.
    for (size_t i = 0; i < rects.size(); ++i)
      if (he->pos().x() >= rects[i].left() - 2 && he->pos().x() <= rects[i].right() + 2) {
        QToolTip::showText(he->globalPos(), bars_[i].tip, this);
        return true;
      }
    QToolTip::hideText();
    return true;
  }
  return QWidget::event(e);
}

// ---- table ----

namespace {

// A share track 56 x 6 with its fill.
class ShareTrack : public QWidget {
 public:
  ShareTrack(double share, Tone tone) : share_(share), tone_(tone) { setFixedSize(56, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double r = 3 * Look::CornerScale();
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(track, Ui::SubtleTone.Color());
    if (share_ > 0) {
      QPainterPath fill;
      // The share is a fraction of 1: 0.25 fills 14 of the 56 units. A tiny share such as 0.01
      // would fill about half a unit, so any share above zero gets at least 3.
      fill.addRoundedRect(QRectF(0, 0, std::max(3.0, share_ * 56), 6), r, r);
      p.fillPath(fill, tone_.Color());
    }
  }

 private:
  double share_;
  Tone tone_;
};

// A row with a 1-unit line on top.
class LinedRow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The line fills the top margin of 1 that AddRow leaves in the row's layout, so the cells do
    // not cover it.
    p.fillRect(QRect(0, 0, width(), 1), Ui::LineTone.Color());
  }
};

// A header cell with the hover fill.
class HeaderCell : public QWidget {
 public:
  // Set by UsageTable::eventFilter, which also asks for the repaint.
  bool hovered = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!hovered) return;
    QPainter p(this);
    p.fillRect(rect(), Ui::SubtleTone.Color());
  }
};

// Wraps content so that it sits at the right edge. The side margin of 8 equals that of the number
// headers, which keeps texts and headers in line.
QWidget* RightCell(QWidget* content) {
  auto* cell = new QWidget;
  auto* h = new QHBoxLayout(cell);
  h->setContentsMargins(8, 0, 8, 0);
  h->addStretch(1);
  h->addWidget(content, 0, Qt::AlignVCenter);
  return cell;
}

}  // namespace

UsageTable::UsageTable() {
  box_ = new QVBoxLayout(this);
  // The margin of 1 keeps the rows off the frame that paintEvent draws.
  box_->setContentsMargins(1, 1, 1, 1);
  box_->setSpacing(0);
  auto* header = new QWidget;
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  // The header must stay the first item of box_, because AddHeader finds it at index 0.
  box_->addWidget(header);
}

// Widths of columns 1 to 4, so column c is at index c - 1; the host column takes what is left. The
// limits 560 and 720 appear again in ApplyWidths and must match.
std::array<int, 4> UsageTable::ColumnWidths(int w) {
  if (w < 560) return {56, 84, 0, 92};
  if (w < 720) return {70, 96, 64, 112};
  return {90, 130, 130, 140};
}

void UsageTable::AddHeader(int column, const QString& text, bool sorted, const QString& tip, std::function<void()> clicked) {
  auto* cell = new HeaderCell;
  auto* l = new QHBoxLayout(cell);
  l->setContentsMargins(column == 0 ? 14 : 8, 9, 8, 9);
  auto* t = Ui::Text(text, 12, sorted ? Ui::TextTone : Ui::SubTone, 600);
  if (column > 0) t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  l->addWidget(t);
  cell->setCursor(Qt::PointingHandCursor);
  cell->setToolTip(tip);
  cell->setAttribute(Qt::WA_Hover);
  cell->installEventFilter(this);
  headers_[size_t(column)] = cell;
  clicks_[size_t(column)] = std::move(clicked);
  // Cells are appended, so headers have to be added in column order. Only the host column
  // stretches.
  static_cast<QHBoxLayout*>(box_->itemAt(0)->widget()->layout())->addWidget(cell, column == 0 ? 1 : 0);
  ApplyWidths();
}

void UsageTable::AddRow(QWidget* name, const QString& sessions, const QString& total, double share, Tone tone,
                        const QString& percent, const QString& last) {
  auto* line = new LinedRow;
  auto* h = new QHBoxLayout(line);
  h->setContentsMargins(0, 1, 0, 0);
  h->setSpacing(0);
  RowCells r{line, {}, nullptr};
  r.cells[0] = name;
  h->addWidget(name, 1);
  r.cells[1] = RightCell(Ui::Text(sessions, 13));
  r.cells[2] = RightCell(Ui::Text(total, 13, std::nullopt, 600));
  auto* shareBox = new QWidget;
  auto* sh = new QHBoxLayout(shareBox);
  sh->setContentsMargins(0, 0, 0, 0);
  sh->setSpacing(8);
  r.bar = new ShareTrack(share, tone);
  sh->addWidget(r.bar, 0, Qt::AlignVCenter);
  auto* pct = Ui::Text(percent, 13);
  // A fixed width for the percent text keeps the share tracks of all rows in one vertical line.
  pct->setFixedWidth(36);
  pct->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  sh->addWidget(pct);
  r.cells[3] = RightCell(shareBox);
  r.cells[4] = RightCell(Ui::Text(last, 12.5, Ui::SubTone));
  for (int c = 1; c < 5; ++c) h->addWidget(r.cells[size_t(c)]);
  box_->addWidget(line);
  rows_.push_back(r);
  // Applied after each added row or header, so new cells get the current widths without waiting
  // for a resize.
  ApplyWidths();
}

// The header and each row have separate layouts, so equal fixed widths are what lines their
// columns up. A column without a header yet is skipped.
void UsageTable::ApplyWidths() {
  auto w = ColumnWidths(width());
  // Track, spacing and percent need 56 + 8 + 36 = 100 units plus 16 of margins. That fits the
  // share column of 130 but not the one of 64, so between 560 and 719 only the percent shows.
  const bool shareShown = width() >= 560, barShown = width() >= 720;
  for (int c = 1; c < 5; ++c) {
    int cw = w[size_t(c - 1)];
    if (headers_[size_t(c)]) {
      headers_[size_t(c)]->setFixedWidth(cw);
      headers_[size_t(c)]->setVisible(c != 3 || shareShown);
    }
    for (RowCells& r : rows_) {
      r.cells[size_t(c)]->setFixedWidth(cw);
      if (c == 3) r.cells[3]->setVisible(shareShown);
    }
  }
  for (RowCells& r : rows_) r.bar->setVisible(barShown);
}

void UsageTable::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  ApplyWidths();
}

void UsageTable::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double r = 14 * Look::CornerScale();
  QPainterPath path;
  // The inset of half a unit centres the 1-unit pen on whole pixels and keeps the frame inside the
  // widget.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  p.setPen(QPen(Ui::LineTone.Color(), 1));
  p.setBrush(Ui::CardTone.Color());
  p.drawPath(path);
}

// Handles hover and clicks for the header cells, on which AddHeader installed this filter. Other
// events take the default path.
bool UsageTable::eventFilter(QObject* watched, QEvent* e) {
  for (size_t c = 0; c < 5; ++c) {
    if (headers_[c] != watched) continue;
    auto* cell = static_cast<HeaderCell*>(headers_[c]);
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
      cell->hovered = e->type() == QEvent::Enter;
      cell->update();
    } else if (e->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      if (clicks_[c]) {
        // The callback is copied so that it stays valid if clicks_ changes while it runs. Nothing
        // after the call touches the table's members.
        auto run = clicks_[c];
        run();  // may rebuild the window's content, this table included (deleted later)
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

// ---- the window ----

namespace {

// Adds a right margin to the scroll area's content while its vertical bar shows.
void WatchWidth(QScrollArea* scroll, int gap) {
  QScrollBar* bar = scroll->verticalScrollBar();
  auto apply = [scroll, bar, gap] {
    if (QWidget* w = scroll->widget()) {
      QMargins m = w->contentsMargins();
      int right = bar->isVisible() && bar->maximum() > 0 ? gap : 0;
      // New margins can change the scroll range and bring this handler back, so they are set only
      // when they differ.
      if (m.right() != right) w->setContentsMargins(m.left(), m.top(), right, m.bottom());
    }
  };
  QObject::connect(bar, &QScrollBar::rangeChanged, scroll, apply);
}

}  // namespace

UsageWindow::UsageWindow(QWidget* owner, UsageDialog::HostLookup hosts, UsageDialog::Settings& choices,
                         const Hosts::Host* host)
    : hosts_(std::move(hosts)), choices_(choices) {
  UsageDialog::Settings& s = choices_;
  dialog_ = new Modal(owner, Q(Lang::Tr("사용 통계")), Q(Lang::Tr("호스트별 연결 시간과 세션")), QString(QChar(0x25A4)),
                      Ui::AccentTone, 860);
  // Set before the selector and the first Refresh, which both start from this filter.
  if (host) filter_ = host->Id;

  // The host list: every statistics entry with a saved host, by title.
  std::vector<Hosts::Host> listed;
  for (const auto& e : Activity::Stats::Entries())
    if (auto h = hosts_ ? hosts_(e.Key) : std::nullopt) listed.push_back(*h);
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(listed.begin(), listed.end(), [&](const Hosts::Host& a, const Hosts::Host& b) {
    return collator.compare(Q(a.Title()), Q(b.Title())) < 0;
  });
  // A preselected host without any statistics would be absent from the list, so it is put first;
  // the selector can then show the host the filter names.
  if (host && std::none_of(listed.begin(), listed.end(), [&](const Hosts::Host& h) { return h.Id == host->Id; }))
    listed.insert(listed.begin(), *host);
  std::vector<std::pair<std::string, QString>> items{{"", Q(Lang::Tr("모든 호스트"))}};
  for (const auto& h : listed) items.emplace_back(h.Id, Q(h.Title()));
  combo_ = Ui::Combo(items, filter_);
  combo_->setFixedWidth(210);

  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* first = new QHBoxLayout;
  first->setContentsMargins(0, 0, 0, 10);
  // The position of a label is stored as the period kind, so the order must follow the Kind enum:
  // week 0, month 1, year 2. The view segment below depends on the View enum in the same way.
  period_ = new Segment({Q(Lang::Tr("주")), Q(Lang::Tr("월")), Q(Lang::Tr("연"))}, s.kind);
  first->addWidget(period_);
  first->addSpacing(14);
  prev_ = Ui::GlyphButton(QString(QChar(0x2039)), Q(Lang::Tr("이전 기간")), 11);
  next_ = Ui::GlyphButton(QString(QChar(0x203A)), Q(Lang::Tr("다음 기간")), 11);
  title_ = Ui::Text(QString(), 14.5, std::nullopt, 600);
  title_->setAlignment(Qt::AlignCenter);
  title_->setMinimumWidth(200);
  title_->setContentsMargins(6, 0, 6, 0);
  first->addWidget(prev_);
  first->addWidget(title_);
  first->addWidget(next_);
  first->addStretch(1);
  v->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setContentsMargins(0, 0, 0, 12);
  period_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  view_ = new Segment({Q(Lang::Tr("카드")), Q(Lang::Tr("표")), Q(Lang::Tr("차트"))}, s.view);
  view_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  second->addWidget(view_, 0, Qt::AlignVCenter);
  second->addStretch(1);
  second->addWidget(combo_, 0, Qt::AlignRight | Qt::AlignVCenter);
  v->addLayout(second);

  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setBackgroundRole(QPalette::NoRole);
  scroll_->viewport()->setBackgroundRole(QPalette::NoRole);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  contentBox_ = new QVBoxLayout(content_);
  contentBox_->setContentsMargins(0, 0, 0, 0);
  contentBox_->setSpacing(0);
  scroll_->setWidget(content_);
  WatchWidth(scroll_, 14);
  int screenHeight = 900;
  if (owner)
    if (QScreen* sc = Ui::ScreenOf(owner)) screenHeight = sc->availableGeometry().height();
  // Leaves 300 units of the screen for the rest of the window: a height of 800 gives 500, and from
  // 920 up the limit is 620. The Fitted handler applies the same rule to its height.
  scroll_->setMaximumHeight(std::clamp(screenHeight - 300, 300, 620));
  scroll_->setMinimumHeight(300);
  v->addWidget(scroll_, 1);
  dialog_->SetContent(body);
  dialog_->Fitted.connect([this](int h) {
    if (scroll_) scroll_->setMaximumHeight(std::clamp(h - 300, 300, 620));
  });

  period_->Changed.connect([this](int i) {
    choices_.kind = i;
    // The offset counts periods of the current kind, so three weeks back must not turn into three
    // months back.
    offset_ = 0;
    Refresh();
  });
  view_->Changed.connect([this](int i) {
    choices_.view = i;
    Refresh();
  });
  QObject::connect(prev_, &QToolButton::clicked, dialog_, [this] {
    --offset_;
    Refresh();
  });
  QObject::connect(next_, &QToolButton::clicked, dialog_, [this] {
    // The offset never goes above 0, the current period. The button stays clickable there, but a
    // click neither moves nor refreshes.
    if (offset_ >= 0) return;
    ++offset_;
    Refresh();
  });
  QObject::connect(combo_, &QComboBox::currentIndexChanged, dialog_, [this](int) {
    std::string key = Ui::ComboKey(combo_);
    // An index change that leaves the same host selected does not rebuild the content.
    if (key == filter_) return;
    filter_ = key;
    Refresh();
  });

  auto* clear = Ui::Button(Q(Lang::Tr("통계 지우기")), false, QString(QChar(0x2715)));
  dialog_->Footer()->addWidget(clear);
  QObject::connect(clear, &QPushButton::clicked, dialog_, [this] {
    bool yes = filter_.empty()
                   ? Dialogs::Ask(dialog_, Q(Lang::Tr("모든 통계를 지울까요?")),
                                  Q(Lang::Tr("모든 호스트의 사용 기록이 지워지며 되돌릴 수 없습니다.")),
                                  Q(Lang::Tr("모두 지우기")), true)
                   : Dialogs::Ask(dialog_, Q(Lang::Tr("이 호스트의 통계를 지울까요?")),
                                  Q(Lang::Tr("이 호스트의 사용 기록이 지워지며 되돌릴 수 없습니다.")),
                                  Q(Lang::Tr("지우기")), true);
    if (yes) ClearConfirmed();
  });
  dialog_->AddButton(Q(Lang::Tr("닫기")), true);
  // Must come last, since it uses the title, the buttons, the view segment and the content box
  // made above.
  Refresh();
}

// Deleting the dialog also ends the Qt connections that have it as their context, whose handlers
// capture this window.
UsageWindow::~UsageWindow() { delete dialog_.data(); }


// Deletes without asking; the question belongs to the clear button's handler. No period is passed
// on, so the removal is not tied to the one on show. The filter stays, so a cleared host remains
// selected.
void UsageWindow::ClearConfirmed() {
  if (filter_.empty()) Activity::Stats::Reset();
  else Activity::Stats::Remove(filter_);
  Refresh();
}

void UsageWindow::Refresh() {
  ++refreshes_;
  UsageDialog::Settings& s = choices_;
  auto [from, to] = UsageDialog::PeriodRange(s.kind, offset_);
  title_->SetFullText(UsageDialog::PeriodTitle(s.kind, from, to));
  // The effect is created once and reused, as setting a new one on each refresh would replace the
  // old. The button owns it.
  auto* fx = qobject_cast<QGraphicsOpacityEffect*>(next_->graphicsEffect());
  if (!fx) {
    fx = new QGraphicsOpacityEffect(next_);
    next_->setGraphicsEffect(fx);
  }
  fx->setOpacity(offset_ < 0 ? 1.0 : 0.3);
  // The data lives only until this method returns, so a view that needs it for later painting has
  // to keep its own copy.
  UsageDialog::Data data = UsageDialog::Collect(s.kind, from, to, filter_, hosts_);
  // With one host the chart is used whatever the view choice says, so the choice is hidden. Its
  // value is kept and applies again once all hosts are shown.
  view_->setVisible(filter_.empty());

  // takeAt hands over the layout item but not its widget, so both are disposed of here. The widget
  // is hidden at once, so it does not show beside the new content, and deleted later because a
  // click inside it may have started this refresh. Stretch items have no widget.
  while (QLayoutItem* item = contentBox_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  contentBox_->addWidget(UsageDialog::SummaryCards(data, !filter_.empty()));
  if (!data.Rows.empty()) {
    QWidget* view;
    if (!filter_.empty() || s.view == UsageDialog::Chart) view = UsageDialog::ChartView(data);
    else if (s.view == UsageDialog::Table) view = UsageDialog::HostTable(data, choices_, [this] { Refresh(); });
    else view = UsageDialog::HostCards(data);
    view->setObjectName("usageView");
    contentBox_->addWidget(view);
  } else {
    auto* t = Ui::Text(Q(Lang::Tr("이 기간에는 사용 기록이 없습니다.")), 13.5, Ui::SubTone);
    t->setAlignment(Qt::AlignCenter);
    t->setContentsMargins(0, 26, 0, 26);
    auto* card = Ui::ClothButton(t, 16);
    card->setObjectName("usageEmpty");
    contentBox_->addWidget(card);
  }
  auto* note = Ui::Points(Q(Lang::Tr("세션이 연결되어 있던 시간만 셉니다.\n기록은 이 PC에만 저장됩니다.")), 12, Ui::SubTone);
  note->setContentsMargins(2, 14, 0, 4);
  contentBox_->addWidget(note);
  contentBox_->addStretch(1);
  // Each refresh starts at the top, since the old scroll position belonged to content that is
  // gone.
  scroll_->verticalScrollBar()->setValue(0);
}

}  // namespace Pylonar::UI
