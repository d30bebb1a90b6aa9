// The main window on offscreen screens of its own: first-start size, tabs, closing, placement,
// drops and toasts, with fake session views and the fake clock.
#include "main/ui/shell/main_window.h"
#include "main/kit/ui.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QAction>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/activity/usage_stats.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/base/unsavable_settings_test_support.h"
#include "main/hosts/vault.h"
#include "main/instance/crash_guard.h"
#include "main/kit/file_drop.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/ui/shell/session_window.h"
#include "main/ui/shell/shell_parts.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;

// One offscreen application per test process, on the screens of a configuration file.
QApplication& ShellApp(const char* screens) {
  static QApplication* app = [screens] {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + PYLONAR_SHELL_TESTDATA + "/" + screens);
    static int argc = 1;
    static char name[] = "ui_shell_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    QFont f("DejaVu Sans");
    f.setPixelSize(13);
    QApplication::setFont(f);
    Prefs::SetString(Prefs::ThemeModeKey, Prefs::DarkMode);
    Look::Reset();
    LookTheme::Bind();
    return a;
  }();
  return *app;
}

class FakeView : public ISessionView {
 public:
  FakeView(std::string id, std::string title, int state = Connecting) : state_(state) {
    host_.Id = std::move(id);
    host_.Name = std::move(title);
    widget_ = new QWidget;
  }
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return title_; }
  void SetTitle(std::optional<std::string> t) override { title_ = std::move(t); }
  int State() const override { return state_; }
  QWidget* Widget() override { return widget_; }
  bool Has(std::string_view f) const override { return f == "transfers-busy" ? busy : false; }
  // Holds the answer when `asks` (as a view that asks the person later does).
  void AskBeforeClose(QWidget*, std::function<void(bool)> go) override {
    if (asks) pending = std::move(go);
    else go(true);
  }
  void Close() override {
    ++closes;
    if (closed) ++*closed;
  }
  void SetState(int s) {
    state_ = s;
    StatusChanged();
  }
  int closes = 0;
  int* closed = nullptr;
  bool busy = false;
  bool asks = false;
  std::function<void(bool)> pending;

 private:
  Hosts::Host host_;
  std::optional<std::string> title_;
  int state_;
  QWidget* widget_;
};

struct Recorded {
  int quits = 0;
  std::vector<std::pair<QString, QString>> trayToasts;
  std::vector<std::pair<const ISessionView*, std::vector<std::string>>> files;
};

class Window : public ::testing::Test {
 protected:
  explicit Window(const char* screens = "one_screen.json") { ShellApp(screens); }
  void SetUp() override { Motion::SetEnabled(false); }
  void TearDown() override {
    w.reset();
    Motion::SetEnabled(true);
  }
  void Make() {
    MainWindow::Neighbours h;
    h.quit = [this] { ++rec.quits; };
    h.trayToast = [this](const QString& t, const QString& x) { rec.trayToasts.emplace_back(t, x); };
    h.sendFiles = [this](ISessionView& v, const std::vector<std::string>& p) {
      rec.files.emplace_back(&v, p);
      return true;
    };
    h.sessionTools = sessionTools;
    w = std::make_unique<MainWindow>(std::move(h));
  }
  // A tray icon shown in a notification area, as the program's is (the window's child).
  void ShowTrayIcon() {
    QPixmap dot(16, 16);
    dot.fill(Qt::white);
    (new QSystemTrayIcon(QIcon(dot), w.get()))->show();
  }
  std::function<QWidget*(MainWindow::Tab&, QWidget*)> sessionTools;
  FakeView* Add(const std::string& id, const std::string& title, int state = ISessionView::Connecting) {
    auto v = std::make_unique<FakeView>(id, title, state);
    FakeView* raw = v.get();
    w->AddTab(std::move(v));
    return raw;
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> out;
    for (auto* t : w->Tabs()) out.push_back(w->TabTitle(t, true));
    return out;
  }
  // Answers the next modal dialog: sets its text field when given, then presses the button.
  void Answer(const QString& button, std::optional<QString> text = std::nullopt) {
    QTimer::singleShot(0, [this, button, text] {
      auto* m = dynamic_cast<Modal*>(QApplication::activeModalWidget());
      ASSERT_NE(m, nullptr);
      clock->Advance(Modal::EnterGuardMs + 1);
      if (text)
        if (auto* e = m->findChild<QLineEdit*>()) e->setText(*text);
      for (auto* b : m->findChildren<QPushButton*>())
        if (b->text() == button) return b->click();
      m->Close(std::nullopt);
      FAIL() << "no button " << button.toStdString();
    });
  }
  Tests::ScopedFakeClock clock;
  Recorded rec;
  std::unique_ptr<MainWindow> w;
};

