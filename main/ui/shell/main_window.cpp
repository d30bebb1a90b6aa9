/*
 * Builds the top-level window and moves session tabs through their life, from being added and
 * selected to being replaced or closed. Each tab is owned once, in owned_; tabs_ lists the docked
 * ones in strip order, the detached part lists the others, and current_ is null while the home
 * page shows. Changes to a tab end in drawing its face again, laying out the side and raising
 * TabsChanged. Tab pointers can go stale while a posted call waits or a dialog is open, so such
 * code looks the tab up again before using it.
 */
#include "main/ui/shell/main_window.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QWindow>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/security/pin_lock.h"
#include "main/activity/transfers.h"
#include "main/kit/controls.h"
#include "main/kit/file_drop.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"
#include "main/ui/shell/session_window.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

namespace {
using Base::Prefs;
}  // namespace

MainWindow::MainWindow(Neighbours neighbours) : neighbours_(std::move(neighbours)) {
  setObjectName("PylonarMainWindow");
  setWindowTitle("Pylonar");
  setWindowFlag(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground, false);
  setMinimumSize(WindowRules::MinWidth, WindowRules::MinHeight);
  // First-start size, centred on the primary screen; a stored placement replaces it.
  std::optional<QSizeF> area;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) area = QSizeF(primary->availableGeometry().size());
  QSizeF first = WindowRules::FirstStartSize(area);
  // The widget is still hidden, so Qt holds its resize event back until it is shown. That matters
  // because resizeEvent uses side_ and shade_, which exist only after Build.
  resize(static_cast<int>(first.width()), static_cast<int>(first.height()));
  if (primary) {
    QRect a = primary->availableGeometry();
    move(a.x() + (a.width() - width()) / 2, a.y() + (a.height() - height()) / 2);
  }
  Build();
  RestorePlacement();
  ResizeEdges::Attach(this, QSize(WindowRules::MinWidth, WindowRules::MinHeight));
  // The connection is not kept, so it can outlast the window; the guarded pointer turns a later
  // call into nothing.
  Look::Changed().connect([w = QPointer<MainWindow>(this)] {
    if (!w) return;
    w->Faces().RenderAll();
    w->update();
  });
  placer_.Placed();
}

MainWindow::~MainWindow() {
  // The parts go before the children do: the children stop reporting to the window first.
  for (QObject* child : findChildren<QObject*>()) child->removeEventFilter(this);
  while (!parts_.empty()) parts_.pop_back();
  detached_->DeleteWindows();
  connected_.Clear();
  for (auto& t : owned_) {
    // Disconnected before the close, so that a state change raised by closing is not posted for a
    // window that is going away.
    t->status.disconnect();
    if (t->View) t->View->Close();
  }
}

// side_ and panels_ are created here and not with the other parts because they need body_ as their
// parent. The title bar is built first to sit above the body in the column, and the side is laid
// out last, when both exist.
void MainWindow::Build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  root_ = new QWidget(this);
  outer->addWidget(root_);
  auto* rows = new QVBoxLayout(root_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  title_->Build(rows);

  // The body: side column, splitter, main column.
  body_ = new QWidget(root_);
  bodyLayout_ = new QHBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(0);
  side_ = std::make_unique<MainWindowSide>(this, body_, bodyLayout_);
  side_->SetRelayout([this] { LayoutSideAndRail(); });
  panels_ = std::make_unique<MainWindowPanels>(body_);
  bodyLayout_->addWidget(panels_->Column(), 1);
  rows->addWidget(body_, 1);

  // The home / saved-computers selector of very narrow windows.
  side_->BuildSwitch(body_);

  // The shade is a child of the window and not of the body, so it can cover the title bar as well;
  // toasts stay inside the body.
  shade_ = new ShadeFrame(this);
  shade_->hide();
  toasts_ = new ToastHost(body_);

  title_->PlaceTabArea();
  title_->RenderHomeFace();
  LayoutSideAndRail();
}

// ---- tabs -----------------------------------------------------------------------------------

