/*
 * Shows the SFTP transfers of one peer as a collapsible strip: a header with a summary, and a row
 * with progress and buttons for each transfer. A timer calls Refresh, which reads the shared
 * Transfers list, hides the strip when nothing matches its key, and otherwise rebuilds the header
 * and rows when something may have changed. Buttons act on Transfers or the saved expanded setting
 * and then call Dirty, which forces a rebuild at once. Rows hold no live link to a transfer:
 * MakeRow copies what its buttons need, and the next rebuild replaces the row.
 */
#include "main/ssh/sftp/ui/transfer_strip.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Sftp {

using Activity::Transfers;
using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;
const QString StripGlyph = QString::fromUtf8("\xE2\x87\x85");     // ⇅
const QString ToggleGlyph = QString::fromUtf8("\xE2\x8C\x84");    // ⌄
const QString UpGlyph = QString::fromUtf8("\xE2\x86\x91");        // ↑
const QString DownGlyph = QString::fromUtf8("\xE2\x86\x93");      // ↓
const QString StopGlyph = QString::fromUtf8("\xE2\x96\xA0");      // ■
const QString RepeatGlyph = QString::fromUtf8("\xE2\x86\xBB");    // ↻
const QString OpenGlyph = QString::fromUtf8("\xE2\x96\xB8");      // ▸
const QString RemoteGlyph = QString::fromUtf8("\xE2\x86\x97");    // ↗
const QString Separator = QString::fromUtf8(" \xC2\xB7 ");

// Running and finished transfers share the accent tone; MakeRow mutes the status text of a
// finished one itself.
UI::Tone ToneOf(TransferStrip::State s) {
  if (s == TransferStrip::State::Failed) return Ui::DangerTone;
  if (s == TransferStrip::State::Stopped) return Ui::WarningTone;
  return Ui::AccentTone;
}

int Radius(int r) { return int(std::lround(r * UI::Look::CornerScale())); }

QString Colour(const UI::Tone& t) { return t.Color().name(QColor::HexArgb); }

QString Rate(double rate) {
  const double capped = std::min(rate, double(INT64_MAX));
  return Q(Transfers::FormatBytes(int64_t(capped))) + "/s";
}

// Drops fractions of a second and shows hours only from 3600 seconds on: 65 gives 1:05, and 3725
// gives 1:02:05.
QString Clock(double seconds) {
  const int64_t s = int64_t(seconds);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60), (long long)(s % 60));
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
  return buf;
}

// The progress track with its fill, sized to the track's width.
class Bar : public QWidget {
 public:
  // The clamp keeps the fill inside the track even when the reported progress passes the total.
  Bar(double fraction, UI::Tone tone) : fraction_(std::clamp(fraction, 0.0, 1.0)), tone_(tone) { setFixedHeight(3); }
  double Fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double r = Radius(2);
    p.setBrush(Ui::LineTone.Color());
    p.drawRoundedRect(rect(), r, r);
    const double w = std::max(0.0, width() * fraction_);
    if (w > 0) {
      p.setBrush(tone_.Color());
      p.drawRoundedRect(QRectF(0, 0, w, height()), r, r);
    }
  }

 private:
  double fraction_;
  UI::Tone tone_;
};

}  // namespace

// Error carries two meanings once a transfer has ended: absent means it finished, present but
// empty means it was stopped, and present with text means it failed. MakeRow relies on this when
// it reads the error text of a failed view without checking it.
TransferStrip::State TransferStrip::StateOf(const Transfers::View& v) {
  if (v.IsRunning()) return State::Running;
  if (!v.Error) return State::Done;
  return v.Error->empty() ? State::Stopped : State::Failed;
}