class HiDpiWindow : public Window {
 protected:
  HiDpiWindow() : Window("hidpi_screen.json") {}
};

class TwoScreenWindow : public Window {
 protected:
  TwoScreenWindow() : Window("two_screens.json") {}
};

void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &e);
}

TEST_F(Window, FirstStartIsCentredAtItsFirstSize) {
  Make();
  EXPECT_EQ(w->size(), QSize(1320, 840));
  EXPECT_EQ(w->pos(), QPoint((1920 - 1320) / 2, (1080 - 840) / 2));
  EXPECT_EQ(w->minimumSize(), QSize(400, 420));
}

// The screen configuration gives the plugin logical pixels: 1280 x 720 at 1.5 is a 1920 x 1080 panel.
TEST_F(HiDpiWindow, FirstStartAtScaling15) {
  Make();
  ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
  EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1280, 720));
  // 1177.6 x 648 logical pixels; widgets are whole logical pixels.
  EXPECT_EQ(w->size(), QSize(1177, 648));
}

TEST_F(Window, TitleBarAndSideFollowTheWidth) {
  Make();
  w->show();
  struct Case {
    int width;
    bool name, tools;
  } cases[] = {{1320, true, true}, {640, true, true}, {639, false, true}, {560, false, true}, {559, false, false}};
  for (auto c : cases) {
    w->resize(c.width, 600);
    EXPECT_EQ(w->Title().Name()->isVisibleTo(w.get()), c.name) << c.width;
    EXPECT_EQ(w->Title().Tools()->isVisibleTo(w.get()), c.tools) << c.width;
  }
  // The side column follows the table on the real window: a tab in a 724-wide window hides it.
  w->resize(724, 600);
  EXPECT_TRUE(w->Side().Panel()->isVisibleTo(w.get()));
  Add("h1", "office");
  EXPECT_FALSE(w->Side().Panel()->isVisibleTo(w.get()));
  w->SelectTab(nullptr);
  EXPECT_TRUE(w->Side().Panel()->isVisibleTo(w.get()));
  // Rail mode while a session is shown: 56 px whatever the side width.
  w->resize(1200, 700);
  Prefs::SetNumber(MainWindow::SideWidthKey, 480);
  w->StoreSideMode(SideRules::RailWord);
  w->SelectTab(w->Tabs()[0]);
  QApplication::processEvents();
  EXPECT_TRUE(w->Side().Rail()->isVisibleTo(w.get()));
  EXPECT_EQ(w->Side().Width(), 56);
  w->SelectTab(nullptr);
  QApplication::processEvents();
  EXPECT_EQ(w->Side().Width(), 480);
  // Collapsed, home view: the switch floats over the home page; choosing the list shows it.
  Prefs::SetString(MainWindow::SideViewKey, SideRules::HomeWord);
  w->resize(500, 600);
  EXPECT_TRUE(w->Side().Switch()->isVisibleTo(w.get()));
  EXPECT_FALSE(w->Side().Panel()->isVisibleTo(w.get()));
  w->Side().Switch()->findChildren<QToolButton*>()[0]->click();
  EXPECT_EQ(Prefs::GetString(MainWindow::SideViewKey, ""), SideRules::VaultWord);
  EXPECT_TRUE(w->Side().Panel()->isVisibleTo(w.get()));
  EXPECT_FALSE(w->Panels().ContentHost()->isVisibleTo(w.get()));
}

