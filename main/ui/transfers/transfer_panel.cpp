/*
 * Builds the transfers panel, with its head, overall progress bar and scrolling list of cards, and
 * keeps it in step with the transfer queue. A timer drives Refresh, which takes a reading of the
 * queue and the prefs, hands it to state_ and carries out the answer: show or hide, update the
 * summary, rebuild. Clicks change the queue, a pref or the panel's own state first and then go
 * through AfterAction, which rebuilds without waiting for the timer. Cards are thrown away at a
 * rebuild, so what has to last is kept outside them, such as the batch ids in expanded_ and
 * collapsed_.
 */
#include "main/ui/transfers/transfer_panel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/kit/motion.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/transfers/transfer_format.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::UI {

using Activity::Transfers;
using Base::Lang;
using Base::LangCount;

namespace {
const QString DownGlyph(QChar(0x2193));
const QString CloseGlyph(QChar(0x2715));
const QString FoldUpGlyph(QChar(0x25B4));
const QString FoldDownGlyph(QChar(0x25BE));

// Keeps the scroll bar clear of the cards: a right padding while the content overflows.
class ScrollPad : public QObject {
 public:
  // The area is the parent and deletes this object, so nobody has to keep a pointer to it. The
  // content is watched just if setWidget was called before.
  explicit ScrollPad(QScrollArea* area) : QObject(area), area_(area) {
    area->viewport()->installEventFilter(this);
    if (area->widget()) area->widget()->installEventFilter(this);
    connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { Update(); });
  }
  void Update() {
    QWidget* content = area_->widget();
    if (!content) return;
    int pad = content->sizeHint().height() > area_->viewport()->height() + 0.5 ? 12 : 0;
    QMargins m = content->contentsMargins();
    // A new margin brings on another layout pass and with it another call here, which then finds
    // the margin right and changes nothing.
    if (m.right() != pad) content->setContentsMargins(m.left(), m.top(), pad, m.bottom());
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest) Update();
    // False passes the event on, so the watched widget still handles it.
    return false;
  }

 private:
  QScrollArea* area_;
};
}  // namespace

// ---- Bar ----

TransferPanel::Bar::Bar(double height, QWidget* parent) : QWidget(parent), fill(Ui::Tones()[9]) {
  // Rounded up to whole pixels: the 2.5 of a file row's bar becomes 3.
  setFixedHeight(static_cast<int>(std::ceil(height)));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TransferPanel::Bar::SetValue(double v) {
  // NaN needs its own test, since it fails both range comparisons and would be stored.
  if (std::isnan(v) || v < 0) v = 0;
  if (v > 1) v = 1;
  // Steps this small are less than a pixel on a bar under 2000 pixels wide, so they cost no
  // repaint. The comparison is with the last stored value, so slow progress adds up until it
  // shows.
  if (std::abs(v - value_) < 0.0005) return;
  value_ = v;
  update();
}

double TransferPanel::Bar::FillWidth(double w, double h, double v) {
  if (w <= 0 || h <= 0 || v <= 0) return 0;
  // The fill is at least as wide as it is high, so that the rounded ends keep their shape: at 1%
  // of a bar 200 wide and 4 high, 2 becomes 4 and a dot is drawn.
  return std::max(v * w, h);
}

void TransferPanel::Bar::paintEvent(QPaintEvent*) {
  const double w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Ui::Tones()[4].Color());
  p.drawRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
  if (double f = FillWidth(w, h, value_); f > 0) {
    p.setBrush(fill.Color());
    p.drawRoundedRect(QRectF(0, 0, f, h), h / 2, h / 2);
  }
}

// ---- TransferPanel ----

