/*
 * Builds the notice list: a header with counts, filter chips, rows grouped by day and a button for
 * more. The constructor creates only the fixed frame, and Refresh must be called to fill it.
 * Refresh takes a new snapshot from the source and rebuilds chips and rows from nothing, while
 * filter_ and limit_ carry the user's choice from one call to the next. Buttons and menus in a row
 * change the store, not the widgets, so the owner of the list has to call Refresh when the store
 * changes, as NoticeBell does.
 */
#include "main/ui/notices/notice_panel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/controls.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/notices/notice_texts.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::Notices;

namespace {
const QString BellGlyph = QString(QChar(0x2691));
const QString CheckGlyph = QString(QChar(0x2713));
const QString BinGlyph = QString(QChar(0x2715));

// A clickable frame: a left-button release runs the action.
class Clickable : public CardFrame {
 public:
  Clickable(double radius, std::function<void()> click) : CardFrame(radius), click_(std::move(click)) {
    setCursor(Qt::PointingHandCursor);
  }
  // Set from outside after construction, because the handlers that Row installs need the pointer
  // to the finished row.
  std::function<void(QContextMenuEvent*)> menu;
  std::function<void(bool)> hover;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Qt sends the release to the widget that got the press, even when the pointer has left it.
    // The rect test lets the user cancel a click by dragging away before letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && click_) click_();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (menu) menu(e);
  }
  void enterEvent(QEnterEvent*) override {
    if (hover) hover(true);
  }
  void leaveEvent(QEvent*) override {
    if (hover) hover(false);
  }

 private:
  std::function<void()> click_;
};

// Takes a removed item's widget out of sight; it is deleted later, since the click that
// refreshes the list may come from that very widget.
void Discard(QLayoutItem* item) {
  if (QWidget* w = item->widget()) {
    w->hide();
    w->deleteLater();
  }
  // The layout item came from takeAt, so it is ours to delete; this does not delete the widget it
  // pointed to.
  delete item;
}

// Builds one filter button. The selection is fixed at creation, and a change of filter shows
// because Refresh builds new chips.
QWidget* Chip(const QString& label, bool selected, std::function<void()> click) {
  auto* chip = new Clickable(12, std::move(click));
  chip->fill = selected ? Ui::Brush(Ui::Accent, 56) : Ui::Subtle;
  chip->border = selected ? Ui::AccentText : Ui::Line;
  chip->setProperty("selected", selected);
  auto* l = new QHBoxLayout(chip);
  l->setContentsMargins(10, 3, 10, 3);
  l->addWidget(Ui::Text(label, 12, selected ? Ui::AccentText : Ui::Secondary, selected ? 600 : 400));
  return chip;
}
}  // namespace

// Without a clockOffset callback the local clock is used as it is. With a local time of 1000000
// and an offset of -2000 the result is 998000.
int64_t NoticeNow(const NoticeNeighbours& neighbours) { return Sys::UnixMs() + (neighbours.clockOffset ? neighbours.clockOffset() : 0); }