TransferStrip::TransferStrip(const std::string& key, std::function<void(const std::string&)> openRemote)
    : key_(key), openRemote_(std::move(openRemote)) {
  setObjectName("transferStrip");
  setStyleSheet(QString("#transferStrip { background: %1; border: 1px solid %2; border-radius: %3px; }")
                    .arg(Colour(Ui::CardTone), Colour(Ui::LineTone))
                    .arg(Radius(12)));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(12, 8, 8, 8);
  v->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(Ui::IconText(StripGlyph, 13, Ui::AccentTone), 0, Qt::AlignVCenter);
  title_ = Ui::Text("", 12.5, std::nullopt, 600);
  summary_ = Ui::Text("", 12, Ui::MutedTone);
  header->addWidget(title_, 0, Qt::AlignVCenter);
  header->addWidget(summary_, 1, Qt::AlignVCenter);
  auto* clear = Ui::Button(Q(Lang::Tr("정리")), false);
  Ui::Classed(Ui::StyleClasses::Small, clear);
  clear->setToolTip(Q(Lang::Tr("끝난 전송을 목록에서 지웁니다")));
  connect(clear, &QPushButton::clicked, this, [this] { ClearFinished(); });
  toggle_ = Ui::GlyphButton(ToggleGlyph, "", 12);
  connect(toggle_, &QToolButton::clicked, this, [this] { ToggleExpanded(); });
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  buttons->addWidget(clear);
  buttons->addWidget(toggle_);
  header->addLayout(buttons);
  v->addLayout(header);
  scroller_ = new QScrollArea;
  scroller_->setWidgetResizable(true);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setMaximumHeight(RowsMaxHeight);
  scroller_->setContentsMargins(0, 8, 10, 0);
  scroller_->setStyleSheet("QScrollArea { background: transparent; margin-top: 8px; }");
  rows_ = new QWidget;
  rows_->setObjectName("transferRows");
  rows_->setStyleSheet("#transferRows { background: transparent; }");
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 10, 0);
  rowsLayout_->setSpacing(4);
  // This stretch stays the last item of the layout and pushes the rows to the top. Refresh inserts
  // rows before it and leaves it in place when clearing, and RowCount subtracts it.
  rowsLayout_->addStretch(1);
  scroller_->setWidget(rows_);
  v->addWidget(scroller_);
  // Starts hidden; the first Refresh that finds a matching transfer shows it.
  hide();
  // Polls while its window is on screen; a closed window stops it.
  timer_.Start(PollMs, PollMs, [this] {
    // Tests the window and not the strip: the strip hides itself when it has no transfers, and
    // would never show again if its own visibility decided whether to poll.
    if (window()->isVisible()) Refresh();
  });
}

// Keeps the SFTP transfers whose peer equals this strip's key, so strips with different keys don't
// show or clear each other's rows.
std::vector<Transfers::View> TransferStrip::OwnViews() const {
  std::vector<Transfers::View> out;
  for (auto& view : Transfers::Views())
    if (view.Kind == Transfers::Kind::Sftp && view.Peer == key_) out.push_back(std::move(view));
  return out;
}

QString TransferStrip::StatusText(const Transfers::View& v) {
  if (v.Waiting) return Q(Lang::Tr("기다리는 중"));
  // Rounds down, so a fraction of 0.999 reads 99% and 100% doesn't appear early. The INT_MAX bound
  // keeps the conversion to int in range.
  const double pct = std::floor(v.Fraction() * 100);
  QString text = QString::number(pct >= double(INT_MAX) ? INT_MAX : int(pct)) + "%";
  // A rate of one byte a second or less is left out as no useful speed.
  if (v.Rate > 1.0) text += Separator + Rate(v.Rate);
  if (auto left = v.Remaining()) text += Separator + Q(Lang::TrFormat("{0} 남음", Clock(left->count()).toStdString()));
  return text;
}