std::string TransferPanel::SafeOpenTarget(const std::string& path) {
  namespace fs = std::filesystem;
  // With an error code the directory test answers false for a path it cannot look up, instead of
  // throwing.
  std::error_code ec;
  fs::path p(path);
  // Directories are settled first. Their execute bits mean search permission, so the test below
  // would take them for programs and return the parent.
  if (fs::is_directory(p, ec)) return path;
  struct stat st {};
  // One execute bit is enough, whether for owner, group or others. If stat fails, the extension
  // decides alone.
  bool runs = ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  static const char* const running[] = {".desktop", ".sh", ".bash", ".py", ".pl", ".rb", ".run", ".bin", ".appimage",
                                        ".jar", ".exe", ".bat", ".cmd", ".msi", ".deb", ".command"};
  // A listed extension counts without an execute bit and in any letter case: "/tmp/Setup.SH" gives
  // "/tmp".
  const std::string ext = Sys::AsciiLower(p.extension().string());
  for (const char* e : running)
    if (ext == e) runs = true;
  if (!runs) return path;
  // A bare name such as "run.sh" has no parent part, so its folder is the current one.
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// The badge is created without a parent; the layout it is added to gives it one. The alpha thins
// the background, while the glyph keeps the full tone.
QWidget* TransferPanel::Badge(double side, double radius, Tone tone, uint8_t alpha, const QString& glyph, double size) {
  auto* badge = new CardFrame(radius);
  badge->fill = tone.WithAlpha(alpha);
  badge->border = Tone::Fixed(0);
  badge->setFixedSize(static_cast<int>(side), static_cast<int>(side));
  auto* box = new QVBoxLayout(badge);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(Ui::IconText(glyph, size, tone), 0, Qt::AlignCenter);
  return badge;
}

// Creates the fixed widgets once; later calls change their texts and visibility and refill cards_.
// The signal and the timer come last, when the widgets their handlers use exist.
TransferPanel::TransferPanel(Neighbours neighbours, QWidget* parent) : CardFrame(14, parent), neighbours_(std::move(neighbours)) {
  setObjectName("TransferPanel");
  fill = Tone(0xF2161C28);
  border = Tone(0x33FFFFFF);
  setFixedWidth(Width);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setOffset(0, 6);
  shadow->setBlurRadius(28);
  shadow->setColor(QColor::fromRgba(0x8C000000));
  setGraphicsEffect(shadow);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(14, 12, 10, 12);
  v->setSpacing(0);

  auto* head = new QWidget(this);
  auto* grid = new QGridLayout(head);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  auto* badge = Badge(30, 10, Ui::Tones()[8], 45, DownGlyph, 15);
  // The glyph is the highlight tone on the accent's badge.
  if (auto* glyph = badge->findChild<TextBlock*>()) glyph->SetTone(Ui::Tones()[9]);
  grid->addWidget(badge, 0, 0, Qt::AlignVCenter);
  auto* titles = new QWidget(head);
  auto* tv = new QVBoxLayout(titles);
  tv->setContentsMargins(10, 0, 6, 0);
  tv->setSpacing(0);
  tv->addWidget(Ui::Text(Q(Lang::Tr("파일 전송")), 14, std::nullopt, 600));
  summary_ = Ui::Text({}, 12, Ui::Tones()[6]);
  tv->addWidget(summary_);
  grid->addWidget(titles, 0, 1, Qt::AlignVCenter);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QWidget(head);
  auto* bh = new QHBoxLayout(buttons);
  bh->setContentsMargins(0, 0, 0, 0);
  bh->setSpacing(0);
  clear_ = Ui::Button(Q(Lang::Tr("지우기")), false);
  clear_->setToolTip(Q(Lang::Tr("끝난 전송 지우기")));
  clear_->setFont(Ui::FontOf(11.5));
  clear_->setStyleSheet("padding: 2px 8px;");
  bh->addWidget(clear_);
  bh->addSpacing(4);
  listButton_ = Ui::GlyphButton(FoldUpGlyph, Q(Lang::Tr("목록 접기")), 12);
  bh->addWidget(listButton_);
  close_ = Ui::GlyphButton(CloseGlyph, Q(Lang::Tr("닫기")), 11);
  bh->addWidget(close_);
  grid->addWidget(buttons, 0, 2, Qt::AlignVCenter);
  v->addWidget(head);

  bar_ = new Bar(4, this);
  v->addSpacing(8);
  v->addWidget(bar_);

  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroller_->setMaximumHeight(ListMaxHeight);
  scroller_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* list = new QWidget;
  list->setObjectName("TransferCards");
  cards_ = new QVBoxLayout(list);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(8);
  cards_->setSizeConstraint(QLayout::SetMinAndMaxSize);
  scroller_->setWidget(list);
  // Must follow setWidget, because ScrollPad looks for the content widget in its constructor.
  new ScrollPad(scroller_);
  v->addSpacing(10);
  v->addWidget(scroller_);

  connect(clear_, &QPushButton::clicked, this, [this] {
    Transfers::ClearDone();
    AfterAction();
  });
  connect(listButton_, &QToolButton::clicked, this, [this] {
    // In the compact state the first click just leaves that state and keeps the stored preference.
    // Otherwise the click flips the preference, which counts as on when it was never set.
    if (state_.compact) state_.compact = false;
    else Base::Prefs::SetBool(ListKey, !Base::Prefs::GetBool(ListKey, true));
    AfterAction();
  });
  connect(close_, &QToolButton::clicked, this, [this] { Hide(); });

  // Hidden explicitly, or Qt would show the panel together with its parent.
  setVisible(false);
  std::weak_ptr<int> alive = alive_;
  QPointer<TransferPanel> self(this);
  // The signal handler touches nothing of the panel and just posts a call. The panel may be
  // destroyed before that call runs, so both checks are made inside it.
  started_ = Transfers::Started().connect([alive, self](int64_t) {
    UiTimer::Post([alive, self] {
      if (!alive.expired() && self) self->OnNewBatch();
    });
  });
  timer_.Start(RefreshMs, RefreshMs, [this] { Refresh(); });
}

TransferPanel::~TransferPanel() = default;

// A pointerOver function, when set, replaces the real cursor test. A hidden panel never counts as
// under the real cursor.
bool TransferPanel::PointerOver() const {
  if (pointerOver) return pointerOver();
  return isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
}

void TransferPanel::Toggle() {
  if (isVisible() && !state_.hidden) {
    Hide();
    return;
  }
  if (neighbours_.wakePhone) neighbours_.wakePhone();
  state_.OpenPinned();
  // Refresh does the showing, so the fade is started after it and just if the panel really became
  // visible.
  Refresh();
  if (isVisible()) Motion::FadeIn(this, FadeMs);
}

void TransferPanel::OnNewBatch() {
  PanelState::Mode mode = PanelState::ParseMode(Base::Prefs::GetString(PopupModeKey, PanelState::AutomaticText));
  bool opens = state_.OpenOnBatch(mode);
  // Taken before Refresh, which may show the panel. A panel that was already open is not faded in
  // again.
  bool was = isVisible();
  Refresh();
  if (opens && isVisible() && !was) Motion::FadeIn(this, FadeMs);
}

void TransferPanel::Hide() {
  state_.Hide();
  setVisible(false);
  SummaryChanged(Transfers::HasAny(), std::string());
}

void TransferPanel::HideIfOpen() {
  if (isVisible()) Hide();
}

// Used after each click that changes what the cards show, so the result appears at once and not at
// the next timer tick.
void TransferPanel::AfterAction() {
  state_.Invalidate();
  Rebuild();
}

void TransferPanel::Refresh() {
  // Runs before the reading is taken, so batches it ends are already counted as ended below.
  Transfers::FinishStale(Transfers::StaleRdpMs, Transfers::Kind::Rdp);
  PanelState::Reading r;
  r.any = Transfers::HasAny();
  r.running = Transfers::AnyRunning();
  r.version = Transfers::Version();
  r.pointerOver = PointerOver();
  r.mode = PanelState::ParseMode(Base::Prefs::GetString(PopupModeKey, PanelState::AutomaticText));
  r.listOn = Base::Prefs::GetBool(ListKey, true);
  r.nowMs = Sys::TickMs();
  PanelState::Step s = state_.Refresh(r);
  // The panel's own shown state (its window may be hidden with the main window).
  if (isHidden() == s.visible) setVisible(s.visible);
  if (s.summary) UpdateSummary();
  if (s.rebuild) Rebuild();
}

// Adds up bytes over the running batches, so large ones weigh more: 300 of 1000 and 100 of 3000
// give 400 of 4000, or 10%. With nothing running the percentage is an empty string.
std::string TransferPanel::UpdateSummary() {
  auto views = Transfers::Views();
  int64_t done = 0, total = 0;
  bool running = false;
  for (const auto& v : views)
    if (v.IsRunning()) {
      running = true;
      done += v.Done;
      total += v.Total;
    }
  std::string percent = running ? TransferFormat::Percent(done, total) : std::string();
  SummaryChanged(!views.empty(), percent);
  return percent;
}

// Brings the head up to date first and then, if the list shows, replaces all cards. The head is
// handled even when the list is folded, as it stays in view.
void TransferPanel::Rebuild() {
  auto views = Transfers::Views();
  const bool listShows = state_.ListShows(Base::Prefs::GetBool(ListKey, true), views.empty());
  int runningCount = 0;
  bool anyFinished = false, anyFailed = false;
  int64_t done = 0, total = 0;
  double rate = 0;
  for (const auto& v : views) {
    if (v.IsRunning()) {
      ++runningCount;
      done += v.Done;
      total += v.Total;
      rate += v.Rate;
    } else {
      anyFinished = true;
    }
    if (v.Error && !v.Error->empty()) anyFailed = true;
  }
  std::string text;
  if (views.empty()) text = Lang::Tr("전송 기록이 없습니다");
  else if (runningCount == 0) text = anyFailed ? Lang::Tr("일부 전송이 실패했습니다") : Lang::Tr("모든 전송을 마쳤습니다");
  else {
    text = LangCount::Tr("{0}개 전송 중", runningCount) + TransferFormat::Separator + TransferFormat::Percent(done, total);
    if (rate > 1) text += TransferFormat::Separator + TransferFormat::FormatRate(rate);
  }
  summary_->SetFullText(Q(text));
  bar_->setVisible(runningCount > 0);
  bar_->SetValue(total < 1 ? 0 : static_cast<double>(done) / static_cast<double>(total));
  clear_->setVisible(anyFinished);
  listButton_->setVisible(!views.empty());
  const bool top = !(neighbours_.atBottom && neighbours_.atBottom());
  // The arrow points the way the list will move. At the top an open list folds up and a folded one
  // opens down; with the panel at the bottom both are reversed.
  listButton_->setText(listShows == top ? FoldUpGlyph : FoldDownGlyph);
  listButton_->setToolTip(Q(listShows ? Lang::Tr("목록 접기") : Lang::Tr("목록 펼치기")));
  scroller_->setVisible(listShows);
  setFixedWidth(Width);
  UpdateSummary();
  // While the list is folded the old cards stay in the layout, so CardCount and CardOf still see
  // the last ones built.
  if (!listShows) return;
  while (QLayoutItem* item = cards_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // This may run inside a click handler of a button on this very card, so deletion waits for
      // the event loop. Hiding takes the card off the screen until then.
      w->hide();
      w->deleteLater();
    }
    // takeAt hands over the layout item but not its widget, so the two are freed separately.
    delete item;
  }
  // Running batches come first, and within both groups the latest start is on top. Equal start
  // times keep the queue's order.
  std::stable_sort(views.begin(), views.end(), [](const Transfers::View& a, const Transfers::View& b) {
    if (a.IsRunning() != b.IsRunning()) return a.IsRunning();
    return a.Started > b.Started;
  });
  for (const auto& v : views) cards_->addWidget(Card(v));
  // The layout has to take in the new cards before adjustSize asks for the size.
  if (layout()) layout()->activate();
  adjustSize();
}

