/*
 * Lays out the main window's title row and a second row below it, then keeps them in step with the
 * window. Build creates the widgets and wires their actions; Adapt, PlaceTabArea, FitTabRow and
 * RenderHomeFace later adjust visibility, placement and width from the window's current state.
 * Resizes of the tab area arrive through Filter, which refits the strip and stretches the lights.
 * Build has to run before Adapt, PlaceTabArea or SetOpenCodes, because these use its widgets
 * without a check.
 */
#include "main/ui/shell/main_window_title.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/prefs.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/security/pin_lock.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

namespace {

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
    // The type test comes first, which makes the cast valid; other events and other buttons go on
    // to the widget.
    if (e->type() != QEvent::MouseButtonPress || static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton) return false;
    pressed_();
    return true;
  }

 private:
  std::function<void()> pressed_;
};

}  // namespace

MainWindowTitle::MainWindowTitle(MainWindow& window) : w_(window) {}

QWidget* MainWindowTitle::Bar() const { return bar_; }

// Takes ownership in both cases: before Build there is no row to hold the marks, so they are
// deleted on the spot and marks_ stays as it was.
void MainWindowTitle::SetMarks(const std::vector<QWidget*>& marks) {
  if (!brandRow_) {
    for (QWidget* mark : marks) delete mark;
    return;
  }
  for (QWidget* old : marks_) {
    brandRow_->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  marks_ = marks;
  // Marks follow the name in their given order: with the logo at 0 and the name at 1, two marks go
  // in at 2 and 3.
  int at = brandRow_->indexOf(name_) + 1;
  for (QWidget* mark : marks_) brandRow_->insertWidget(at++, mark, 0, Qt::AlignBottom);
}

void MainWindowTitle::Build(QVBoxLayout* rows) {
  MainWindow* w = &w_;
  // The title bar: logo and name, the tab area, the tools and caption buttons.
  bar_ = new TitleBar(w);
  bar_->setFixedHeight(WindowRules::TitleBarHeight);
  layout_ = new QHBoxLayout(bar_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  auto* brand = new QWidget(bar_);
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
  brandRow_ = brandRow;
  layout_->addWidget(brand, 0);
  // The window's menu under the logo and name, with Quit (also Ctrl+Q).
  auto* quit = new QAction(Tr("종료"), w);
  quit->setObjectName("quit");
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::WindowShortcut);
  quit->setShortcutVisibleInContextMenu(true);
  // Adding the action to the window lets its shortcut work while the menu, which exists only
  // during a press on the brand, is closed.
  w->addAction(quit);
  QObject::connect(quit, &QAction::triggered, w, [w] {
    // After the menu or the key that asked has been handled.
    QTimer::singleShot(0, w, [w] {
      // A refused confirmation stops here, before the quit callback is looked at.
      if (w->ConfirmQuit() && w->neighbours_.quit) w->neighbours_.quit();
    });
  });
  auto* settings = new QAction(Tr("설정"), w);
  settings->setObjectName("settings");
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  settings->setShortcutContext(Qt::WindowShortcut);
  settings->setShortcutVisibleInContextMenu(true);
  w->addAction(settings);
  QObject::connect(settings, &QAction::triggered, w, [this, w] {
    // The window is modal: after the menu or the key that asked has been handled.
    QTimer::singleShot(0, w, [this] {
      // Read when the timer fires, so SetOpenSettings may be called after Build.
      if (openSettings_) openSettings_();
    });
  });
  brand->setCursor(Qt::PointingHandCursor);
  brand->setToolTip(Tr("메뉴"));
  // The menu lives on the stack and exec blocks until it closes. It only borrows the actions,
  // which the window owns, and is rebuilt on each press, so entries added later through
  // AddMenuEntry appear between settings and quit.
  brand->installEventFilter(new PressFilter(brand, [this, w, brand, settings, quit] {
    QMenu menu(w);
    menu.addAction(settings);
    for (QAction* entry : menuEntries_) menu.addAction(entry);
    menu.addAction(quit);
    menu.exec(brand->mapToGlobal(QPoint(0, brand->height())));
  }));

  tabArea_ = new QWidget(bar_);
  auto* strip = new QHBoxLayout(tabArea_);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(0);
  // Qualified because this class has a HomeFace method that would hide the type's name.
  homeFace_ = new UI::HomeFace(w);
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
  // The scroll area takes ownership of the parentless row here; the row has its layout by now, as
  // QScrollArea requires.
  tabScroll_->setWidget(tabRow_);
  tabScroll_->setFixedHeight(WindowRules::TitleBarHeight);
  tabScroll_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  strip->addWidget(tabScroll_, 0, Qt::AlignBottom);
  // The callback gives the faces as they are at that moment, the home face first and then the tabs
  // in order, and flags the current ones as coloured; with no current tab that is the home face.
  // The lights are in no layout, so Filter sets their geometry.
  lights_ = new Designs::CampBulbs([this] {
    std::vector<QWidget*> faces{homeFace_};
    homeFace_->setProperty(Designs::CampBulbs::ColouredFace, w_.CurrentTab() == nullptr);
    for (auto* t : w_.Tabs()) {
      t->Face->setProperty(Designs::CampBulbs::ColouredFace, t->Face->Current());
      faces.push_back(t->Face);
    }
    return faces;
  }, tabArea_);
  newTab_ = Ui::GlyphButton(PlusGlyph, Tr("새 연결"), 13, Ui::BodyTone);
  newTab_->setFixedSize(28, 28);
  newTab_->setCursor(Qt::PointingHandCursor);
  QObject::connect(newTab_, &QToolButton::clicked, w, [w] {
    if (w->neighbours_.quickOpen) w->neighbours_.quickOpen();
  });
  strip->addSpacing(4);
  strip->addWidget(newTab_, 0, Qt::AlignVCenter);
  strip->addStretch(1);
  layout_->addWidget(tabArea_, 1);

  tools_ = new QWidget(bar_);
  auto* tools = new QHBoxLayout(tools_);
  tools->setContentsMargins(0, 0, 6, 0);
  codesButton_ = Ui::GlyphButton(CodesGlyph, Tr("일회용 코드"), 11, Ui::BodyTone);
  codesButton_->setFixedSize(32, 28);
  codesButton_->setCursor(Qt::PointingHandCursor);
  codesButton_->setVisible(false);
  QObject::connect(codesButton_, &QToolButton::clicked, w, [this] {
    if (openCodes_) openCodes_();
  });
  tools->addWidget(codesButton_, 0, Qt::AlignVCenter);
  layout_->addWidget(tools_, 0);
  // Appends to the title row, so the order of the calls below is the order on screen. captions_
  // collects the buttons for UpdateMaximizedGlyph.
  auto caption = [this](const QString& glyph, const QString& tip, std::function<void()> action, bool close) {
    auto* b = new CaptionButton(glyph, tip, std::move(action), close, bar_);
    layout_->addWidget(b, 0, Qt::AlignTop);
    captions_.push_back(b);
    return b;
  };
  caption(MinimizeGlyph, Tr("최소화"), [w] {
    // Adding the flag to the current state keeps a maximized window maximized when it is restored.
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    if (Security::AppLock::LocksOnHide()) Security::AppLock::Lock();
  }, false);
  maximize_ = caption(MaximizeGlyph, Tr("최대화"), [w] { w->ToggleMaximize(); }, false);
  caption(CloseGlyph, Tr("닫기"), [w] { w->close(); }, true);
  rows->addWidget(bar_);

  // The second bar that carries the tab area when the tab-position setting asks for it.
  tabBar_ = new Surface(Ui::BandTone, w->RootWidget());
  tabBar_->setFixedHeight(WindowRules::TabBarHeight);
  auto* tabBarRow = new QHBoxLayout(tabBar_);
  tabBarRow->setContentsMargins(8, 0, 8, 0);
  tabBar_->hide();
  rows->addWidget(tabBar_);
  for (QWidget* watched : {tabArea_, homeFace_}) watched->installEventFilter(w);
}

// Entries keep the order in which they were added. The window is the timer's context, so a queued
// run is dropped if the window is destroyed first.
void MainWindowTitle::AddMenuEntry(const QString& text, const QString& name, std::function<void()> run) {
  MainWindow* w = &w_;
  auto* entry = new QAction(text, w);
  entry->setObjectName(name);
  // After the menu that asked has closed.
  QObject::connect(entry, &QAction::triggered, w, [w, run = std::move(run)] { QTimer::singleShot(0, w, run); });
  menuEntries_.push_back(entry);
}

void MainWindowTitle::SetOpenCodes(std::function<void()> open) {
  openCodes_ = std::move(open);
  codesButton_->setVisible(static_cast<bool>(openCodes_));
}

void MainWindowTitle::Adapt() {
  int w = w_.width();
  if (w <= 0) return;
  name_->setVisible(w >= WindowRules::NameMinWidth);
  tools_->setVisible(!toolsHidden_ && w >= WindowRules::ToolsMinWidth);
}

void MainWindowTitle::SetToolsHidden(bool hidden) {
  toolsHidden_ = hidden;
  Adapt();
}

void MainWindowTitle::PlaceTabArea() {
  bool below = Base::Prefs::GetBool(MainWindow::TabsBelowKey, false);
  if (below) {
    layout_->removeWidget(tabArea_);
    tabArea_->setParent(tabBar_);
    tabBar_->layout()->addWidget(tabArea_);
    // In full screen the second bar stays hidden even though it holds the tab area.
    tabBar_->setVisible(!w_.IsFullScreen);
    // The title bar keeps its columns: a spacer stands where the tab area was.
    layout_->insertStretch(1, 1);
  } else if (tabArea_->parentWidget() != bar_) {
    tabBar_->layout()->removeWidget(tabArea_);
    tabArea_->setParent(bar_);
    // Column 1 holds the stretch put there when the tab area moved down; it goes before the tab
    // area takes the column back, or the two would share the free width.
    if (auto* item = layout_->itemAt(1); item && item->spacerItem()) layout_->removeItem(item);
    layout_->insertWidget(1, tabArea_, 1);
    tabBar_->hide();
  }
  // setParent hides a widget, so the tab area has to be shown again after a move.
  tabArea_->show();
}

void MainWindowTitle::FitTabRow() {
  if (!tabArea_ || !tabScroll_) return;
  // The 4 matches the spacing Build puts before the new-tab button. With an area of 800, a visible
  // home face of 40 and the button's 28, 726 is left; a row that asks for 500 gets 500. An area of
  // 100 leaves 26, which is raised to 60, yet a row that needs less than 60 still gets only its
  // own width.
  double available = tabArea_->width() - (homeFace_->isVisible() ? homeFace_->width() : 0) - newTab_->width() - 4 - 2;
  available = std::max(60.0, available);
  // The strip is as wide as its faces, so the new-tab button follows the last face.
  available = std::min(available, static_cast<double>(tabRow_->sizeHint().width()));
  // A fixed width: a scroll area's size hint keeps the width its row had when it was set.
  if (tabScroll_->minimumWidth() != static_cast<int>(available) || tabScroll_->maximumWidth() != static_cast<int>(available))
    tabScroll_->setFixedWidth(static_cast<int>(available));
}

void MainWindowTitle::UpdateMaximizedGlyph() {
  bool max = w_.windowState() & Qt::WindowMaximized;
  maximize_->SetGlyph(max ? RestoreGlyph : MaximizeGlyph, max ? Tr("이전 크기로") : Tr("최대화"));
  for (auto* b : captions_) b->ClearHover();
}

void MainWindowTitle::RenderHomeFace() {
  static_cast<UI::HomeFace*>(homeFace_)->Render(w_.CurrentTab() != nullptr);
  // With no tabs the home face is hidden, and FitTabRow then counts its width as 0.
  homeFace_->setVisible(!w_.Tabs().empty());
}

bool MainWindowTitle::Filter(QObject* o, QEvent* e) {
  if (o == homeFace_ && e->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    w_.SelectTab(nullptr);
    return true;
  }
  // The home face is watched too because its width is part of the sum in FitTabRow. Resizes are
  // not taken: the widgets still handle them after this returns false.
  if ((o == tabArea_ || o == homeFace_) && e->type() == QEvent::Resize) FitTabRow();
  if (o == tabArea_ && e->type() == QEvent::Resize) lights_->setGeometry(tabArea_->rect());
  return false;
}

}  // namespace Pylonar::UI
