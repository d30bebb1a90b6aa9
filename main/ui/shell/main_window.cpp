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
#include "main/ui/kit/controls.h"
#include "main/ui/kit/file_drop.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/motion.h"
#include "main/ui/kit/ui.h"
#include "main/ui/kit/window_helpers.h"
#include "main/ui/shell/session_window.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

namespace {
using Base::Prefs;

const QString HomeGlyph(QChar(0x2302));
const QString PlusGlyph("+");
const QString CloseGlyph(QChar(0x2715));
const QString MinimizeGlyph(QChar(0x2013));
const QString MaximizeGlyph(QChar(0x25A1));
const QString RestoreGlyph(QChar(0x2750));
const QString CodesGlyph("123");  // the code button: digits read better than any symbol the fonts carry

// Runs an action on a left press of the watched widget (which the title bar would otherwise
// take as the start of a window drag).
class PressFilter : public QObject {
 public:
  PressFilter(QObject* parent, std::function<void()> pressed) : QObject(parent), pressed_(std::move(pressed)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonPress || static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton) return false;
    pressed_();
    return true;
  }

 private:
  std::function<void()> pressed_;
};
}  // namespace

MainWindow::MainWindow(Hooks hooks) : hooks_(std::move(hooks)) {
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
  resize(static_cast<int>(first.width()), static_cast<int>(first.height()));
  if (primary) {
    QRect a = primary->availableGeometry();
    move(a.x() + (a.width() - width()) / 2, a.y() + (a.height() - height()) / 2);
  }
  Build();
  RestorePlacement();
  ResizeEdges::Attach(this, QSize(WindowRules::MinWidth, WindowRules::MinHeight));
  Modal::SetShadeHook([w = QPointer<MainWindow>(this)](QWidget* owner, bool on) {
    if (w && owner && (owner == w || owner->window() == w)) w->SetShade(on);
  });
  Look::Changed().connect([w = QPointer<MainWindow>(this)] {
    if (!w) return;
    w->RenderFaces();
    w->update();
  });
  placer_.Placed();
}

MainWindow::~MainWindow() {
  while (!parts_.empty()) parts_.pop_back();
  for (auto* t : detached_)
    if (auto it = detachedBy_.find(t); it != detachedBy_.end() && it->second) delete it->second.data();
  connected_.Clear();
  for (auto& t : owned_) {
    t->status.disconnect();
    if (t->View) t->View->Close();
  }
}