NoticeList::NoticeList(QWidget* owner, Source source, NoticeNeighbours neighbours, std::function<void(const Base::Notice&)> open)
    : owner_(owner), source_(std::move(source)), neighbours_(std::move(neighbours)), open_(std::move(open)) {
  setObjectName("NoticeList");
  setFixedWidth(NoticeRules::PanelWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(12, 12, 12, 10);
  v->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 6);
  header->addWidget(Ui::Text(Q(Lang::Tr("알림")), 15, Ui::Strong, 600));
  count_ = Ui::Text("", 13, Ui::Secondary, 600);
  header->addSpacing(6);
  header->addWidget(count_);
  header->addStretch(1);
  markAll_ = Ui::GlyphButton(CheckGlyph, Q(Lang::Tr("모두 읽음으로 표시")), 13);
  markAll_->setObjectName("NoticeMarkAll");
  clear_ = Ui::GlyphButton(BinGlyph, Q(Lang::Tr("모두 지우기")), 13);
  clear_->setObjectName("NoticeClearAll");
  header->addWidget(markAll_);
  header->addSpacing(2);
  header->addWidget(clear_);
  v->addLayout(header);
  // Marking all as read happens at once, while clearing below asks first.
  connect(markAll_, &QToolButton::clicked, this, [] { Notices::MarkAllRead(); });
  connect(clear_, &QToolButton::clicked, this, [this] {
    // The question is shown over the owner, or over this list's window if the owner is gone. After
    // Ask returns only the static store call follows, and no member is read.
    if (Dialogs::Ask(owner_ ? owner_.data() : window(), Q(Lang::Tr("알림 모두 지우기")), Q(Lang::Tr("모든 알림을 지울까요?")), Q(Lang::Tr("지우기")), false))
      Notices::Clear();
  });

  chips_ = new QWidget;
  chipLayout_ = new FlowLayout(chips_, 0);
  chips_->setContentsMargins(0, 0, 0, 8);
  v->addWidget(chips_);

  auto* content = new QWidget;
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(0, 0, 12, 0);
  list_->setSpacing(2);
  // Keeps a few rows together at the top; otherwise the layout would spread them over the height
  // of the scroll area.
  list_->setAlignment(Qt::AlignTop);
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidget(content);
  v->addWidget(scroll_, 1);

  auto* hint = Ui::Text(Q(Lang::Tr("알림은 30일 동안 보관됩니다.")), 11.5, Ui::Muted);
  hint->setContentsMargins(2, 8, 0, 0);
  v->addWidget(hint);
}

// The limit set by the last Refresh, not the height the scroll area has at the moment.
int NoticeList::ListHeight() const { return scroll_->maximumHeight(); }

QString NoticeList::CountText() const { return count_->FullText(); }

// Returns the chips in layout order. Filters without notices have no chip, so a position is not a
// filter number: if only hosts have notices, the third chip is filter 4.
std::vector<QWidget*> NoticeList::Chips() const {
  std::vector<QWidget*> out;
  for (int i = 0; i < chipLayout_->count(); ++i)
    if (QWidget* w = chipLayout_->itemAt(i)->widget()) out.push_back(w);
  return out;
}

void NoticeList::ChooseFilter(int filter) {
  filter_ = filter;
  // A list extended with ShowMore starts again from one page when the filter changes.
  limit_ = NoticeRules::PageSize;
  Refresh();
}

// The larger limit stays in force over later refreshes, so a redraw by timer does not fold the
// list up again.
void NoticeList::ShowMore() {
  limit_ += NoticeRules::PageSize;
  Refresh();
}

