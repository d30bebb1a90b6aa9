// The guard in real Qt windows on a private Xvfb: clicks and keys come through XTest (a
// software device, as the service's helper injects them), and the guard's raw-input watch
// tells them apart from the person's.
#include "main/serve/support/ui/guard_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <memory>
#include <thread>

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "main/serve/support/support_guard.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Companion {
namespace {

// A widget that counts what reaches it and asks the guard about each press.
class Pad : public QWidget {
 public:
  int presses = 0, releases = 0;
  std::vector<bool> local;
  SupportGuard* guard = nullptr;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    ++presses;
    local.push_back(guard && guard->FromLocalUser("pad", true));
  }
  void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

class GuardWindowsX : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!x_.Start("800x600x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    setenv("DISPLAY", x_.Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "guard_windows_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    guard_ = std::make_unique<SupportGuard>(SupportGuard::Neighbours{GuardWindows::Windows(), {}});
    guard_->Start(x_.Name());
    ASSERT_TRUE(guard_->HooksWorking().first) << guard_->HooksWorking().second;
    filter_ = std::make_unique<GuardWindows>(*guard_);
    dpy_ = XOpenDisplay(x_.Name().c_str());
    ASSERT_NE(dpy_, nullptr);

    main_ = std::make_unique<QWidget>();
    barOwner_ = std::make_unique<Pad>();
    bar = barOwner_.get();
    bar->guard = guard_.get();
    main_->setGeometry(0, 0, 300, 200);
    edit_ = new QLineEdit(main_.get());
    edit_->setGeometry(10, 150, 200, 30);
    inner_ = new Pad();
    inner_->guard = guard_.get();
    inner_->setParent(main_.get());
    inner_->setGeometry(10, 10, 200, 100);
    bar->setGeometry(400, 0, 200, 100);
    main_->show();
    bar->show();
    ASSERT_TRUE(Pump([&] { return main_->windowHandle() && main_->windowHandle()->isExposed() && bar->windowHandle()->isExposed(); }));
  }
  void TearDown() override {
    filter_.reset();
    main_.reset();
    barOwner_.reset();
    app_.reset();
    if (dpy_) XCloseDisplay(dpy_);
    // The watch sees its server go and says so before the process ends.
    x_.Stop();
    if (guard_) {
      EXPECT_TRUE(Tests::WaitUntil([&] { return !guard_->HooksWorking().first; }));
    }
    guard_.reset();
  }
  bool Pump(const std::function<bool()>& done, int64_t ms = 5000) { return Tests::PumpUntil(done, ms); }
  void Move(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, 0);
    XSync(dpy_, False);
  }
  void Button(bool down) {
    XTestFakeButtonEvent(dpy_, 1, down, 0);
    XSync(dpy_, False);
  }
  void Click(int x, int y) {
    Move(x, y);
    Button(true);
    Button(false);
  }
  // No window manager runs: the test gives the window the keyboard itself (a click on the bar
  // makes the bar the focus window).
  void FocusEdit() {
    XSetInputFocus(dpy_, static_cast<Window>(main_->windowHandle()->winId()), RevertToParent, CurrentTime);
    XSync(dpy_, False);
    edit_->setFocus();
    ASSERT_TRUE(Pump([&] { return QGuiApplication::focusWindow() == main_->windowHandle() && edit_->hasFocus(); }));
  }
  // Waits until the application has seen every event sent so far: a click on the bar's
  // counting window goes through the same queue.
  bool Settled(Pad& pad) {
    int before = pad.releases;
    Click(500, 50);
    return Pump([&] { return pad.releases > before; });
  }

  Tests::XvfbDisplay x_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<SupportGuard> guard_;
  std::unique_ptr<GuardWindows> filter_;
  Display* dpy_ = nullptr;
  std::unique_ptr<QWidget> main_;
  Pad* inner_ = nullptr;
  QLineEdit* edit_ = nullptr;
  std::unique_ptr<Pad> barOwner_;
  Pad* bar = nullptr;
};

TEST_F(GuardWindowsX, InjectedInputOnOwnWindowsIsDroppedExceptInTheAllowedRectangle) {
  // The bar is allowed; the main window is not.
  guard_->SetAllowed(400, 0, 600, 100, bar->windowHandle()->winId());
  uint32_t blocked = guard_->BlockedCount();
  Click(100, 50);
  ASSERT_TRUE(Settled(*bar));
  EXPECT_EQ(inner_->presses, 0);
  EXPECT_EQ(inner_->releases, 0);
  EXPECT_EQ(guard_->BlockedCount(), blocked + 2);
  // The allowed click reached the bar, and the bar's handler was told it was not the person.
  EXPECT_EQ(bar->presses, 1);
  ASSERT_FALSE(bar->local.empty());
  EXPECT_FALSE(bar->local.back());

  // A press that was let through keeps its release, even when it ends over a guarded window.
  Move(500, 50);
  Button(true);
  ASSERT_TRUE(Pump([&] { return bar->presses == 2; }));
  Move(100, 50);
  Button(false);
  ASSERT_TRUE(Pump([&] { return bar->releases == 2; }));

  // Injected keys while the program has the focus are dropped, press and release.
  FocusEdit();
  uint32_t beforeKeys = guard_->BlockedCount();
  KeyCode a = XKeysymToKeycode(dpy_, XK_a);
  XTestFakeKeyEvent(dpy_, a, True, 0);
  XTestFakeKeyEvent(dpy_, a, False, 0);
  XSync(dpy_, False);
  ASSERT_TRUE(Settled(*bar));
  EXPECT_EQ(edit_->text(), "");
  EXPECT_EQ(guard_->BlockedCount(), beforeKeys + 2);

  // Without the guard the same input arrives (so the drops above were the guard's).
  filter_.reset();
  FocusEdit();
  XTestFakeKeyEvent(dpy_, a, True, 0);
  XTestFakeKeyEvent(dpy_, a, False, 0);
  Click(100, 50);
  EXPECT_TRUE(Pump([&] { return inner_->releases == 1; }));
  EXPECT_TRUE(Pump([&] { return edit_->text() == "a"; })) << edit_->text().toStdString();
}

}  // namespace
}  // namespace Pylonar::Companion