void MainWindow::Build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  root_ = new QWidget(this);
  outer->addWidget(root_);
  auto* rows = new QVBoxLayout(root_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  // The title bar: logo and name, the tab area, the tools and caption buttons.
  titleBar_ = new TitleBar(this);
  titleBar_->setFixedHeight(WindowRules::TitleBarHeight);
  titleLayout_ = new QHBoxLayout(titleBar_);
  titleLayout_->setContentsMargins(0, 0, 0, 0);
  titleLayout_->setSpacing(0);
  auto* brand = new QWidget(titleBar_);
  auto* brandRow = new QHBoxLayout(brand);
  brandRow->setContentsMargins(14, 0, 10, 0);
  brandRow->setSpacing(0);
  auto* logo = new Logo(brand);
  logo->setFixedSize(22, 22);
  brandRow->addWidget(logo, 0, Qt::AlignVCenter);
  auto* name = Ui::Text("Pylonar", 14, Ui::TextTone, 700);
  name->setContentsMargins(8, 0, 0, 0);
  name_ = name;
  brandRow->addWidget(name, 0, Qt::AlignVCenter);
  titleLayout_->addWidget(brand, 0);
  // The window's menu under the logo and name, with Quit (also Ctrl+Q).
  auto* quit = new QAction(Tr("종료"), this);
  quit->setObjectName("quit");
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::WindowShortcut);
  quit->setShortcutVisibleInContextMenu(true);
  addAction(quit);
  connect(quit, &QAction::triggered, this, [this] {
    // After the menu or the key that asked has been handled.
    QTimer::singleShot(0, this, [this] {
      if (ConfirmQuit() && hooks_.quit) hooks_.quit();
    });
  });
  auto* settings = new QAction(Tr("설정"), this);
  settings->setObjectName("settings");
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  settings->setShortcutContext(Qt::WindowShortcut);
  settings->setShortcutVisibleInContextMenu(true);
  addAction(settings);
  connect(settings, &QAction::triggered, this, [this] {
    // The window is modal: after the menu or the key that asked has been handled.
    QTimer::singleShot(0, this, [this] {
      if (openSettings_) openSettings_();
    });
  });
  brand->setCursor(Qt::PointingHandCursor);
  brand->setToolTip(Tr("메뉴"));
  brand->installEventFilter(new PressFilter(brand, [this, brand, settings, quit] {
    QMenu menu(this);
    menu.addAction(settings);
    for (QAction* entry : menuEntries_) menu.addAction(entry);
    menu.addAction(quit);
    menu.exec(brand->mapToGlobal(QPoint(0, brand->height())));
  }));

  tabArea_ = new QWidget(titleBar_);
  auto* strip = new QHBoxLayout(tabArea_);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(0);
  homeFace_ = new UI::HomeFace(this);
  strip->addWidget(homeFace_, 0, Qt::AlignBottom);
  tabScroll_ = new QScrollArea(tabArea_);
  tabScroll_->setFrameShape(QFrame::NoFrame);
  tabScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabScroll_->setWidgetResizable(true);
  tabScroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  tabScroll_->viewport()->setAutoFillBackground(false);
  tabRow_ = new QWidget;
  tabRow_->setAttribute(Qt::WA_TranslucentBackground);
  tabRowLayout_ = new QHBoxLayout(tabRow_);
  tabRowLayout_->setContentsMargins(0, 0, 0, 0);
  tabRowLayout_->setSpacing(0);
  tabRowLayout_->addStretch(1);
  tabScroll_->setWidget(tabRow_);
  tabScroll_->setFixedHeight(WindowRules::TitleBarHeight);
  tabScroll_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  strip->addWidget(tabScroll_, 0, Qt::AlignBottom);
  tabLights_ = new Designs::CampBulbs([this] {
    std::vector<QWidget*> faces{homeFace_};
    homeFace_->setProperty(Designs::CampBulbs::ColouredFace, current_ == nullptr);
    for (auto* t : tabs_) {
      t->Face->setProperty(Designs::CampBulbs::ColouredFace, t->Face->Current());
      faces.push_back(t->Face);
    }
    return faces;
  }, tabArea_);
  newTab_ = Ui::GlyphButton(PlusGlyph, Tr("새 연결"), 13, Ui::BodyTone);
  newTab_->setFixedSize(28, 28);
  newTab_->setCursor(Qt::PointingHandCursor);
  connect(newTab_, &QToolButton::clicked, this, [this] {
    if (hooks_.quickOpen) hooks_.quickOpen();
  });
  strip->addSpacing(4);
  strip->addWidget(newTab_, 0, Qt::AlignVCenter);
  strip->addStretch(1);
  titleLayout_->addWidget(tabArea_, 1);

  titleTools_ = new QWidget(titleBar_);
  auto* tools = new QHBoxLayout(titleTools_);
  tools->setContentsMargins(0, 0, 6, 0);
  codesButton_ = Ui::GlyphButton(CodesGlyph, Tr("일회용 코드"), 11, Ui::BodyTone);
  codesButton_->setFixedSize(32, 28);
  codesButton_->setCursor(Qt::PointingHandCursor);
  codesButton_->setVisible(false);
  connect(codesButton_, &QToolButton::clicked, this, [this] {
    if (openCodes_) openCodes_();
  });
  tools->addWidget(codesButton_, 0, Qt::AlignVCenter);
  titleLayout_->addWidget(titleTools_, 0);
  auto caption = [this](const QString& glyph, const QString& tip, std::function<void()> action, bool close) {
    auto* b = new CaptionButton(glyph, tip, std::move(action), close, titleBar_);
    titleLayout_->addWidget(b, 0, Qt::AlignTop);
    captions_.push_back(b);
    return b;
  };
  caption(MinimizeGlyph, Tr("최소화"), [this] {
    setWindowState(windowState() | Qt::WindowMinimized);
    if (Security::AppLock::LocksOnHide()) Security::AppLock::Lock();
  }, false);
  maximize_ = caption(MaximizeGlyph, Tr("최대화"), [this] { ToggleMaximize(); }, false);
  caption(CloseGlyph, Tr("닫기"), [this] { close(); }, true);
  rows->addWidget(titleBar_);

  // The second bar that carries the tab area when the tab-position setting asks for it.
  tabBar_ = new Surface(Ui::BandTone, root_);
  tabBar_->setFixedHeight(WindowRules::TabBarHeight);
  auto* tabBarRow = new QHBoxLayout(tabBar_);
  tabBarRow->setContentsMargins(8, 0, 8, 0);
  tabBar_->hide();
  rows->addWidget(tabBar_);

  // The body: side column, splitter, main column.
  body_ = new QWidget(root_);
  bodyLayout_ = new QHBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(0);
  side_ = std::make_unique<MainWindowSide>(this, body_, bodyLayout_);
  side_->SetRelayout([this] { LayoutSideAndRail(); });
  contentColumn_ = new QWidget(body_);
  auto* column = new QVBoxLayout(contentColumn_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  sessionBar_ = new Surface(Ui::BandTone, contentColumn_);
  sessionBar_->setObjectName("SessionBar");
  sessionBar_->setFixedHeight(WindowRules::SessionBarHeight);
  sessionBar_->hide();
  column->addWidget(sessionBar_);
  topPanelHost_ = new Surface(Ui::BandTone, contentColumn_);
  topPanelHost_->setObjectName("TopPanelHost");
  new QVBoxLayout(topPanelHost_);
  topPanelHost_->layout()->setContentsMargins(0, 0, 0, 0);
  topPanelHost_->hide();
  column->addWidget(topPanelHost_);
  // The session area, with the two places where a session's own panel may go: at its right
  // and below it (hidden while empty).
  panels_ = std::make_unique<MainWindowPanels>(contentColumn_);
  contentHost_ = panels_->ContentHost();
  contentGrid_ = new QGridLayout(contentHost_);
  contentGrid_->setContentsMargins(0, 0, 0, 0);
  homePane_ = new QWidget(contentHost_);
  homePane_->setObjectName("HomePane");
  contentGrid_->addWidget(homePane_, 0, 0);
  column->addWidget(panels_->Outer(), 1);
  bodyLayout_->addWidget(contentColumn_, 1);
  rows->addWidget(body_, 1);

  // The home / saved-computers selector of very narrow windows.
  side_->BuildSwitch(body_);

  dropMarker_ = new DropMarkerFrame(contentHost_);
  dropMarker_->hide();
  shade_ = new ShadeFrame(this);
  shade_->hide();
  toasts_ = new ToastHost(body_);

  for (QWidget* w : {static_cast<QWidget*>(tabArea_), homeFace_}) w->installEventFilter(this);
  PlaceTabArea();
  RenderHomeFace();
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

void MainWindow::AddMenuEntry(const QString& text, const QString& name, std::function<void()> run) {
  auto* entry = new QAction(text, this);
  entry->setObjectName(name);
  // After the menu that asked has closed.
  connect(entry, &QAction::triggered, this, [this, run = std::move(run)] { QTimer::singleShot(0, this, run); });
  menuEntries_.push_back(entry);
}

MainWindow::Tab* MainWindow::AddTab(std::unique_ptr<ISessionView> view, std::string id) {
  if (!view) return nullptr;
  auto owned = std::make_unique<Tab>();
  Tab* tab = owned.get();
  tab->View = std::move(view);
  tab->Content = tab->View->Widget();
  tab->Id = id.empty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() : std::move(id);
  std::set<int> used;
  for (auto* t : tabs_)
    if (t->View->Host().Id == tab->View->Host().Id) used.insert(t->Number);
  tab->Number = TabRules::NextNumber(used);
  owned_.push_back(std::move(owned));
  Base::App::Log("Tab added: " + TabTitle(tab, true));
  tabs_.push_back(tab);
  if (tab->Content) {
    tab->Content->setVisible(false);
    contentGrid_->addWidget(tab->Content, 0, 0);
  }
  tab->status = tab->View->StatusChanged.connect([w = QPointer<MainWindow>(this), tab] {
    UiTimer::Post([w, tab] {
      if (w) w->OnStatusChanged(tab);
    });
  });
  tab->Face = new TabFace(this);
  tabRowLayout_->insertWidget(tabRowLayout_->count() - 1, tab->Face, 0, Qt::AlignBottom);
  WireDrop(tab);
  RenderFaces();
  SelectTab(tab);
  SaveOpenSessions();
  connected_.Track(tab->View.get());
  return tab;
}

MainWindow::Tab* MainWindow::TabOfFace(const TabFace* face) const {
  for (auto* t : tabs_)
    if (t->Face == face) return t;
  return nullptr;
}

MainWindow::Tab* MainWindow::TabOfView(const ISessionView* view) const {
  for (auto& t : owned_)
    if (t->View.get() == view) return t.get();
  return nullptr;
}

void MainWindow::OnStatusChanged(Tab* tab) {
  bool known = std::any_of(owned_.begin(), owned_.end(), [tab](const auto& t) { return t.get() == tab; });
  if (!known) return;
  if (std::find(tabs_.begin(), tabs_.end(), tab) != tabs_.end()) RenderFace(tab);
  if (auto* w = DetachedWindow(tab)) w->setWindowTitle(QString::fromStdString(TabTitle(tab, true)));
  connected_.Track(tab->View.get());
  TabsChanged();
}

MainWindow::Tab* MainWindow::FindTab(const std::string& id) const {
  for (auto* list : {&tabs_, &detached_})
    for (auto* t : *list)
      if (t->Id == id) return t;
  return nullptr;
}

bool MainWindow::FocusSession(const std::string& id) {
  Tab* tab = FindTab(id);
  if (!tab) return false;
  if (SessionWindow* w = DetachedWindow(tab)) {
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
  if (Find(detached_, tab) != detached_.end()) Reattach(tab);
  CloseTab(tab);
}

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
  all.insert(all.end(), detached_.begin(), detached_.end());
  return all;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> MainWindow::Thumbnails(
    std::map<std::string, std::string>& digests, size_t limit) const {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  for (Tab* t : SessionViews()) {
    if (t->View->Host().Protocol != Hosts::Protocol::RDP || t->View->State() != ISessionView::Connected) continue;
    QWidget* w = t->View->Widget();
    if (!w || w->width() <= 0 || w->height() <= 0) continue;
    const QImage picture = w->grab().toImage().scaledToWidth(ThumbnailWidth, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG", 70)) continue;
    const std::string digest = QCryptographicHash::hash(jpeg, QCryptographicHash::Sha256).toHex().toStdString();
    auto& known = digests[t->Id];
    if (known == digest) continue;
    known = digest;
    if (static_cast<size_t>(jpeg.size()) < limit) out.emplace_back(t->Id, std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
  }
  return out;
}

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
      contentGrid_->removeWidget(oldContent);
      contentGrid_->addWidget(tab->Content, 0, 0);
      tab->Content->setVisible(tab == current_);
    } else if (auto* w = DetachedWindow(tab)) {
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
  if (tab->Content) WireDrop(tab);
  Base::App::Log("Tab view replaced: " + TabTitle(tab, true));
  RenderFaces();
  connected_.Track(tab->View.get());
  TabsChanged();
}

void MainWindow::SelectTab(Tab* tab) {
  if (tab && std::find(tabs_.begin(), tabs_.end(), tab) == tabs_.end()) return;
  bool wasHome = current_ == nullptr;
  current_ = tab;
  for (auto* t : tabs_)
    if (t->Content) t->Content->setVisible(t == tab);
  homePane_->setVisible(!tab);
  if (!tab && !wasHome) Motion::FadeIn(homePane_, 160);
  if (tab) {
    QPointer<QScrollArea> s = tabScroll_;
    QPointer<QWidget> f = tab->Face;
    UiTimer::Post([s, f] {
      if (s && f) s->ensureWidgetVisible(f, 0, 0);
    });
    if (tab->Content) tab->Content->setFocus();
  }
  if (paneLayout_) {
    std::vector<Tab*> shown;
    if (tab && SplitSet.size() >= 2 && Find(SplitSet, tab) != SplitSet.end()) shown = SplitSet;
    else if (tab) shown.push_back(tab);
    paneLayout_(shown);
  }
  RenderFaces();
  LayoutSideAndRail();
  TabsChanged();
}

void MainWindow::SetPaneLayout(std::function<void(const std::vector<Tab*>&)> layout, std::function<void()> resized) {
  paneLayout_ = std::move(layout);
  paneResized_ = std::move(resized);
  contentHost_->installEventFilter(this);
}

void MainWindow::FreeContent(Tab* tab, bool free) {
  if (!tab || !tab->Content || Find(tabs_, tab) == tabs_.end()) return;
  bool inGrid = contentGrid_->indexOf(tab->Content) >= 0;
  if (free && inGrid) contentGrid_->removeWidget(tab->Content);
  if (!free && !inGrid) contentGrid_->addWidget(tab->Content, 0, 0);
}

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
  int i = static_cast<int>(it - tabs_.begin());
  int count = static_cast<int>(tabs_.size());
  bool wasCurrent = tab == current_;
  Base::App::Log("Tab closed: " + TabTitle(tab, true));
  tab->status.disconnect();
  connected_.Drop(tab->View.get());
  tab->View->Close();
  tabs_.erase(it);
  if (auto s = Find(SplitSet, tab); s != SplitSet.end()) SplitSet.erase(s);
  if (SplitSet.size() < 2) SplitSet.clear();
  if (tab->Content) {
    contentGrid_->removeWidget(tab->Content);
    tab->Content->hide();
    tab->Content->setParent(nullptr);
  }
  if (tab->Face) {
    tab->Face->hide();
    tab->Face->deleteLater();
    tab->Face = nullptr;
  }
  if (faceDragTab_ == tab) faceDragTab_ = nullptr;
  if (wasCurrent) {
    current_ = nullptr;
    auto next = TabRules::AfterClose(i, count);
    SelectTab(next ? tabs_[*next] : nullptr);
  } else {
    RenderFaces();
    TabsChanged();
  }
  // The view's widget goes with its tab.
  std::unique_ptr<ISessionView> view;
  for (auto o = owned_.begin(); o != owned_.end(); ++o)
    if (o->get() == tab) {
      view = std::move((*o)->View);
      QWidget* content = (*o)->Content;
      owned_.erase(o);
      if (content) content->deleteLater();
      break;
    }
  if (!hooks_.quitting || !hooks_.quitting()) SaveOpenSessions();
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
  if (trimmed.isEmpty()) still->View->SetTitle(std::nullopt);
  else still->View->SetTitle(trimmed.toStdString());
  if (std::find(tabs_.begin(), tabs_.end(), still) != tabs_.end()) RenderFace(still);
  if (auto* w = DetachedWindow(still)) w->setWindowTitle(QString::fromStdString(TabTitle(still, true)));
}

void MainWindow::MoveTab(Tab* tab, int to) {
  auto it = Find(tabs_, tab);
  if (it == tabs_.end()) return;
  int j = static_cast<int>(it - tabs_.begin());
  to = std::clamp(to, 0, static_cast<int>(tabs_.size()) - 1);
  if (to == j) return;
  tabs_.erase(it);
  tabs_.insert(tabs_.begin() + to, tab);
  tabRowLayout_->removeWidget(tab->Face);
  tabRowLayout_->insertWidget(to, tab->Face, 0, Qt::AlignBottom);
}

void MainWindow::Detach(Tab* tab, bool pictureInPicture, SessionWindow::Placement placement) {
  auto it = Find(tabs_, tab);
  if (it == tabs_.end()) return;
  int index = static_cast<int>(it - tabs_.begin());
  bool wasCurrent = tab == current_;
  if (auto s = Find(SplitSet, tab); s != SplitSet.end()) SplitSet.erase(s);
  if (SplitSet.size() < 2) SplitSet.clear();
  tabs_.erase(it);
  if (tab->Content) contentGrid_->removeWidget(tab->Content);
  tab->Face->hide();
  tabRowLayout_->removeWidget(tab->Face);
  detached_.push_back(tab);
  if (wasCurrent) {
    current_ = nullptr;
    int count = static_cast<int>(tabs_.size());
    SelectTab(count ? tabs_[std::min(index, count - 1)] : nullptr);
  } else {
    RenderFaces();
  }
  auto* w = new SessionWindow(QString::fromStdString(TabTitle(tab, true)), tab->Content, pictureInPicture, placement);
  detachedBy_[tab] = w;
  Base::App::Log("Tab detached: " + TabTitle(tab, true) + (placement.FullScreen ? " (full screen)" : ""));
  QPointer<MainWindow> self(this);
  QPointer<SessionWindow> window(w);
  w->closing = [self, tab, window] {
    if (!self || (self->hooks_.quitting && self->hooks_.quitting())) return;
    const bool full = window && window->FullScreen(), byProgram = window && window->ClosedByProgram;
    self->Reattach(tab);
    self->DetachedClosed(tab, full, byProgram);
  };
  w->show();
}

void MainWindow::Reattach(Tab* tab) {
  auto it = Find(detached_, tab);
  if (it == detached_.end()) return;
  detached_.erase(it);
  if (auto w = detachedBy_.find(tab); w != detachedBy_.end()) {
    if (w->second) {
      w->second->closing = nullptr;
      w->second->Release();
      w->second->deleteLater();
    }
    detachedBy_.erase(w);
  }
  tabs_.push_back(tab);
  if (tab->Content) {
    tab->Content->setParent(contentHost_);
    tab->Content->setVisible(false);
    contentGrid_->addWidget(tab->Content, 0, 0);
  }
  tabRowLayout_->insertWidget(tabRowLayout_->count() - 1, tab->Face, 0, Qt::AlignBottom);
  tab->Face->show();
  Base::App::Log("Tab reattached: " + TabTitle(tab, true));
  SelectTab(tab);
  BringToFront();
}

SessionWindow* MainWindow::DetachedWindow(Tab* tab) const {
  auto it = detachedBy_.find(tab);
  return it == detachedBy_.end() ? nullptr : it->second.data();
}

std::string MainWindow::TabTitle(const Tab* tab, bool full) const {
  return TabRules::Title(tab->View->Title(), tab->View->DisplayName(), tab->View->Host().Title(), tab->Number, full);
}

static Tone StateTone(const ISessionView& view) {
  int state = view.State();
  return state == ISessionView::Connecting  ? Ui::WarningTone
         : state == ISessionView::Connected ? Ui::OkTone
                                            : Ui::DangerTone;
}

void MainWindow::RenderFace(Tab* tab) {
  if (!tab || !tab->Face) return;
  if (SplitSet.size() >= 2 && Find(SplitSet, tab) != SplitSet.end()) {
    if (tab != SplitSet.front()) {
      tab->Face->hide();
      return;
    }
    RenderGroupFace(tab);
    return;
  }
  Tone dot = StateTone(*tab->View);
  bool shell = tab->View->Has("terminal");
  tab->Face->Render(QString::fromStdString(TabTitle(tab, true)), shell ? Ui::ShellGlyph : Ui::DesktopGlyph, dot,
                    tab == current_, TabRules::TitleWidth(width(), static_cast<int>(tabs_.size())));
  // A new title (the session's own name, a rename) changes the face's width: the strip follows
  // it, now and once the face is laid out again.
  FitTabRow();
  QTimer::singleShot(0, this, [this] { FitTabRow(); });
}

void MainWindow::RenderGroupFace(Tab* tab) {
  bool grouped = Find(SplitSet, current_) != SplitSet.end();
  std::vector<std::pair<Tone, bool>> dots;
  QStringList titles;
  for (auto* pane : SplitSet) {
    dots.emplace_back(StateTone(*pane->View), pane->View->State() == ISessionView::Connected);
    titles << QString::fromStdString(TabTitle(pane, true));
  }
  const Tab* named = grouped ? current_ : SplitSet.front();
  QString title = QString::fromStdString(
      Base::Lang::TrFormat("{0} 외 {1}개", TabTitle(named, false), static_cast<int>(SplitSet.size()) - 1));
  bool broadcast = group_.broadcastOn && group_.broadcastOn();
  tab->Face->RenderGroup(dots, title, titles.join(QStringLiteral(" · ")), grouped, broadcast);
}

void MainWindow::RenderFaces() {
  for (auto* t : tabs_) RenderFace(t);
  RenderHomeFace();
  FitTabRow();
  tabLights_->raise();
  tabLights_->update();
  // A face shown for the first time knows its width only once it is laid out: fit again then.
  QTimer::singleShot(0, this, [this] {
    FitTabRow();
    tabLights_->update();
  });
}

void MainWindow::RenderHomeFace() {
  static_cast<UI::HomeFace*>(homeFace_)->Render(current_ != nullptr);
  homeFace_->setVisible(!tabs_.empty());
}

void MainWindow::FitTabRow() {
  if (!tabArea_ || !tabScroll_) return;
  double available = tabArea_->width() - (homeFace_->isVisible() ? homeFace_->width() : 0) - newTab_->width() - 4 - 2;
  available = std::max(60.0, available);
  // The strip is as wide as its faces, so the new-tab button follows the last face.
  available = std::min(available, static_cast<double>(tabRow_->sizeHint().width()));
  // A fixed width: a scroll area's size hint keeps the width its row had when it was set.
  if (tabScroll_->minimumWidth() != static_cast<int>(available) || tabScroll_->maximumWidth() != static_cast<int>(available))
    tabScroll_->setFixedWidth(static_cast<int>(available));

}

bool MainWindow::HasTab(const std::string& hostId) const {
  return std::any_of(tabs_.begin(), tabs_.end(), [&](Tab* t) { return t->View->Host().Id == hostId; });
}

void MainWindow::SaveOpenSessions() {
  std::string ids;
  for (auto* t : tabs_) {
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
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void MainWindow::ToggleMaximize() {
  if (windowState() & Qt::WindowMaximized) showNormal();
  else showMaximized();
}

void MainWindow::UpdateMaximizedGlyph() {
  bool max = windowState() & Qt::WindowMaximized;
  maximize_->SetGlyph(max ? RestoreGlyph : MaximizeGlyph, max ? Tr("이전 크기로") : Tr("최대화"));
  for (auto* b : captions_) b->ClearHover();
}

// ---- events --------------------------------------------------------------------------------

void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  AdaptTitleBar();
  LayoutSideAndRail();
  RenderFaces();
  PlaceOverlays();
  placer_.Changed();
}

void MainWindow::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  placer_.Changed();
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) UpdateMaximizedGlyph();
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  AdaptTitleBar();
  PlaceOverlays();
}

void MainWindow::PlaceOverlays() {
  if (shade_->isVisible()) shade_->setGeometry(rect());
  side_->PlaceSwitch(body_);
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Ui::BackgroundTone.Color());
  // A one-pixel frame: frameless windows need an edge against a desktop of the same tone.
  p.setPen(Ui::LineTone.Color());
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool MainWindow::eventFilter(QObject* o, QEvent* e) {
  if (o == homeFace_ && e->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    SelectTab(nullptr);
    return true;
  }
  if ((o == tabArea_ || o == homeFace_) && e->type() == QEvent::Resize) FitTabRow();
  if (o == tabArea_ && e->type() == QEvent::Resize) tabLights_->setGeometry(tabArea_->rect());
  if (o == contentHost_ && e->type() == QEvent::Resize && paneResized_) paneResized_();
  return QWidget::eventFilter(o, e);
}

void MainWindow::SetHomePane(QWidget* home) {
  if (!home) return;
  contentGrid_->removeWidget(homePane_);
  homePane_->deleteLater();
  homePane_ = home;
  home->setParent(contentHost_);
  contentGrid_->addWidget(home, 0, 0);
  home->setVisible(current_ == nullptr);
  dropMarker_->raise();
}

QWidget* MainWindow::TitleBarWidget() const { return titleBar_; }
QWidget* MainWindow::HomeFace() const { return homeFace_; }
QWidget* MainWindow::TabBar() const { return tabBar_; }

void MainWindow::SetOpenCodes(std::function<void()> open) {
  openCodes_ = std::move(open);
  codesButton_->setVisible(static_cast<bool>(openCodes_));
}

}  // namespace Pylonar::UI