// Redraws everything from one snapshot, so the counts, chips and rows agree with each other. The
// counts in the header cover all notices, and only the rows follow the filter.
void NoticeList::Refresh() {
  // The owner's height can change between refreshes, so the limit is worked out each time; 0
  // stands for an owner that no longer exists.
  scroll_->setMaximumHeight(NoticeRules::ListHeight(owner_ ? owner_->height() : 0));
  const std::vector<Base::Notice> all = source_ ? source_() : std::vector<Base::Notice>{};
  const auto unread = std::count_if(all.begin(), all.end(), [](const Base::Notice& n) { return !n.Read; });
  if (all.empty())
    count_->SetFullText({});
  else if (unread < 1)
    count_->SetFullText(Q(Base::LangCount::Tr("알림 {0}개", static_cast<int64_t>(all.size()))));
  else
    count_->SetFullText(Q(Base::LangCount::Tr("알림 {0}개 · 읽지 않음 {1}", static_cast<int64_t>(all.size()), static_cast<int64_t>(unread))));
  markAll_->setVisible(unread > 0);
  clear_->setVisible(!all.empty());

  // The new chips are added to the same layout, so the old ones have to go first. This also holds
  // when the call comes from a chip's own click through ChooseFilter.
  while (QLayoutItem* item = chipLayout_->takeAt(0)) {
    Discard(item);
  }
  for (int i = 0; i < NoticeRules::FilterCount; ++i) {
    // The number of matches decides whether the chip appears, and for the unread filter it is also
    // written on it: with 3 unread notices the label ends in "· 3".
    const auto n = static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [i](const Base::Notice& x) { return NoticeRules::Matches(i, x); }));
    if (!NoticeRules::ChipShown(i, n)) continue;
    QString label = Q(NoticeRules::FilterLabel(i));
    if (i == 1 && n > 0) label += " · " + QString::number(n);
    QWidget* chip = Chip(label, i == filter_, [this, i] { ChooseFilter(i); });
    chip->setContentsMargins(0, 0, 6, 4);
    chipLayout_->addWidget(chip);
  }

  while (QLayoutItem* item = list_->takeAt(0)) {
    Discard(item);
  }
  // Reset before the early return below, so that RowCount and MoreCount give 0 for an empty list.
  rows_ = 0;
  more_ = 0;
  // Holds pointers into all, which must stay alive and unchanged until the rows are built.
  std::vector<const Base::Notice*> filtered;
  for (const auto& n : all)
    if (NoticeRules::Matches(filter_, n)) filtered.push_back(&n);
  if (filtered.empty()) {
    auto* empty = new QWidget;
    auto* e = new QVBoxLayout(empty);
    e->setContentsMargins(0, 26, 0, 26);
    e->setSpacing(8);
    auto* glyph = Ui::IconText(BellGlyph, 28, Ui::Muted);
    glyph->setAlignment(Qt::AlignCenter);
    e->addWidget(glyph, 0, Qt::AlignHCenter);
    // Tells an empty store apart from a filter that matches nothing.
    e->addWidget(Ui::Text(filter_ == 0 ? Q(Lang::Tr("알림이 없습니다")) : Q(Lang::Tr("이 분류에는 알림이 없습니다")), 13.5, Ui::Secondary), 0,
                 Qt::AlignHCenter);
    list_->addWidget(empty);
    return;
  }
  const int64_t now = NoticeNow(neighbours_);
  // The page is cut from the filtered notices, so the limit counts visible rows and not stored
  // ones.
  const NoticeRules::Page page = NoticeRules::PageOf(filtered.size(), limit_);
  QString previous;
  for (size_t i = 0; i < page.rows; ++i) {
    const QString day = NoticeDayLabel(filtered[i]->Time);
    // A heading appears where the day differs from the row before. The rows keep the order of the
    // source, so notices of one day must be adjacent there to share a single heading.
    if (day != previous) {
      auto* head = Ui::Text(day, 11.5, Ui::Secondary, 600);
      // The first heading needs no gap above it; later ones get 10 pixels to set them off from the
      // previous day.
      head->setContentsMargins(4, list_->count() > 0 ? 10 : 0, 0, 4);
      list_->addWidget(head);
      previous = day;
    }
    list_->addWidget(Row(*filtered[i], now));
    ++rows_;
  }
  if (page.more > 0) {
    // This is the number the next press adds, which PageOf limits to one page, and not all that
    // remain.
    more_ = static_cast<int>(page.more);
    auto* more = Ui::Button(Q(Base::LangCount::Tr("{0}개 더 보기", static_cast<int64_t>(page.more))), false);
    more->setObjectName("NoticeMore");
    connect(more, &QPushButton::clicked, this, [this] { ShowMore(); });
    auto* holder = new QWidget;
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 10, 0, 4);
    h->addWidget(more, 0, Qt::AlignHCenter);
    list_->addWidget(holder);
  }
}

