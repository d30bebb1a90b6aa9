/*
 * Runs the settings dialog: a navigation list beside a scroller that holds either one page or the
 * results of a search. ShowPage and ShowResults fill the scroller, both through SetContent. Rows
 * report to the window through the shared link_, which is emptied when the dialog closes, so rows
 * that live longer reach nothing. A press inside the results makes them stale: the cache is
 * dropped, and a later refresh builds the pages anew. SettingsOpener keeps track of the window now
 * open, so that a request for another page reuses it.
 */
#include "main/ui/settings/settings_window.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_helpers.h"
#include "main/ui/settings/settings_search.h"

namespace Pylonar::UI {

using Base::Prefs;


namespace {
const QString SettingsGlyph(QChar(0x2699));  // ⚙
const QString UndoGlyph(QChar(0x21B6));      // ↶
constexpr const char* WarmUpQuery = "설정";

QScrollArea* PlainScroller() {
  auto* s = new QScrollArea;
  s->setFrameShape(QFrame::NoFrame);
  s->setWidgetResizable(true);
  s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  s->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  s->viewport()->setAutoFillBackground(false);
  return s;
}

// Calls back on one kind of event of a watched object.
class EventHook : public QObject {
 public:
  EventHook(QObject* parent, QEvent::Type type, std::function<void(QObject*, QEvent*)> fn)
      : QObject(parent), type_(type), fn_(std::move(fn)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == type_) fn_(o, e);
    return false;
  }

 private:
  QEvent::Type type_;
  std::function<void(QObject*, QEvent*)> fn_;
};

// The page wrapped for the scroller: a right margin, and space below it.
QWidget* Padded(QWidget* inner) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 14, 0);
  v->setSpacing(0);
  v->addWidget(inner);
  v->addStretch(1);
  return box;
}
}  // namespace

bool SettingsOpener::GoTo(const std::string& id) {
  // A closed window can still be the current one until Run returns, so its flag is asked as well.
  if (!open_ || open_->Closed()) return false;
  open_->ShowPage(id);
  return true;
}

// Runs the dialog modally and returns its result, which is empty also when LockShown keeps it from
// opening; the close button closes with an empty result too.
std::optional<bool> SettingsOpener::Open(QWidget* owner, const std::string& pageId, bool singlePage) {
  if (LockShown(owner)) {
    if (neighbours_.bringToFront) neighbours_.bringToFront(owner);
    return std::nullopt;
  }
  SettingsWindow window(owner, pageId, singlePage, {}, this);
  // A page may open the window again once this one has closed; this one is shown again after.
  SettingsWindow* before = std::exchange(open_, &window);
  auto result = window.Run();
  // Windows nest: with A open and B opened from it, open_ is B while B runs and A again
  // afterwards. Without this line open_ would point at a window object that is gone.
  open_ = before;
  return result;
}

void SettingsOpener::Show(QWidget* owner, const std::string& pageId) {
  if (!GoTo(pageId)) Open(owner, pageId, false);
}

int SettingsWindow::WorkAreaHeight(QWidget* control) {
  QScreen* s = control ? Ui::ScreenOf(control) : QGuiApplication::primaryScreen();
  return s ? s->availableGeometry().height() : 900;
}

SettingsWindow::SettingsWindow(QWidget* owner, const std::string& pageId, bool singlePage,
                               std::vector<SettingsPage> pages, SettingsOpener* opener)
    : owner_(owner), opener_(opener), requested_(pageId), single_(singlePage),
      pages_(pages.empty() ? SettingsPages::List() : std::move(pages)),
      link_(std::make_shared<SettingsWindowLink>()) {
  Build();
}

// The timers and the link go first, as their callbacks use this window. Detach leaves the cached
// pages without a parent, which is when the cache deletes them itself; the dialog comes last and
// takes the remaining widgets along.
SettingsWindow::~SettingsWindow() {
  searchTimer_.Stop();
  refreshTimer_.Stop();
  undoTimer_.Stop();
  *link_ = {};
  SettingRows::StopBuildingFor(link_);
  if (cache_) cache_->Detach();
  cache_.reset();
  delete dialog_;
}

std::optional<bool> SettingsWindow::Run() { return dialog_->ShowModal(); }