std::vector<MainWindow::Tab*>::iterator MainWindow::Find(std::vector<Tab*>& list, Tab* tab) {
  return std::find(list.begin(), list.end(), tab);
}

MainWindow::Tab* MainWindow::TabOfWidget(const QWidget* widget) const {
  for (auto* t : SessionViews())
    if (t->View && t->View->Widget() == widget) return t;
  return nullptr;
}

// Takes over the view and returns the new tab, or null for a null view. An empty identifier is
// replaced by a fresh UUID. The tab must be in tabs_ before SelectTab runs, since that ignores a
// tab it does not find there.
MainWindow::Tab* MainWindow::AddTab(std::unique_ptr<ISessionView> view, std::string id) {
  if (!view) return nullptr;
  auto owned = std::make_unique<Tab>();
  Tab* tab = owned.get();
  tab->View = std::move(view);
  tab->Content = tab->View->Widget();
  tab->Id = id.empty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() : std::move(id);
  // Numbers tell apart docked tabs to the same host. With 1 and 3 in use the new tab becomes 2.
  // The tab itself joins tabs_ only afterwards, so its default number does not count.
  std::set<int> used;
  for (auto* t : tabs_)
    if (t->View->Host().Id == tab->View->Host().Id) used.insert(t->Number);
  tab->Number = TabRules::NextNumber(used);
  owned_.push_back(std::move(owned));
  Base::App::Log("Tab added: " + TabTitle(tab, true));
  tabs_.push_back(tab);
  // All docked contents share grid cell 0,0 and visibility decides which one is seen, so a new one
  // starts hidden.
  if (tab->Content) {
    tab->Content->setVisible(false);
    panels_->Grid()->addWidget(tab->Content, 0, 0);
  }
  // The handler is posted instead of run inside the signal. By then the window or the tab may be
  // gone: the guarded pointer covers the first, the lookup in OnStatusChanged the second.
  tab->status = tab->View->StatusChanged.connect([w = QPointer<MainWindow>(this), tab] {
    UiTimer::Post([w, tab] {
      if (w) w->OnStatusChanged(tab);
    });
  });
  tab->Face = new TabFace(this);
  QHBoxLayout* row = title_->TabRowLayout();
  // The row ends with one item that is not a face, so the face goes in before it. Faces thus keep
  // the same indexes as tabs_, which MoveTab relies on.
  row->insertWidget(row->count() - 1, tab->Face, 0, Qt::AlignBottom);
  faces_->WireDrop(tab);
  faces_->RenderAll();
  SelectTab(tab);
  SaveOpenSessions();
  // A state the view reached before the signal was connected would not be reported, so it is
  // looked at once here.
  connected_.Track(tab->View.get());
  return tab;
}

MainWindow::Tab* MainWindow::TabOfView(const ISessionView* view) const {
  for (auto& t : owned_)
    if (t->View.get() == view) return t.get();
  return nullptr;
}

void MainWindow::OnStatusChanged(Tab* tab) {
  // The pointer may belong to a tab already deleted, so it is only compared by address until it is
  // found in owned_.
  bool known = std::any_of(owned_.begin(), owned_.end(), [tab](const auto& t) { return t.get() == tab; });
  if (!known) return;
  if (std::find(tabs_.begin(), tabs_.end(), tab) != tabs_.end()) faces_->Render(tab);
  if (auto* w = detached_->WindowOf(tab)) w->setWindowTitle(QString::fromStdString(TabTitle(tab, true)));
  connected_.Track(tab->View.get());
  TabsChanged();
}

MainWindow::Tab* MainWindow::FindTab(const std::string& id) const {
  for (auto* list : {&tabs_, &detached_->Tabs()})
    for (auto* t : *list)
      if (t->Id == id) return t;
  return nullptr;
}