void TransferStrip::Refresh() {
  const auto views = OwnViews();
  setVisible(!views.empty());
  if (views.empty()) return;
  const int64_t version = Transfers::Version();
  const bool anyRunning = std::any_of(views.begin(), views.end(), [](const auto& v) { return v.IsRunning(); });
  // With an unchanged version and nothing running, the rows on show still hold. While a transfer
  // runs, the rows are rebuilt at every poll, because its progress, rate and remaining time must
  // move even if the version doesn't.
  if (version == lastVersion_ && !anyRunning) return;
  lastVersion_ = version;
  const QString title = Q(Lang::TrContext("전송"));
  title_->SetFullText(title);
  // Keeps the title at its full text width plus a small margin, so that a long summary beside it
  // is what gives way.
  title_->setMinimumWidth(title_->fontMetrics().horizontalAdvance(title) + 4);
  std::vector<const Transfers::View*> running;
  for (const auto& v : views)
    if (v.IsRunning()) running.push_back(&v);
  QString summary;
  if (!running.empty()) {
    int64_t done = 0, total = 0;
    double rate = 0;
    for (auto* v : running) {
      done += v->Done;
      total += v->Total;
      rate += v->Rate;
    }
    summary = Q(Lang::TrFormat("{0}개 진행 중", int64_t(running.size())));
    // Guards the division while no total is known. The percentage is taken over the summed bytes
    // and not averaged per transfer: 150 of 400 gives 37%.
    if (total >= 1) summary += Separator + QString::number(done * 100 / total) + "%";
    if (rate > 1.0) summary += Separator + Rate(rate);
  } else {
    // Reached only when nothing is running, so each view here has ended.
    const int64_t failed = std::count_if(views.begin(), views.end(), [](const auto& v) { return StateOf(v) == State::Failed; });
    summary = failed == 0 ? Q(Base::LangCount::Tr("{0}개 전송", int64_t(views.size())))
                          : Q(Lang::TrFormat("{0}개 완료, {1}개 실패", int64_t(views.size()) - failed, failed));
  }
  summary_->SetFullText(summary);
  const bool expanded = Base::Prefs::GetBool(ExpandedKey, true);
  scroller_->setVisible(expanded);
  toggle_->setText(expanded ? ToggleGlyph : QString::fromUtf8("\xE2\x8C\x83"));  // ⌃ when collapsed
  toggle_->setToolTip(Q(expanded ? Lang::Tr("접기") : Lang::Tr("펼치기")));
  // The header is already up to date here. The rows are left as they were, and opening the strip
  // rebuilds them because ToggleExpanded goes through Dirty.
  if (!expanded) return;
  // Stops at one item, which is the trailing stretch. The widget is deleted separately because a
  // layout item doesn't own its widget.
  while (rowsLayout_->count() > 1) {
    QLayoutItem* item = rowsLayout_->takeAt(0);
    delete item->widget();
    delete item;
  }
  std::vector<const Transfers::View*> order;
  for (const auto& v : views) order.push_back(&v);
  // Running transfers come first, then the newest start; the stable sort keeps the list's own
  // order for equal starts. Only pointers into views are sorted, so views must stay unchanged
  // until the rows are made.
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) {
    if (a->IsRunning() != b->IsRunning()) return a->IsRunning();
    return a->Started > b->Started;
  });
  int at = 0;
  for (auto* v : order) rowsLayout_->insertWidget(at++, MakeRow(*v));
}