TEST_F(Window, CaptionButtonActsOnlyOnReleaseOverIt) {
  Make();
  w->show();
  CaptionButton* max = w->Title().Captions()[1];
  Mouse(max, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  Mouse(max, QEvent::MouseButtonRelease, {200, 10}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(w->windowState() & Qt::WindowMaximized);
  Mouse(max, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  Mouse(max, QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
  // A double press on the title bar restores; in full screen it does nothing.
  Mouse(w->Title().Bar(), QEvent::MouseButtonDblClick, {300, 20}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(w->windowState() & Qt::WindowMaximized);
  w->IsFullScreen = true;
  Mouse(w->Title().Bar(), QEvent::MouseButtonDblClick, {300, 20}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(w->windowState() & Qt::WindowMaximized);
}

TEST_F(Window, TheCodesButtonShowsOnlyWithSomethingToOpen) {
  Make();
  w->show();
  auto codes = [&]() -> QToolButton* {
    for (auto* b : w->Title().Bar()->findChildren<QToolButton*>())
      if (b->toolTip() == Tr("일회용 코드")) return b;
    return nullptr;
  };
  ASSERT_TRUE(codes());
  EXPECT_FALSE(codes()->isVisible());
  int opened = 0;
  w->Title().SetOpenCodes([&] { ++opened; });
  EXPECT_TRUE(codes()->isVisible());
  codes()->click();
  EXPECT_EQ(opened, 1);
  w->Title().SetOpenCodes(nullptr);
  EXPECT_FALSE(codes()->isVisible());
}

TEST_F(Window, TabsNumberTitleAndCloseSelectingTheNeighbour) {
  Make();
  w->show();
  int closed = 0;
  FakeView* a = Add("h1", "office");
  a->closed = &closed;
  Add("h1", "office");
  Add("h2", "lab");
  ASSERT_EQ(w->Tabs().size(), 3u);
  EXPECT_EQ(w->Tabs()[0]->Number, 1);
  EXPECT_EQ(w->Tabs()[1]->Number, 2);
  EXPECT_EQ(w->Tabs()[2]->Number, 1);
  EXPECT_EQ(Titles()[0], "office");
  EXPECT_NE(Titles()[1], "office");
  EXPECT_EQ(Titles()[1].rfind("office", 0), 0u);
  EXPECT_EQ(Titles()[2], "lab");
  EXPECT_EQ(w->CurrentTab(), w->Tabs()[2]);
  EXPECT_TRUE(w->Title().HomeFace()->isVisibleTo(w.get()));
  EXPECT_EQ(Prefs::GetString(MainWindow::OpenSessionsKey, ""), "h1,h1,h2");

  // Closing tab 1 frees its number: the next tab of that host is 1 again.
  w->CloseTab(w->Tabs()[0]);
  EXPECT_EQ(closed, 1);
  Add("h1", "office");
  EXPECT_EQ(w->Tabs().back()->Number, 1);

  // Closing the current middle tab selects the one that moved into its place.
  w->SelectTab(w->Tabs()[1]);
  MainWindow::Tab* next = w->Tabs()[2];
  w->CloseTab(w->Tabs()[1]);
  EXPECT_EQ(w->CurrentTab(), next);
  // Closing the current last tab selects the one before it; the only one shows home.
  MainWindow::Tab* before = w->Tabs()[0];
  w->CloseTab(w->Tabs()[1]);
  EXPECT_EQ(w->CurrentTab(), before);
  w->CloseTab(w->Tabs()[0]);
  EXPECT_EQ(w->CurrentTab(), nullptr);
  EXPECT_FALSE(w->Title().HomeFace()->isVisibleTo(w.get()));
  EXPECT_EQ(Prefs::GetString(MainWindow::OpenSessionsKey, "x"), "");

  // A state change from another thread re-renders the face on the UI thread.
  FakeView* v = Add("h3", "db");
  std::thread([v] { v->SetState(ISessionView::Connected); }).join();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(w->Tabs()[0]->View->State(), ISessionView::Connected);
}

// A session that names itself later (a longer title than the first) keeps its whole title
// on the strip: the strip is fitted again, not kept at the first title's width.
TEST_F(Window, ATitleThatGrowsIsShownWhole) {
  Make();
  w->resize(1000, 700);
  w->show();
  FakeView* v = Add("a", "x");
  QApplication::processEvents();
  QApplication::processEvents();
  v->SetTitle("xrdp-login-server");
  v->SetState(ISessionView::Connected);
  QApplication::processEvents();
  QApplication::processEvents();
  TextBlock* title = nullptr;
  for (auto* t : w->Tabs()[0]->Face->findChildren<TextBlock*>())
    if (t->FullText() == "xrdp-login-server") title = t;
  ASSERT_NE(title, nullptr);
  EXPECT_FALSE(title->Trimmed()) << "shown: " << title->text().toStdString();
}

TEST_F(Window, FacesReorderByDragRenameAndCloseByMiddleClick) {
  Make();
  w->show();
  Add("a", "alpha");
  Add("b", "beta");
  Add("c", "gamma");
  QApplication::processEvents();
  TabFace* first = w->Tabs()[0]->Face;
  int width = first->width();
  // Less than 8 px sideways: nothing moves.
  Mouse(first, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  Mouse(first, QEvent::MouseMove, {16, 10}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  // Past the centre of the next face: one place.
  Mouse(first, QEvent::MouseMove, {width + width / 2 + 5, 10}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"beta", "alpha", "gamma"}));
  Mouse(first, QEvent::MouseButtonRelease, {width + width / 2 + 5, 10}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(Prefs::GetString(MainWindow::OpenSessionsKey, ""), "b,a,c");

  // A double press renames; blanks give the host-based title back.
  TabFace* beta = w->Tabs()[0]->Face;
  Answer(QString::fromStdString(Base::Lang::Tr("바꾸기")), QString("  build box "));
  Mouse(beta, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(Titles()[0], "build box");
  EXPECT_EQ(beta->Title(), "build box");
  Answer(QString::fromStdString(Base::Lang::Tr("바꾸기")), QString("   "));
  Mouse(beta, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(Titles()[0], "beta");

  // A middle press and release closes the tab.
  TabFace* gamma = w->Tabs()[2]->Face;
  Mouse(gamma, QEvent::MouseButtonPress, {10, 10}, Qt::MiddleButton, Qt::MiddleButton);
  Mouse(gamma, QEvent::MouseButtonRelease, {10, 10}, Qt::MiddleButton, Qt::NoButton);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"beta", "alpha"}));
}

TEST_F(Window, BusyTabAsksBeforeClosing) {
  Make();
  FakeView* v = Add("a", "alpha");
  v->busy = true;
  Answer(QString::fromStdString(Base::Lang::Tr("취소")));
  w->RequestCloseTab(w->Tabs()[0]);
  EXPECT_EQ(w->Tabs().size(), 1u);
  EXPECT_EQ(v->closes, 0);
  Answer(QString::fromStdString(Base::Lang::Tr("닫기")));
  w->RequestCloseTab(w->Tabs()[0]);
  EXPECT_TRUE(w->Tabs().empty());
}

TEST_F(Window, AViewThatAsksKeepsItsTabUntilItAnswers) {
  Make();
  FakeView* a = Add("a", "alpha");
  FakeView* b = Add("b", "beta");
  a->asks = b->asks = true;
  w->RequestCloseTab(w->Tabs()[0]);
  ASSERT_TRUE(a->pending);
  EXPECT_EQ(w->Tabs().size(), 2u);
  std::exchange(a->pending, nullptr)(false);
  EXPECT_EQ(w->Tabs().size(), 2u);
  EXPECT_EQ(a->closes, 0);
  w->RequestCloseTab(w->Tabs()[0]);
  std::exchange(a->pending, nullptr)(true);
  EXPECT_EQ(Titles(), std::vector<std::string>{"beta"});
  // A tab that went while its view was asking: the late yes closes nothing else.
  w->RequestCloseTab(w->Tabs()[0]);
  auto late = std::exchange(b->pending, nullptr);
  ASSERT_TRUE(late);
  w->CloseTab(w->Tabs()[0]);
  Add("c", "gamma");
  late(true);
  EXPECT_EQ(Titles(), std::vector<std::string>{"gamma"});
}

TEST_F(Window, DetachAndReattach) {
  Make();
  w->show();
  Add("a", "alpha");
  Add("b", "beta");
  MainWindow::Tab* beta = w->Tabs()[1];
  QWidget* content = beta->Content;
  w->Detached().Detach(beta, false);
  EXPECT_EQ(w->Tabs().size(), 1u);
  EXPECT_EQ(w->CurrentTab(), w->Tabs()[0]);
  ASSERT_EQ(w->Detached().Tabs().size(), 1u);
  SessionWindow* sw = w->Detached().WindowOf(beta);
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(content->window(), sw);
  EXPECT_EQ(sw->windowTitle(), "beta");
  // Detaching the last tab shows the home screen; closing the window brings the tab back.
  w->Detached().Detach(w->Tabs()[0], true);
  EXPECT_EQ(w->CurrentTab(), nullptr);
  EXPECT_TRUE(w->Detached().WindowOf(w->Detached().Tabs()[1])->windowFlags() & Qt::WindowStaysOnTopHint);
  sw->close();
  QApplication::processEvents();
  ASSERT_EQ(w->Tabs().size(), 1u);
  EXPECT_EQ(w->CurrentTab(), beta);
  EXPECT_EQ(content->window(), w.get());
  EXPECT_TRUE(content->isVisible());
  EXPECT_EQ(beta->View->Title(), std::nullopt);
  EXPECT_EQ(w->Detached().Tabs().size(), 1u);
}

TEST_F(Window, ADetachedTabsWindowShowsTheToolRowTheProgramGivesIt) {
  // The row is made for the tab and its own window, and shown in that window above the view.
  std::vector<std::pair<MainWindow::Tab*, QWidget*>> asked;
  sessionTools = [&asked](MainWindow::Tab& tab, QWidget* window) -> QWidget* {
    asked.emplace_back(&tab, window);
    return tab.View->Host().Id == "b" ? new QPushButton("tools") : nullptr;
  };
  Make();
  w->show();
  Add("a", "alpha");
  Add("b", "beta");
  MainWindow::Tab* alpha = w->Tabs()[0];
  MainWindow::Tab* beta = w->Tabs()[1];
  w->Detached().Detach(beta, false);
  SessionWindow* sw = w->Detached().WindowOf(beta);
  ASSERT_NE(sw, nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(beta, static_cast<QWidget*>(sw)));
  ASSERT_NE(sw->Tools(), nullptr);
  EXPECT_EQ(sw->Tools()->window(), sw);
  EXPECT_TRUE(sw->Tools()->isVisibleTo(sw));
  // A view with no tools gets no row.
  w->Detached().Detach(alpha, true);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(w->Detached().WindowOf(alpha)->Tools(), nullptr);
}

TEST_F(Window, CloseHidesToTrayOnceWithAHint) {
  Make();
  ShowTrayIcon();
  w->show();
  w->close();
  EXPECT_FALSE(w->isVisible());
  ASSERT_EQ(rec.trayToasts.size(), 1u);
  EXPECT_TRUE(Prefs::GetBool(MainWindow::TrayHintShownKey, false));
  w->BringToFront();
  EXPECT_TRUE(w->isVisible());
  w->close();
  EXPECT_EQ(rec.trayToasts.size(), 1u);
  EXPECT_EQ(rec.quits, 0);
}

// Without a tray icon a hidden window could not come back: close quits, asking first while
// sessions are connected, and so does the window menu's Quit (Ctrl+Q).
TEST_F(Window, CloseWithoutATrayIconQuits) {
  Make();
  w->show();
  Add("a", "alpha", ISessionView::Connected);
  Answer(QString::fromStdString(Base::Lang::Tr("취소")));
  w->close();
  EXPECT_EQ(rec.quits, 0);
  EXPECT_TRUE(w->isVisible());
  Answer(QString::fromStdString(Base::Lang::Tr("종료")));
  w->close();
  EXPECT_EQ(rec.quits, 1);
  EXPECT_TRUE(rec.trayToasts.empty());
  w->CloseTab(w->Tabs()[0]);
  QAction* quit = w->findChild<QAction*>("quit");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->trigger();
  QApplication::processEvents();
  EXPECT_EQ(rec.quits, 2);
  // The menu's settings entry (Ctrl+,) runs the opener once the menu is done.
  QAction* settings = w->findChild<QAction*>("settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
  int opened = 0;
  w->Title().SetOpenSettings([&] { ++opened; });
  settings->trigger();
  EXPECT_EQ(opened, 0);
  QApplication::processEvents();
  EXPECT_EQ(opened, 1);
}

TEST_F(Window, CloseWithoutTrayAsksWhileSessionsAreConnected) {
  Prefs::SetBool(MainWindow::CloseToTrayKey, false);
  Make();
  w->show();
  Add("a", "alpha", ISessionView::Connected);
  Add("b", "beta", ISessionView::Connected);
  Add("c", "gamma", ISessionView::Connecting);  // still connecting: does not count
  Answer(QString::fromStdString(Base::Lang::Tr("취소")));
  w->close();
  EXPECT_EQ(rec.quits, 0);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->Tabs().size(), 3u);
  Answer(QString::fromStdString(Base::Lang::Tr("종료")));
  w->close();
  EXPECT_EQ(rec.quits, 1);
  // Without connected sessions it quits without a question; so it does with the question off.
  w->CloseTab(w->Tabs()[0]);
  w->CloseTab(w->Tabs()[0]);
  w->close();
  EXPECT_EQ(rec.quits, 2);
  Add("d", "delta", ISessionView::Connected);
  Prefs::SetBool(MainWindow::ConfirmQuitKey, false);
  w->close();
  EXPECT_EQ(rec.quits, 3);
}

TEST_F(Window, ASavedHostsSessionCountsInTheUsageStatisticsFromConnectToEnd) {
  Hosts::Vault vault;
  Hosts::Host saved;
  saved.Id = "saved-1";
  saved.Name = "alpha";
  saved.Address = "10.0.0.1";
  vault.Put(saved);
  Base::Platform::SetVault(&vault);
  Make();
  auto usage = [] { return Activity::Stats::Entries(); };
  FakeView* a = Add("saved-1", "alpha");
  Add("pcstream:dev-1", "desk", ISessionView::Connected);  // not a saved host: not counted
  EXPECT_TRUE(usage().empty()) << "connecting does not count yet";
  a->SetState(ISessionView::Connected);
  QApplication::processEvents();
  ASSERT_EQ(usage().size(), 1u);
  EXPECT_EQ(usage()[0].Key, "saved-1");
  EXPECT_EQ(usage()[0].Count, 1);
  clock->Advance(90'000);
  a->SetState(ISessionView::Ended);
  QApplication::processEvents();
  clock->Advance(60'000);  // ended: no more time
  EXPECT_EQ(usage()[0].Total, std::chrono::milliseconds(90'000));

  // Connected again, then its tab closed: a second session whose time ends with the tab.
  a->SetState(ISessionView::Connected);
  QApplication::processEvents();
  clock->Advance(30'000);
  w->CloseTab(w->Tabs()[0]);
  clock->Advance(60'000);
  ASSERT_EQ(usage().size(), 1u);
  EXPECT_EQ(usage()[0].Count, 2);
  EXPECT_EQ(usage()[0].Total, std::chrono::milliseconds(120'000));

  // A session still connected when the window goes ends with it.
  Add("saved-1", "alpha", ISessionView::Connected);
  clock->Advance(10'000);
  w.reset();
  clock->Advance(60'000);
  EXPECT_EQ(usage()[0].Count, 3);
  EXPECT_EQ(usage()[0].Total, std::chrono::milliseconds(130'000));
  Base::Platform::SetVault(nullptr);
}

TEST_F(TwoScreenWindow, PlacementIsRestoredAndOffScreenStripsIgnored) {
  Prefs::SetString(MainWindow::PlacementKey, "2000,100,1000,700,normal");
  Make();
  EXPECT_EQ(w->pos(), QPoint(2000, 100));
  EXPECT_EQ(w->size(), QSize(1000, 700));
  // Moved and resized: saved 2000 ms after the last change.
  w->show();
  w->move(100, 80);
  w->resize(900, 600);
  clock->Advance(1999);
  EXPECT_EQ(Prefs::GetString(MainWindow::PlacementKey, ""), "2000,100,1000,700,normal");
  clock->Advance(1);
  EXPECT_EQ(Prefs::GetString(MainWindow::PlacementKey, ""), "100,80,900,600,normal");
  // Maximised: the normal bounds and the maximised word.
  w->showMaximized();
  w->SavePlacement();
  EXPECT_EQ(Prefs::GetString(MainWindow::PlacementKey, ""), "100,80,900,600,max");
  w.reset();

  Prefs::SetString(MainWindow::PlacementKey, "3300,100,1000,700,normal");  // beyond both screens
  Make();
  EXPECT_EQ(w->size(), QSize(1320, 840));
  EXPECT_EQ(w->pos(), QPoint(300, 120));
}

// A placement that cannot be saved (a full disk, a read-only folder) is no crash: the delayed
// save, run inside the crash guard as the program's event loop runs it, says so in the log and
// leaves the crash file alone; the placement stays in use and the next change saves it.
TEST_F(Window, APlacementThatCannotBeSavedIsLoggedAndSavedAtTheNextChange) {
  auto read = [](const std::string& name) { return Sys::ReadWholeFile(Base::App::LogFolder() / name).value_or(""); };
  auto onDisk = [] {
    const auto root = nlohmann::json::parse(Sys::ReadWholeFile(Prefs::Path()).value_or("{}"), nullptr, false);
    return root.is_object() ? root.value(MainWindow::PlacementKey, "") : "";
  };
  Make();
  w->show();
  w->resize(900, 600);
  clock->Advance(WindowPlacer::SaveDelayMs);
  const std::string crashBefore = read(Base::App::CrashFileName());
  const int reportedBefore = CrashGuard::Reported();
  {
    Tests::UnsavableSettings full;
    w->move(120, 90);
    EXPECT_TRUE(CrashGuard::Run([&] { clock->Advance(WindowPlacer::SaveDelayMs); }));
  }
  EXPECT_EQ(CrashGuard::Reported(), reportedBefore);
  EXPECT_EQ(read(Base::App::CrashFileName()), crashBefore);
  EXPECT_NE(read(Base::App::LogFileName()).find("Window placement: kept for this run, not saved: "), std::string::npos);
  EXPECT_EQ(Prefs::GetString(MainWindow::PlacementKey, ""), "120,90,900,600,normal");
  EXPECT_NE(onDisk(), "120,90,900,600,normal");
  w->move(130, 90);
  clock->Advance(WindowPlacer::SaveDelayMs);
  EXPECT_EQ(onDisk(), "130,90,900,600,normal");
}

TEST_F(Window, DropsReachTheTabsView) {
  Make();
  w->show();
  FakeView* a = Add("a", "alpha");
  FakeView* b = Add("b", "beta");
  QApplication::processEvents();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/tmp/one.txt"), QUrl::fromLocalFile("/tmp/two.png"), QUrl("https://example.org/x")});
  auto drag = [&](QWidget* target, QEvent::Type type) {
    if (type == QEvent::DragEnter) {
      QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &e);
      return e.isAccepted();
    }
    QDropEvent e(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier, type);
    QApplication::sendEvent(target, &e);
    return e.isAccepted();
  };
  // Over the current view: the marker frames it, and hides 500 ms after the last hover.
  QWidget* content = w->Tabs()[1]->Content;
  EXPECT_TRUE(drag(content, QEvent::DragEnter));
  EXPECT_TRUE(w->Panels().DropMarker()->isVisible());
  EXPECT_EQ(w->Panels().DropMarker()->geometry(), QRect(content->mapTo(w->Panels().ContentHost(), QPoint()), content->size()));
  clock->Advance(499);
  EXPECT_TRUE(w->Panels().DropMarker()->isVisible());
  clock->Advance(1);
  EXPECT_FALSE(w->Panels().DropMarker()->isVisible());
  EXPECT_TRUE(drag(content, QEvent::Drop));
  ASSERT_EQ(rec.files.size(), 1u);
  EXPECT_EQ(rec.files[0].first, b);
  EXPECT_EQ(rec.files[0].second, (std::vector<std::string>{"/tmp/one.txt", "/tmp/two.png"}));
  // On the face of an inactive tab: its session gets them, the tab stays unselected.
  MainWindow::Tab* current = w->CurrentTab();
  ASSERT_TRUE(FileDrop::Wired(w->Tabs()[0]->Face));
  EXPECT_TRUE(drag(w->Tabs()[0]->Face, QEvent::DragEnter));
  EXPECT_TRUE(drag(w->Tabs()[0]->Face, QEvent::Drop));
  ASSERT_EQ(rec.files.size(), 2u);
  EXPECT_EQ(rec.files[1].first, a);
  EXPECT_EQ(w->CurrentTab(), current);
  // Nothing local: refused.
  QMimeData web;
  web.setUrls({QUrl("https://example.org/x")});
  QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(content, &e);
  EXPECT_FALSE(e.isAccepted());
}

TEST_F(Window, OneToastPlaceReplaceKeyedUpdateAndLife) {
  Make();
  w->show();
  ToastHost* host = w->Toasts();
  w->Notify("first", "i");
  QWidget* firstCard = host->Card();
  clock->Advance(500);
  w->Notify("second", "i");
  ASSERT_NE(host->Card(), firstCard);
  EXPECT_EQ(host->Text(), "second");
  // The first card's timer finds it gone; the second lasts its full time.
  clock->Advance(4000);
  EXPECT_EQ(host->Text(), "second");
  ASSERT_NE(host->Card(), nullptr);
  clock->Advance(500);
  EXPECT_EQ(host->Card(), nullptr);

  // Keyed: one card, text replaced, timer not restarted; 60 s after it first showed it goes.
  w->UpdateToast("upload", "10 %", "i");
  QWidget* keyed = host->Card();
  clock->Advance(30000);
  w->UpdateToast("upload", "50 %", "i");
  EXPECT_EQ(host->Card(), keyed);
  EXPECT_EQ(host->Text(), "50 %");
  clock->Advance(29999);
  w->UpdateToast("upload", "99 %", "i");
  EXPECT_EQ(host->Card(), keyed);
  clock->Advance(1);
  EXPECT_EQ(host->Card(), nullptr);
  w->UpdateToast("upload", "100 %", "i");
  ASSERT_NE(host->Card(), nullptr);
  // A plain card clears the key: the next update raises a new card.
  w->Notify("plain", "i");
  QWidget* plain = host->Card();
  w->UpdateToast("upload", "again", "i");
  EXPECT_NE(host->Card(), plain);

  // An action runs and the card goes at once.
  int ran = 0;
  w->Notify("offer", "i", ToastHost::Action{"Do it", [&] { ++ran; }}, ToastHost::OfferMs);
  auto buttons = host->Card()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  buttons[0]->click();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(host->Card(), nullptr);
  // The card sits 18 px from the body's bottom-right corner.
  w->Notify("corner", ToastHost::WarningGlyph());
  QApplication::processEvents();
  QRect r = host->geometry();
  EXPECT_NEAR(host->parentWidget()->width() - r.right(), 18 - 10, 2);
}

TEST_F(Window, ShadeFollowsTheDialogsItOwns) {
  Make();
  w->show();
  bool shadeDuring = false;
  QTimer::singleShot(0, [&] {
    shadeDuring = w->Shade()->isVisible();
    clock->Advance(Modal::EnterGuardMs + 1);
    if (auto* m = dynamic_cast<Modal*>(QApplication::activeModalWidget())) m->Close(false);
  });
  Dialogs::Ask(w.get(), "Title", "Text", "Yes", false);
  EXPECT_TRUE(shadeDuring);
  EXPECT_FALSE(w->Shade()->isVisible());
}

TEST_F(Window, SessionsByIdFocusCloseShowSideBySideAndGiveChangedThumbnails) {
  Make();
  w->resize(1000, 700);
  w->show();
  std::vector<FakeView*> views;
  for (const char* id : {"s1", "s2", "s3", "s4"}) {
    auto v = std::make_unique<FakeView>(std::string("host-") + id, id, ISessionView::Connected);
    views.push_back(v.get());
    v->Widget()->resize(400, 300);
    v->Widget()->setStyleSheet("background: #2060c0");
    v->Widget()->setAutoFillBackground(true);
    w->AddTab(std::move(v), id);
  }
  EXPECT_FALSE(w->FocusSession("nope"));
  EXPECT_TRUE(w->FocusSession("s2"));
  EXPECT_EQ(w->CurrentTab()->Id, "s2");
  // Side by side: known docked tabs, in order and once; fewer than two change nothing.
  EXPECT_FALSE(w->ShowSideBySide({"s3", "nope", "s3"}));
  EXPECT_TRUE(w->SplitSet.empty());
  EXPECT_TRUE(w->ShowSideBySide({"s3", "nope", "s1", "s3"}));
  ASSERT_EQ(w->SplitSet.size(), 2u);
  EXPECT_EQ(w->SplitSet[0]->Id, "s3");
  EXPECT_EQ(w->CurrentTab()->Id, "s3");

  // Thumbnails: each connected RDP session once until its picture changes; big ones are not
  // sent but remembered.
  std::map<std::string, std::string> digests;
  auto first = w->Thumbnails(digests, 400'000);
  EXPECT_EQ(first.size(), 4u);
  EXPECT_EQ(digests.size(), 4u);
  for (const auto& [id, jpeg] : first) {
    QImage img;
    ASSERT_TRUE(img.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG")) << id;
    EXPECT_EQ(img.width(), MainWindow::ThumbnailWidth);
  }
  EXPECT_TRUE(w->Thumbnails(digests, 400'000).empty());
  views[1]->Widget()->setStyleSheet("background: #c02020");
  auto changed = w->Thumbnails(digests, 400'000);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].first, "s2");
  views[0]->Widget()->setStyleSheet("background: #20c020");
  EXPECT_TRUE(w->Thumbnails(digests, 10).empty());
  EXPECT_TRUE(w->Thumbnails(digests, 400'000).empty());
  views[3]->SetState(ISessionView::Connecting);
  views[3]->Widget()->setStyleSheet("background: #ffffff");
  EXPECT_TRUE(w->Thumbnails(digests, 400'000).empty());

  // Closing: a docked tab by id; a detached one only everywhere (its window goes too).
  int closed = 0;
  views[3]->closed = &closed;
  w->Detached().Detach(w->FindTab("s4"), false);
  EXPECT_EQ(w->SessionViews().size(), 4u);
  EXPECT_EQ(w->SessionViews().back()->Id, "s4");
  EXPECT_TRUE(w->FocusSession("s4"));
  w->CloseSession("s4");
  EXPECT_NE(w->FindTab("s4"), nullptr);
  w->CloseSessionEverywhere("s4");
  EXPECT_EQ(w->FindTab("s4"), nullptr);
  EXPECT_TRUE(w->Detached().Tabs().empty());
  EXPECT_EQ(closed, 1);
  w->CloseSession("s1");
  EXPECT_EQ(w->FindTab("s1"), nullptr);
  EXPECT_EQ(w->Tabs().size(), 2u);
}

}  // namespace
}  // namespace Pylonar::UI