bool MainWindow::FocusSession(const std::string& id) {
  Tab* tab = FindTab(id);
  if (!tab) return false;
  // A detached tab is not in tabs_ and SelectTab would ignore it, so its own window is restored
  // and raised instead.
  if (SessionWindow* w = detached_->WindowOf(tab)) {
    w->showNormal();
    w->raise();
    w->activateWindow();
  } else {
    SelectTab(tab);
  }
  return true;
}

void MainWindow::CloseSession(const std::string& id) {
  if (Tab* tab = FindTab(id); tab && Find(tabs_, tab) != tabs_.end()) CloseTab(tab);
}

void MainWindow::CloseSessionEverywhere(const std::string& id) {
  Tab* tab = FindTab(id);
  if (!tab) return;
  const auto& away = detached_->Tabs();
  // CloseTab handles docked tabs only, so a detached one is put back into the strip first.
  if (std::find(away.begin(), away.end(), tab) != away.end()) detached_->Reattach(tab);
  CloseTab(tab);
}

// The panes follow the order of the identifiers, and unknown or repeated ones are skipped: a, a, b
// gives a and b. With fewer than two the present split stays as it was. SplitSet is set before
// SelectTab because that reads it to choose the panes.
bool MainWindow::ShowSideBySide(const std::vector<std::string>& ids) {
  std::vector<Tab*> set;
  for (const auto& id : ids)
    for (Tab* t : tabs_)
      if (t->Id == id && std::find(set.begin(), set.end(), t) == set.end()) set.push_back(t);
  if (set.size() < 2) return false;
  SplitSet = set;
  SelectTab(set.front());
  return true;
}