// Builds one row as a grid of three columns: the direction arrow and the buttons span both lines,
// while the middle column holds the name and status above the progress bar. The state decides the
// tone, the status text and which buttons appear.
QWidget* TransferStrip::MakeRow(const Transfers::View& v) {
  const State state = StateOf(v);
  const UI::Tone tone = ToneOf(state);
  QString status;
  if (state == State::Running) status = StatusText(v);
  else if (state == State::Failed) status = Q(Lang::Tr("실패"));
  else if (state == State::Stopped) status = Q(Lang::Tr("중지됨"));
  else status = Q(Lang::Tr("완료"));

  auto* row = new QFrame;
  row->setObjectName("transferRow");
  row->setFixedHeight(42);
  row->setStyleSheet(QString("#transferRow { background: %1; border-radius: %2px; }").arg(Colour(Ui::SubtleTone)).arg(Radius(8)));
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(8, 0, 4, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(0);
  grid->setColumnMinimumWidth(0, 18);
  grid->setColumnMinimumWidth(2, 54);
  grid->setColumnStretch(1, 1);
  grid->addWidget(Ui::IconText(v.Outgoing ? UpGlyph : DownGlyph, 13, tone), 0, 0, 2, 1, Qt::AlignVCenter);

  QString title = v.Items.empty() ? QString::fromUtf8("\xE2\x80\x94") : Q(v.Items.front().Name);
  // Names the first item and counts the others: three files starting with a.txt show a.txt and 2
  // more.
  if (v.Files >= 2) title = Q(Lang::TrFormat("{0} 외 {1}개", title.toStdString(), int64_t(v.Files - 1)));
  auto* line = new QHBoxLayout;
  line->setSpacing(0);
  // The label below is set to rich text for the coloured error part, so names and error messages
  // must be escaped, or a < in a file name would be read as markup.
  QString text = title.toHtmlEscaped();
  QString tip = title;
  if (state == State::Failed) {
    text += QString("<span style='color:%1; font-size:11.5pt'>%2%3</span>")
                .arg(Ui::DangerTone.Color().name(), Separator, Q(*v.Error).toHtmlEscaped());
    tip += Separator + Q(*v.Error);
  }
  auto* name = Ui::Text(text, 12.5, Ui::TextTone, 400);
  name->setObjectName("rowTitle");
  name->setTextFormat(Qt::RichText);
  name->setToolTip(tip);
  auto* statusText = Ui::Text(status, 11.5, state == State::Done ? Ui::MutedTone : tone);
  statusText->setObjectName("rowStatus");
  statusText->setFont(QFont(FilePane::MonoFont(), statusText->font().pointSize()));
  statusText->setContentsMargins(10, 0, 0, 0);
  line->addWidget(name, 1, Qt::AlignVCenter);
  line->addWidget(statusText, 0, Qt::AlignVCenter);
  grid->addLayout(line, 0, 1, Qt::AlignBottom);
  auto* barBox = new QVBoxLayout;
  barBox->setContentsMargins(0, 5, 0, 0);
  // A finished transfer gets a full bar whatever fraction it last reported, for example when its
  // total was zero.
  barBox->addWidget(new Bar(state == State::Done ? 1.0 : v.Fraction(), tone));
  grid->addLayout(barBox, 1, 1, Qt::AlignTop);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(2);
  actions->addStretch(1);
  // Adds one button to the row. The strip is the connection's context object, so a handler that
  // captures this can't run after the strip is gone.
  auto action = [&](const QString& glyph, const std::string& tipText, double size, const char* id, std::function<void()> fn) {
    auto* b = Ui::GlyphButton(glyph, Q(tipText), size);
    b->setObjectName(id);
    b->setFixedSize(26, 26);
    connect(b, &QToolButton::clicked, this, std::move(fn));
    actions->addWidget(b);
  };
  // The handlers capture the id by value, because v lives in Refresh's local list and is gone by
  // the time a button is clicked.
  const int64_t id = v.Id;
  if (state == State::Running && v.CanCancel)
    action(StopGlyph, Lang::Tr("중지"), 11, "stop", [this, id] {
      Transfers::Cancel(id);
      Dirty();
    });
  if (state != State::Running && v.CanRetry)
    action(RepeatGlyph, Lang::Tr("다시 시도"), 12, "repeat", [this, id] {
      Transfers::Retry(id);
      Dirty();
    });
  // With running and failed excluded, this leaves finished and stopped transfers that have a local
  // folder.
  if (state != State::Running && state != State::Failed && !v.Folder.empty()) {
    const std::string place = v.Folder;
    action(OpenGlyph, Lang::Tr("열기"), 12, "open", [place] { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(place))); });
  }
  // Offered for uploads only, and only when the strip was given a callback to show the remote
  // path.
  if (state != State::Running && state != State::Failed && v.Outgoing && !v.RemotePath.empty() && openRemote_) {
    const std::string remote = v.RemotePath;
    action(RemoteGlyph, Lang::Tr("서버에서 보기"), 12, "showRemote", [this, remote] {
      Base::App::Log("transfer strip: show remote " + remote);
      openRemote_(remote);
    });
  }
  grid->addLayout(actions, 0, 2, 2, 1, Qt::AlignVCenter | Qt::AlignRight);
  return row;
}

void TransferStrip::Dirty() {
  // Makes the version comparison in Refresh fail, so it rebuilds even when nothing is running.
  // This relies on Transfers::Version() not returning -1.
  lastVersion_ = -1;
  Refresh();
}

void TransferStrip::ClearFinished() {
  // Walks the strip's own list from OwnViews, so removing entries from Transfers doesn't disturb
  // the loop. Running transfers stay.
  for (const auto& v : OwnViews())
    if (!v.IsRunning()) Transfers::Remove(v.Id);
  Dirty();
}

void TransferStrip::ToggleExpanded() {
  // The default of true must match the one in Refresh, or the first click on an unset preference
  // would seem to do nothing. The value is kept in the preferences and not in this strip, so other
  // strips read it at their next rebuild.
  Base::Prefs::SetBool(ExpandedKey, !Base::Prefs::GetBool(ExpandedKey, true));
  Dirty();
}

QString TransferStrip::Summary() const { return summary_->FullText(); }

// Leaves out the trailing stretch. It counts the rows last built, which remain in the layout while
// the strip is collapsed.
int TransferStrip::RowCount() const { return rowsLayout_->count() - 1; }

}  // namespace Pylonar::Sftp