SettingsPageContext SettingsWindow::Context() const {
  return {owner_, dialog_, false, opener_, opener_ ? opener_->Services() : nullptr};
}

QWidget* SettingsWindow::NavColumn() const { return navScroller_; }
QWidget* SettingsWindow::Content() const { return scroller_->widget(); }

// Makes the widgets once. The order matters toward the end: the link, the search box and the
// navigation items have to exist before the first ShowPage, which marks an item, builds rows with
// the link and fills the scroller.
void SettingsWindow::Build() {
  using Base::Lang;
  dialog_ = new Modal(owner_, Tr("설정"), QString::fromStdString(Lang::TrFormat("Pylonar 버전 {0}", Prefs::Version())),
                      SettingsGlyph, std::nullopt, single_ ? SinglePageWidth : Width);

  root_ = new QWidget;
  grid_ = new QGridLayout(root_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(0);
  // The dialog sets the width; the layout below adapts to it.
  grid_->setSizeConstraint(QLayout::SetNoConstraint);
  // The maximum is applied before the minimum, so on a very low screen MinContentHeight wins, even
  // over the room there is.
  root_->setFixedHeight(std::max(MinContentHeight, std::min(MaxContentHeight, WorkAreaHeight(owner_) - HeightReserve)));

  // The page list.
  navScroller_ = PlainScroller();
  navScroller_->setFixedWidth(WideNavWidth);
  navPanel_ = new QWidget;
  navLayout_ = new QVBoxLayout(navPanel_);
  navLayout_->setContentsMargins(0, 0, NavRightMargin, 0);
  navLayout_->setSpacing(3);
  navScroller_->setWidget(navPanel_);
  grid_->addWidget(navScroller_, 0, 0);

  // The page side: the compact search place, the pinned header, the page, the undo bar over it.
  auto* right = new QWidget;
  auto* rows = new QGridLayout(right);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  compactHost_ = new QWidget;
  auto* compactLayout = new QVBoxLayout(compactHost_);
  compactLayout->setContentsMargins(0, 0, 0, 0);
  headerHost_ = new QWidget;
  auto* headerLayout = new QVBoxLayout(headerHost_);
  headerLayout->setContentsMargins(0, 0, 10, 4);
  scroller_ = PlainScroller();
  rows->addWidget(compactHost_, 0, 0);
  rows->addWidget(headerHost_, 1, 0);
  rows->addWidget(scroller_, 2, 0);
  rows->setRowStretch(2, 1);
  grid_->addWidget(right, 0, 1);
  grid_->setColumnStretch(1, 1);

  // The undo bar.
  undoBar_ = new QWidget;
  auto* holder = new QVBoxLayout(undoBar_);
  holder->setContentsMargins(10, 0, 24, 10);
  auto* bar = new CardFrame(12);
  bar->fill = Ui::SubtleTone;
  bar->border = Ui::LineTone;
  bar->setMaximumWidth(560);
  auto* shadow = new QGraphicsDropShadowEffect(bar);
  shadow->setOffset(0, 3);
  shadow->setBlurRadius(18);
  shadow->setColor(QColor(0, 0, 0, 110));
  bar->setGraphicsEffect(shadow);
  auto* line = new QHBoxLayout(bar);
  line->setContentsMargins(14, 8, 8, 8);
  line->setSpacing(0);
  line->addWidget(Ui::IconText(UndoGlyph, 14, Ui::SubTone));
  undoText_ = Ui::Text(QString(), 13, Ui::TextTone, 400, true);
  undoText_->setContentsMargins(10, 0, 0, 0);
  line->addWidget(undoText_, 1);
  auto* undoButton = Ui::Button(Tr("되돌리기"), false);
  line->addSpacing(12);
  line->addWidget(undoButton);
  QObject::connect(undoButton, &QPushButton::clicked, undoBar_, [this] { RunUndo(); });
  holder->addWidget(bar);
  undoBar_->setHidden(true);
  // Shares the scroller's grid cell and so floats over the bottom of the page without taking room
  // from it; OfferUndo raises it.
  rows->addWidget(undoBar_, 2, 0, Qt::AlignBottom | Qt::AlignHCenter);

  // What rows and other windows reach of this window.
  link_->offerUndo = [this](std::optional<std::string> key, const QString& text, std::function<void()> undo) {
    OfferUndo(std::move(key), text, std::move(undo));
  };
  // The window object lives on until Run has returned, so closing has to silence the timers and
  // rows itself instead of leaving that to the destructor.
  dialog_->Closed.connect([this] {
    searchTimer_.Stop();
    refreshTimer_.Stop();
    undoTimer_.Stop();
    closed_ = true;
    *link_ = {};
  });
  SettingsHelpers::RebuildOnLookChange(
      dialog_, [this] { return current_; }, [this](const std::string& id) { ShowPage(id); }, scroller_);

  // The search box and the page list.
  searchHolder_ = new QWidget;
  auto* searchLayout = new QVBoxLayout(searchHolder_);
  searchLayout->setContentsMargins(0, 0, 0, 10);
  search_ = new SearchBox;
  search_->setObjectName("settingsSearch");
  search_->setPlaceholderText(Tr("설정 검색"));
  searchLayout->addWidget(search_);
  search_->changed = [this] { OnTyped(); };
  search_->focused = [this] {
    // Posted, so that building the pages does not hold up the focus change itself.
    QTimer::singleShot(0, dialog_, [this] { WarmUp(); });
  };
  navLayout_->addWidget(searchHolder_);
  for (const SettingsPage& page : pages_) {
    QString label = page.label ? page.label() : QString::fromStdString(page.id);
    auto* item = new NavItem(page.id == "ssh" ? QStringLiteral(">_") : page.glyph, label, page.id == "ssh",
                             [this, id = page.id] { ShowPage(id); });
    nav_.emplace_back(page.id, item);
    navLayout_->addWidget(item);
  }
  navLayout_->addStretch(1);
  // The wide list is as wide as its longest label needs, so that no page's name is cut.
  for (auto& [id, item] : nav_) wideNavWidth_ = std::max(wideNavWidth_, item->WholeWidth() + NavRightMargin);
  wideNavWidth_ = std::min(wideNavWidth_, MaxNavWidth);
  navScroller_->setFixedWidth(wideNavWidth_);

  // Stale results are refreshed when the person comes back to the window below.
  if (owner_) {
    QWidget* top = owner_->window();
    // Owned by the dialog, so the hook on the owner's window is removed with it.
    top->installEventFilter(new EventHook(dialog_, QEvent::WindowActivate, [this](QObject*, QEvent*) { Refresh(); }));
  }
  // A press inside the results: its change makes them stale.
  qApp->installEventFilter(new EventHook(dialog_, QEvent::MouseButtonPress, [this](QObject* o, QEvent*) {
    auto* w = qobject_cast<QWidget*>(o);
    if (resultsShown_ && w && scroller_->widget() && (w == scroller_->widget() || scroller_->widget()->isAncestorOf(w)))
      DropCache();
  }));

  auto known = std::find_if(pages_.begin(), pages_.end(), [&](const SettingsPage& p) { return p.id == requested_; });
  ShowPage(known != pages_.end() ? requested_ : std::string(SettingsPages::General));

  // A single page hides the list, and with it the search box, so no resize is watched and Arrange
  // does not run.
  if (single_) navScroller_->setHidden(true);
  else
    root_->installEventFilter(new EventHook(root_, QEvent::Resize, [this](QObject*, QEvent* e) {
      Arrange(static_cast<QResizeEvent*>(e)->size().width());
    }));
  dialog_->Fitted.connect([this](int h) {
    root_->setFixedHeight(std::max(MinContentHeight, std::min(MaxContentHeight, h - HeightReserve)));
  });
  dialog_->SetContent(root_);
  dialog_->AddButton(Tr("닫기"), true, [this] { dialog_->Close(std::nullopt); }, std::nullopt, false);
}

void SettingsWindow::SelectNav(const std::string& id) {
  for (auto& [pid, item] : nav_) item->SetCurrent(pid == id);
}

void SettingsWindow::SetContent(QWidget* content, bool keepOffset, int offset) {
  // setWidget would delete the old content at once; takeWidget leaves that to the deleteLater
  // below.
  if (QWidget* old = scroller_->takeWidget()) {
    // Later: the press that asked for this may come from inside the old content.
    old->hide();
    old->deleteLater();
  }
  scroller_->setWidget(content);
  content->show();
  int value = keepOffset ? offset : 0;
  // Set now and again once the layout has run, since the scroll range of new content may not be
  // known yet and would cut the value. The posted call does nothing if other content has come in
  // meanwhile.
  scroller_->verticalScrollBar()->setValue(value);
  QPointer<QScrollArea> s(scroller_);
  QPointer<QWidget> c(content);
  QTimer::singleShot(0, scroller_, [s, c, value] {
    if (s && c && s->widget() == c) s->verticalScrollBar()->setValue(value);
  });
}

// Builds the page afresh on each call, also for the id already shown, which is how a reset or a
// look change redraws it. An unknown id falls back to the general page, then to the first one;
// with no pages nothing happens.
void SettingsWindow::ShowPage(const std::string& pageId) {
  auto entry = std::find_if(pages_.begin(), pages_.end(), [&](const SettingsPage& p) { return p.id == pageId; });
  if (entry == pages_.end())
    entry = std::find_if(pages_.begin(), pages_.end(), [](const SettingsPage& p) { return p.id == SettingsPages::General; });
  if (entry == pages_.end()) entry = pages_.begin();
  if (entry == pages_.end()) return;
  const std::string id = entry->id;
  bool animate = !current_.empty() && current_ != id;
  current_ = id;
  SelectNav(id);

  SettingRows::BuildFor(link_);
  // Key collection runs just around the build, so that rows look for their setting among the keys
  // this page has read. An exception from the builder is caught below so that collection is
  // switched off and EndPage is still called.
  SettingRows::BeginPage(SettingsPages::Tracked(id));
  Prefs::CollectReadKeys(true);
  QWidget* page = nullptr;
  try {
    page = entry->build(Context());
  } catch (const std::exception& e) {
    Base::App::Log("Settings: the page " + id + " did not build: " + e.what());
  }
  Prefs::CollectReadKeys(false);
  std::vector<UndoRow> rows = SettingRows::EndPage();
  // This callback belongs to the page being replaced, so it is cleared before ResetBar runs for
  // the new one.
  link_->refreshResetBar = nullptr;
  if (!page) {
    page = SettingRows::PageHead(entry->label ? entry->label() : QString::fromStdString(id));
    page->layout()->addWidget(Ui::Text(Tr("이 쪽을 보여 주지 못했습니다. 기록에 자세한 내용이 있습니다."), 13.5, Ui::SubTone, 400, true));
  }

  if (!rows.empty() && page->layout()) {
    page->layout()->addWidget(SettingRows::ResetBar(link_, dialog_, rows, [this, id] { ShowPage(id); }));
    std::string keys;
    for (const auto& r : rows) keys += (keys.empty() ? "" : ",") + r.Key;
    Base::App::Log("Settings: page " + id + " tracks " + std::to_string(rows.size()) + " rows: " + keys);
  }

  // The pinned header stays above the scrolling page.
  QLayout* headerLayout = headerHost_->layout();
  // takeAt hands over the layout item but does not delete its widget, so both are released here;
  // the widget later, as the press being handled may come from inside it.
  while (QLayoutItem* item = headerLayout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  QLayout* pageLayout = page->layout();
  for (int i = 0; pageLayout && i < pageLayout->count(); ++i) {
    QWidget* w = pageLayout->itemAt(i)->widget();
    if (w && w->property(SettingsRole::Property).toString() == SettingsRole::PinnedHeader) {
      // Just the first pinned header moves. Removing it shifts the later indices, so the loop must
      // not go on.
      pageLayout->removeWidget(w);
      headerLayout->addWidget(w);
      w->show();
      break;
    }
  }

  // SetContent is about to discard the results view, which would take the cached pages along.
  if (cache_) cache_->Detach();
  resultsShown_ = false;
  QWidget* wrapped = Padded(page);
  SetContent(wrapped, false, 0);
  if (animate) Motion::SlideIn(page, 14);
  if (entry->shown) {
    SettingsPageContext context = Context();
    auto shown = entry->shown;
    QTimer::singleShot(0, dialog_, [shown, context] { shown(context); });
  }
}

void SettingsWindow::Arrange(int width) {
  bool compact = width < CompactBelow;
  compact_ = compact;
  navScroller_->setFixedWidth(compact ? CompactNavWidth : wideNavWidth_);
  navLayout_->setContentsMargins(0, 0, compact ? 10 : NavRightMargin, 0);
  for (auto& [id, item] : nav_) item->SetCompact(compact);
  QWidget* target = compact ? compactHost_ : navPanel_;
  // Arrange runs on every resize; the search box is moved only when the layout has switched
  // between wide and compact.
  if (searchHolder_->parentWidget() == target) return;
  searchHolder_->parentWidget()->layout()->removeWidget(searchHolder_);
  if (compact) {
    searchHolder_->layout()->setContentsMargins(0, 0, 14, 10);
    compactHost_->layout()->addWidget(searchHolder_);
  } else {
    searchHolder_->layout()->setContentsMargins(0, 0, 0, 10);
    navLayout_->insertWidget(0, searchHolder_);
  }
  searchHolder_->show();
}

// ---- Search ----

std::pair<QWidget*, bool> SettingsWindow::RunSearch(const std::string& query) {
  if (!cache_) {
    cache_ = std::make_unique<SearchCache>();
    cacheDropped_ = false;
  }
  SettingRows::BuildFor(link_);
  return SettingsSearch::BuildResults(pages_, Context(), query, [this](const std::string& id) {
    // Forgetting the query lets the same text, typed again, search anew; OnTyped ignores a query
    // equal to lastQuery_.
    lastQuery_.clear();
    lastShown_.clear();
    ShowPage(id);
  }, *cache_);
}

void SettingsWindow::ShowResults(QWidget* view, const std::string& query) {
  SelectNav({});
  QLayout* headerLayout = headerHost_->layout();
  while (QLayoutItem* item = headerLayout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  // The same query means a refresh, so the reader stays at the offset, read before SetContent
  // replaces the view. A new query starts at the top.
  bool keep = query == lastShown_;
  int offset = scroller_->verticalScrollBar()->value();
  SetContent(Padded(view), keep, offset);
  lastShown_ = query;
  resultsShown_ = true;
}

void SettingsWindow::DropCache() {
  // The pages stay in the view until the refresh replaces it.
  cache_.reset();
  cacheDropped_ = true;
  refreshTimer_.Start(RefreshDelayMs, 0, [this] { Refresh(); });
}

// Searches on each change. A match is shown at once, while a miss waits for the timer, so a
// half-typed word does not flash the message that nothing was found. Clearing the box brings the
// last page back.
void SettingsWindow::OnTyped() {
  searchTimer_.Stop();
  std::string text = search_->TextWithPreedit().trimmed().toStdString();
  if (text.empty()) {
    lastQuery_.clear();
    lastShown_.clear();
    ShowPage(current_.empty() ? std::string(SettingsPages::General) : current_);
    return;
  }
  std::string query = SettingsSearch::TrimPending(text);
  // A trailing letter that just begins a syllable leaves the query as it was, and the results
  // stay.
  if (query.empty() || query == lastQuery_) return;
  lastQuery_ = query;
  auto [view, found] = RunSearch(query);
  if (found) {
    ShowResults(view, query);
    return;
  }
  // Nothing matched, so this view holds no cached page and can be deleted right away.
  delete view;
  // The pages shown are the cache's: show the last results again until the delay is over.
  if (!lastShown_.empty()) {
    auto again = RunSearch(lastShown_);
    ShowResults(again.first, lastShown_);
  }
  searchTimer_.Start(SearchDelayMs, 0, [this] { OnSearchTimer(); });
}

void SettingsWindow::OnSearchTimer() {
  searchTimer_.Stop();
  if (lastQuery_.empty() || lastQuery_ == lastShown_) return;
  auto [view, found] = RunSearch(lastQuery_);
  // Shown even without a match; the view then carries the message that nothing was found.
  ShowResults(view, lastQuery_);
}

void SettingsWindow::Refresh() {
  refreshTimer_.Stop();
  // Called by the timer and by the return to the owner's window; whichever comes first rebuilds,
  // and the new cache makes the second call do nothing.
  if (lastShown_.empty() || !cacheDropped_ || !resultsShown_) return;
  auto [view, found] = RunSearch(lastShown_);
  ShowResults(view, lastShown_);
}

// Builds the pages ahead of the first query. The result itself is thrown away; what counts is the
// filled cache, so the pages are detached before the view that holds them is deleted.
void SettingsWindow::WarmUp() {
  if (cache_) return;
  auto [view, found] = RunSearch(WarmUpQuery);
  cache_->Detach();
  delete view;
}

// ---- Undo ----

void SettingsWindow::OfferUndo(std::optional<std::string> key, const QString& text, std::function<void()> undo) {
  // Repeated changes of one row keep the first undo while the bar is shown: going from A to B to C
  // and undoing gives A, not B. A change without a key, or of another row, replaces it.
  if (undoBar_->isHidden() || !key || key != pendingKey_) pendingUndo_ = std::move(undo);
  pendingKey_ = key;
  undoText_->SetFullText(text);
  undoBar_->setHidden(false);
  undoBar_->raise();
  uint64_t generation = ++generation_;
  undoTimer_.Start(UndoShownMs, 0, [this, generation] {
    // The callback of an earlier offer must not hide the bar of a later one; each offer and each
    // undo raises the number.
    if (generation_ != generation) return;
    undoBar_->setHidden(true);
    pendingKey_.reset();
    pendingUndo_ = nullptr;
  });
}

void SettingsWindow::RunUndo() {
  // Taken out before it runs, so that a second press finds nothing to do. The explicit null is
  // needed because a moved-from std::function may still hold something.
  std::function<void()> action = std::move(pendingUndo_);
  pendingUndo_ = nullptr;
  pendingKey_.reset();
  undoBar_->setHidden(true);
  ++generation_;
  undoTimer_.Stop();
  if (!action) return;
  // Quiet keeps the rows from offering an undo of the undo.
  SettingRows::RunQuiet(action);
  Base::App::Log("Settings: the last change was undone");
  if (link_->refreshResetBar) link_->refreshResetBar();
}

// ---- Navigation items ----

NavItem::NavItem(const QString& glyph, const QString& label, bool textMark, std::function<void()> pressed)
    : pressed_(std::move(pressed)) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(label);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(12, 9, 12, 9);
  h->setSpacing(0);
  if (textMark) {
    icon_ = Ui::Text(glyph, 12.5, Ui::FaintTone, 700);
    QFont f = icon_->font();
    f.setFamilies({"DejaVu Sans Mono", "monospace"});
    icon_->setFont(f);
    icon_->setAlignment(Qt::AlignCenter);
  } else {
    icon_ = Ui::IconText(glyph, 15, Ui::FaintTone);
  }
  icon_->setFixedWidth(15 + (textMark ? 0 : 4));
  label_ = Ui::Text(label, 13.5, Ui::FaintTone, 500);
  label_->setContentsMargins(11, 0, 0, 0);
  h->addWidget(icon_);
  h->addWidget(label_, 1);
}

void NavItem::SetCurrent(bool current) {
  current_ = current;
  label_->SetTone(current ? Ui::TextTone : Ui::FaintTone);
  icon_->SetTone(current ? Ui::HighlightTone : Ui::FaintTone);
  update();
}

void NavItem::SetCompact(bool compact) { label_->setHidden(compact); }

int NavItem::WholeWidth() const {
  // Adds up 12 + 19 + 11 + text + 12 for a glyph item: a label 60.2 wide counts as 61 and gives
  // 115. It works from the text and margins, so a label hidden by the compact list does not change
  // it.
  const QMargins m = layout()->contentsMargins(), l = label_->contentsMargins();
  return m.left() + icon_->minimumWidth() + l.left() +
         static_cast<int>(std::ceil(QFontMetricsF(label_->font()).horizontalAdvance(label_->FullText()))) + l.right() +
         m.right();
}

void NavItem::paintEvent(QPaintEvent*) {
  if (!current_ && !hover_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush((current_ ? Ui::AccentTone.WithAlpha(40) : Ui::SubtleTone).Color());
  double r = 10 * Look::CornerScale();
  p.drawRoundedRect(QRectF(rect()), r, r);
}

void NavItem::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void NavItem::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void NavItem::mouseReleaseEvent(QMouseEvent* e) {
  // A press that is dragged off the item and released there does nothing.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && pressed_) pressed_();
}

}  // namespace Pylonar::UI