std::vector<MainWindow::Tab*> MainWindow::SessionViews() const {
  std::vector<Tab*> all = tabs_;
  all.insert(all.end(), detached_->Tabs().begin(), detached_->Tabs().end());
  return all;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> MainWindow::Thumbnails(
    std::map<std::string, std::string>& digests, size_t limit) const {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  for (Tab* t : SessionViews()) {
    if (t->View->Host().Protocol != Hosts::Protocol::RDP || t->View->State() != ISessionView::Connected) continue;
    QWidget* w = t->View->Widget();
    if (!w || w->width() <= 0 || w->height() <= 0) continue;
    // The height follows the width: a 1600 x 900 session becomes 320 x 180.
    const QImage picture = w->grab().toImage().scaledToWidth(ThumbnailWidth, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG", 70)) continue;
    const std::string digest = QCryptographicHash::hash(jpeg, QCryptographicHash::Sha256).toHex().toStdString();
    // A tab seen for the first time gets an empty digest here, which equals no real one, so its
    // first picture counts as changed.
    auto& known = digests[t->Id];
    if (known == digest) continue;
    known = digest;
    // The digest is already stored at this point, so a picture that reaches the limit is left out
    // and not tried again until it changes.
    if (static_cast<size_t>(jpeg.size()) < limit) out.emplace_back(t->Id, std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
  }
  return out;
}

// The tab keeps its identifier, number and face; only view and content change. The old view is
// disconnected and dropped from the connected ones before it closes, so its end is not taken for
// the end of the new one. It stays alive in `old` until the method returns.
void MainWindow::ReplaceView(Tab* tab, std::unique_ptr<ISessionView> view) {
  if (!tab || !view || !TabOfView(tab->View.get())) return;
  tab->status.disconnect();
  std::unique_ptr<ISessionView> old = std::move(tab->View);
  QWidget* oldContent = tab->Content;
  connected_.Drop(old.get());
  old->Close();
  tab->View = std::move(view);
  tab->Content = tab->View->Widget();
  bool docked = std::find(tabs_.begin(), tabs_.end(), tab) != tabs_.end();
  if (oldContent && tab->Content) {
    if (docked) {
      panels_->Grid()->removeWidget(oldContent);
      panels_->Grid()->addWidget(tab->Content, 0, 0);
      tab->Content->setVisible(tab == current_);
    } else if (auto* w = detached_->WindowOf(tab)) {
      w->Replace(tab->Content);
    }
    oldContent->hide();
    oldContent->deleteLater();
  }
  tab->status = tab->View->StatusChanged.connect([w = QPointer<MainWindow>(this), tab] {
    UiTimer::Post([w, tab] {
      if (w) w->OnStatusChanged(tab);
    });
  });
  if (tab->Content) faces_->WireDrop(tab);
  Base::App::Log("Tab view replaced: " + TabTitle(tab, true));
  faces_->RenderAll();
  connected_.Track(tab->View.get());
  TabsChanged();
}

// Null selects the home page; a tab that is not docked is ignored.
void MainWindow::SelectTab(Tab* tab) {
  if (tab && std::find(tabs_.begin(), tabs_.end(), tab) == tabs_.end()) return;
  // Read before current_ changes, so that the home page fades in when a session gives way to it
  // and not when it is selected again.
  bool wasHome = current_ == nullptr;
  current_ = tab;
  for (auto* t : tabs_)
    if (t->Content) t->Content->setVisible(t == tab);
  QWidget* home = panels_->HomePane();
  home->setVisible(!tab);
  if (!tab && !wasHome) Motion::FadeIn(home, 160);
  if (tab) {
    QPointer<QScrollArea> s = title_->TabScroll();
    QPointer<QWidget> f = tab->Face;
    // A face just added has no position until the layout has run, so scrolling to it is posted.
    // Either widget may be gone by then, hence the guarded pointers.
    UiTimer::Post([s, f] {
      if (s && f) s->ensureWidgetVisible(f, 0, 0);
    });
    if (tab->Content) tab->Content->setFocus();
  }
  // With A and B split, selecting B hands over both, selecting another tab C hands over C alone,
  // and the home page hands over an empty list. The split itself is kept meanwhile.
  if (paneLayout_) {
    std::vector<Tab*> shown;
    if (tab && SplitSet.size() >= 2 && Find(SplitSet, tab) != SplitSet.end()) shown = SplitSet;
    else if (tab) shown.push_back(tab);
    paneLayout_(shown);
  }
  faces_->RenderAll();
  LayoutSideAndRail();
  TabsChanged();
}

void MainWindow::SetPaneLayout(std::function<void(const std::vector<Tab*>&)> layout, std::function<void()> resized) {
  paneLayout_ = std::move(layout);
  paneResized_ = std::move(resized);
  // Lets eventFilter see the size changes of the session area, which is where `resized` is called.
  panels_->ContentHost()->installEventFilter(this);
}

void MainWindow::FreeContent(Tab* tab, bool free) {
  if (!tab || !tab->Content || Find(tabs_, tab) == tabs_.end()) return;
  // The grid is asked for the present state, so repeating a call changes nothing.
  bool inGrid = panels_->Grid()->indexOf(tab->Content) >= 0;
  if (free && inGrid) panels_->Grid()->removeWidget(tab->Content);
  if (!free && !inGrid) panels_->Grid()->addWidget(tab->Content, 0, 0);
}

void MainWindow::ShowView(QWidget* view) {
  for (auto* tab : tabs_)
    if (tab->View && tab->View->Widget() == view) SelectTab(tab);
}

// The number is the position in the strip counted from 1, not the tab's Number: 2 selects
// tabs_[1].
void MainWindow::SelectTabByNumber(int n) {
  int count = static_cast<int>(tabs_.size());
  if (n < 1 || n > count) {
    Base::App::Log("Tab number " + std::to_string(n) + " is not open (" + std::to_string(count) + " tabs)");
    return;
  }
  if (tabs_[n - 1] != current_) SelectTab(tabs_[n - 1]);
}

bool MainWindow::SelectTabById(const std::string& id) {
  for (auto* t : tabs_)
    if (t->Id == id) {
      SelectTab(t);
      return true;
    }
  return false;
}

void MainWindow::CloseTab(Tab* tab) {
  auto it = Find(tabs_, tab);
  if (it == tabs_.end()) return;
  // Index and count are taken before the tab is erased, as AfterClose expects: closing index 2 of
  // 3 selects index 1, and closing the only tab leads to the home page.
  int i = static_cast<int>(it - tabs_.begin());
  int count = static_cast<int>(tabs_.size());
  bool wasCurrent = tab == current_;
  Base::App::Log("Tab closed: " + TabTitle(tab, true));
  tab->status.disconnect();
  connected_.Drop(tab->View.get());
  tab->View->Close();
  tabs_.erase(it);
  if (auto s = Find(SplitSet, tab); s != SplitSet.end()) SplitSet.erase(s);
  // A split needs two panes, so a single one left over ends it.
  if (SplitSet.size() < 2) SplitSet.clear();
  if (tab->Content) {
    panels_->Grid()->removeWidget(tab->Content);
    tab->Content->hide();
    tab->Content->setParent(nullptr);
  }
  if (tab->Face) {
    tab->Face->hide();
    tab->Face->deleteLater();
    tab->Face = nullptr;
  }
  faces_->Forget(tab);
  if (wasCurrent) {
    // Cleared first, so that nothing called from SelectTab meets the closed tab as the current
    // one.
    current_ = nullptr;
    auto next = TabRules::AfterClose(i, count);
    SelectTab(next ? tabs_[*next] : nullptr);
  } else {
    faces_->RenderAll();
    TabsChanged();
  }
  // The view's widget goes with its tab.
  std::unique_ptr<ISessionView> view;
  // The view is moved out so that it outlives its tab and is destroyed only on return. From the
  // erase on, `tab` points to freed memory and must not be used.
  for (auto o = owned_.begin(); o != owned_.end(); ++o)
    if (o->get() == tab) {
      view = std::move((*o)->View);
      QWidget* content = (*o)->Content;
      owned_.erase(o);
      if (content) content->deleteLater();
      break;
    }
  // Tabs closed while the program quits do not shorten the stored list, so the next start still
  // knows the sessions that were open.
  if (!neighbours_.quitting || !neighbours_.quitting()) SaveOpenSessions();
}

void MainWindow::RequestCloseTab(Tab* tab) {
  if (!tab) return;
  QPointer<MainWindow> self(this);
  std::string id = tab->Id;
  // The tab may have gone while a question was open.
  auto still = [this, id]() -> Tab* {
    for (auto* t : tabs_)
      if (t->Id == id) return t;
    return nullptr;
  };
  // A view with running file transfers asks first (the view says so through its feature).
  if (tab->View->Has("transfers-busy")) {
    bool yes = Dialogs::Ask(this, Tr("전송 중인 파일"), Tr("이 탭에서 파일을 전송하는 중입니다. 전송을 멈추고 탭을 닫을까요?"),
                            Tr("닫기"), true);
    // The question runs its own event loop, in which the window or tab can vanish. The window is
    // tested first because the lookup reads its members.
    if (!self || !yes || !(tab = still())) return;
  }
  // Then the view itself (a terminal whose shell still runs a command).
  tab->View->AskBeforeClose(this, [self, still, view = tab->View.get()](bool close) {
    if (!close || !self) return;
    Tab* t = still();
    if (t && t->View.get() == view) self->CloseTab(t);
  });
}

void MainWindow::RenameTab(Tab* tab) {
  if (!tab) return;
  std::string id = tab->Id;
  QPointer<MainWindow> self(this);
  auto answer = Dialogs::Prompt(this, Tr("탭 이름 바꾸기"), Tr("탭에 보일 이름"), QString::fromStdString(TabTitle(tab, true)),
                                Tr("바꾸기"));
  if (!self || !answer) return;
  Tab* still = nullptr;
  for (auto& t : owned_)
    if (t->Id == id) still = t.get();
  if (!still) return;
  QString trimmed = answer->trimmed();
  // A blank name removes the user's title, and TabTitle then builds one from the host again.
  if (trimmed.isEmpty()) still->View->SetTitle(std::nullopt);
  else still->View->SetTitle(trimmed.toStdString());
  if (std::find(tabs_.begin(), tabs_.end(), still) != tabs_.end()) faces_->Render(still);
  if (auto* w = detached_->WindowOf(still)) w->setWindowTitle(QString::fromStdString(TabTitle(still, true)));
}

void MainWindow::MoveTab(Tab* tab, int to) {
  auto it = Find(tabs_, tab);
  if (it == tabs_.end()) return;
  int j = static_cast<int>(it - tabs_.begin());
  // `to` is the index the tab ends up at, held within the strip: with three tabs 7 becomes 2, and
  // moving A of A, B, C there gives B, C, A.
  to = std::clamp(to, 0, static_cast<int>(tabs_.size()) - 1);
  if (to == j) return;
  tabs_.erase(it);
  tabs_.insert(tabs_.begin() + to, tab);
  title_->TabRowLayout()->removeWidget(tab->Face);
  title_->TabRowLayout()->insertWidget(to, tab->Face, 0, Qt::AlignBottom);
}

std::string MainWindow::TabTitle(const Tab* tab, bool full) const {
  return TabRules::Title(tab->View->Title(), tab->View->DisplayName(), tab->View->Host().Title(), tab->Number, full);
}

bool MainWindow::HasTab(const std::string& hostId) const {
  return std::any_of(tabs_.begin(), tabs_.end(), [&](Tab* t) { return t->View->Host().Id == hostId; });
}

void MainWindow::SaveOpenSessions() {
  std::string ids;
  for (auto* t : tabs_) {
    // Support sessions and those without a stored host cannot be listed by host id. A host open
    // twice appears twice, as in "a,b,a".
    if (t->View->Has("support") || t->View->Host().Id.empty()) continue;
    if (!ids.empty()) ids += ",";
    ids += t->View->Host().Id;
  }
  Prefs::SetString(OpenSessionsKey, ids);
}

// ---- toasts --------------------------------------------------------------------------------

void MainWindow::Notify(const QString& text, const QString& glyph, std::optional<ToastHost::Action> action,
                        int durationMs) {
  toasts_->Notify(text, glyph, std::move(action), durationMs);
}

void MainWindow::UpdateToast(const std::string& key, const QString& text, const QString& glyph) {
  toasts_->UpdateToast(key, text, glyph);
}

// ---- window --------------------------------------------------------------------------------

void MainWindow::BringToFront() {
  // Only the minimized bit is cleared, so a maximized window comes back maximized.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void MainWindow::ToggleMaximize() {
  if (windowState() & Qt::WindowMaximized) showNormal();
  else showMaximized();
}

// ---- events --------------------------------------------------------------------------------

void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  title_->Adapt();
  LayoutSideAndRail();
  faces_->RenderAll();
  PlaceOverlays();
  placer_.Changed();
}

void MainWindow::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  placer_.Changed();
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The state can also change from outside, for example through the window manager, so the glyph
  // follows the event and not ToggleMaximize.
  if (e->type() == QEvent::WindowStateChange) title_->UpdateMaximizedGlyph();
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  title_->Adapt();
  PlaceOverlays();
}

void MainWindow::PlaceOverlays() {
  // The shade is in no layout and has to be sized by hand whenever the window changes.
  if (shade_->isVisible()) shade_->setGeometry(rect());
  side_->PlaceSwitch(body_);
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Ui::BackgroundTone.Color());
  // A one-pixel frame: frameless windows need an edge against a desktop of the same tone.
  p.setPen(Ui::LineTone.Color());
  // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size;
  // without the adjustment they would fall outside the window.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool MainWindow::eventFilter(QObject* o, QEvent* e) {
  if (title_->Filter(o, e)) return true;
  // The resize is only observed, not consumed, and goes on to the session area.
  if (o == panels_->ContentHost() && e->type() == QEvent::Resize && paneResized_) paneResized_();
  return QWidget::eventFilter(o, e);
}

// The new page shows at once only when no session is current.
void MainWindow::SetHomePane(QWidget* home) { panels_->SetHomePane(home, current_ == nullptr); }

}  // namespace Pylonar::UI