QString TransferPanel::SummaryText() const { return summary_->FullText(); }
QWidget* TransferPanel::List() const { return scroller_; }

int TransferPanel::CardCount() const {
  int n = 0;
  for (int i = 0; i < cards_->count(); ++i)
    if (cards_->itemAt(i)->widget()) ++n;
  return n;
}

QWidget* TransferPanel::CardOf(int64_t id) const {
  for (int i = 0; i < cards_->count(); ++i)
    if (QWidget* w = cards_->itemAt(i)->widget(); w && w->property("batchId").toLongLong() == id) return w;
  return nullptr;
}

// Without a choice by the user, a batch is open while it runs and closes when it ends. An id in
// expanded_ keeps it open after that; one in collapsed_ keeps it closed while it runs.
bool TransferPanel::IsExpanded(const Transfers::View& v) const {
  return expanded_.count(v.Id) || (v.IsRunning() && !collapsed_.count(v.Id));
}

// Moves the id from one set to the other, so it is never in both; expanded_ would win if it were.
void TransferPanel::ToggleExpanded(const Transfers::View& v) {
  if (IsExpanded(v)) {
    expanded_.erase(v.Id);
    collapsed_.insert(v.Id);
  } else {
    collapsed_.erase(v.Id);
    expanded_.insert(v.Id);
  }
  AfterAction();
}

}  // namespace Pylonar::UI