// Builds one row. The handlers keep copies of the id or of the whole notice, because the snapshot
// the reference points into ends with Refresh while the row lives on. The time passed in is shared
// by all rows of one refresh.
QWidget* NoticeList::Row(const Base::Notice& notice, int64_t now) {
  const std::string id = notice.Id;
  auto* row = new Clickable(8, [this, notice] {
    // The notice is marked before open_ runs, since open_ may close the popup that holds this row.
    Notices::MarkRead(notice.Id);
    if (open_) open_(notice);
  });
  row->setObjectName("NoticeRow");
  row->fill = Tone::Fixed(0);
  row->border = Tone::Fixed(0);
  auto* g = new QGridLayout(row);
  g->setContentsMargins(4, 6, 2, 6);
  g->setHorizontalSpacing(0);
  auto* dot = new CardFrame(3);
  dot->fill = Ui::AccentText;
  dot->border = Ui::AccentText;
  dot->setFixedSize(6, 6);
  dot->setVisible(!notice.Read);
  g->addWidget(dot, 0, 0, Qt::AlignVCenter);
  const NoticeRules::NoticeLook look = NoticeRules::LookOf(notice);
  g->addWidget(Ui::IconText(QString::fromUtf8(look.glyph), 14, NoticeTone(look.tone)), 0, 1, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->setContentsMargins(4, 0, 6, 0);
  texts->addWidget(Ui::Text(Q(notice.Title), 12.5, Ui::Strong, notice.Read ? 400 : 600));
  // Line breaks become spaces so that the preview stays on one line; the tooltip keeps the text as
  // it was.
  if (!notice.Text.empty())
    texts->addWidget(Ui::Text(Q(notice.Text).replace('\n', ' '), 11.5, Ui::Secondary));
  if (NoticeRules::IsApproval(notice)) {
    if (!NoticeRules::ApprovalOpen(notice, now, neighbours_.device)) {
      texts->addWidget(Ui::Text(Q(Lang::Tr("요청이 만료되었거나 이미 처리되었습니다")), 11, Ui::Danger));
    } else {
      // An approval still open has two wordings: the device itself is asking, or the user is
      // invited to click and decide.
      const bool asked = neighbours_.device && neighbours_.device(notice.Target).openAsk;
      texts->addWidget(Ui::Text(asked ? Q(Lang::Tr("이 기기가 승인을 기다리고 있습니다")) : Q(Lang::Tr("눌러서 승인 여부를 정하세요")), 11, Ui::Warning));
    }
  }
  g->addLayout(texts, 0, 2);
  g->setColumnStretch(2, 1);
  auto* time = Ui::Text(NoticeRelativeTime(notice.Time), 11, Ui::Muted);
  time->setContentsMargins(0, 1, 2, 0);
  g->addWidget(time, 0, 3, Qt::AlignTop);
  auto* del = Ui::GlyphButton(BinGlyph, Q(Lang::Tr("삭제")), 9);
  del->setFixedSize(22, 22);
  del->setObjectName("NoticeDelete");
  QSizePolicy keep = del->sizePolicy();
  // The delete button is hidden until the pointer enters the row. Its space stays reserved, so the
  // time and title do not shift when it appears.
  keep.setRetainSizeWhenHidden(true);
  del->setSizePolicy(keep);
  g->addWidget(del, 0, 4, Qt::AlignTop);
  connect(del, &QToolButton::clicked, row, [id] { Notices::Remove(id); });
  row->setToolTip(notice.Text.empty() ? Q(notice.Title) : Q(notice.Title) + " — " + Q(notice.Text));
  QPointer<QToolButton> delPtr(del);
  del->setVisible(false);
  // The function is stored in the row itself, so the plain row pointer cannot outlive its target;
  // the button is reached through a QPointer.
  row->hover = [row, delPtr](bool in) {
    row->fill = in ? Ui::Subtle : Tone::Fixed(0);
    if (delPtr) delPtr->setVisible(in);
    row->update();
  };
  // The state at drawing time decides both the wording and the effect of the menu entry: a row
  // drawn as read offers to mark it unread and calls SetRead with false.
  const bool read = notice.Read;
  row->menu = [id, read, row](QContextMenuEvent* e) {
    QMenu menu(row);
    menu.addAction(CheckGlyph + "  " + (read ? Q(Lang::Tr("읽지 않음으로 표시")) : Q(Lang::Tr("읽음으로 표시"))), [id, read] {
      Notices::SetRead(id, !read);
    });
    menu.addAction(BinGlyph + "  " + Q(Lang::Tr("삭제")), [id] { Notices::Remove(id); });
    menu.exec(e->globalPos());
  };
  return row;
}

}  // namespace Pylonar::UI
