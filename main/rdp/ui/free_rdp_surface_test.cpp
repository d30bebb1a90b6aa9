// The surface against a real server: the shadow server on a private Xvfb display with a test
// X client that paints a known picture and records the input it gets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QKeyEvent>

#include <X11/keysym.h>

#include "main/base/prefs.h"
#include "main/rdp/free_rdp_native.h"
#include "main/rdp/keyboard_capture.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "testsupport/events.h"
#include "testsupport/qt_wait.h"
#include "main/kit/kit_test_app.h"
#include "rdp/shadow_peer_test_support.h"

namespace Pylonar::Rdp {
namespace {
using Tests::PumpUntil;
using Tests::ShadowPeer;
using Tests::TestWindow;

void Key(QWidget* w, bool down, int qtKey, uint32_t keycode, Qt::KeyboardModifiers mods, const QString& text = {}) {
  QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, mods, keycode, 0, 0, text);
  QApplication::sendEvent(w, &e);
}

// Ctrl+Alt+End pressed and released, in that order.
void CtrlAltEnd(QWidget* w) {
  const auto both = Qt::ControlModifier | Qt::AltModifier;
  Key(w, true, Qt::Key_Control, 37, Qt::ControlModifier);
  Key(w, true, Qt::Key_Alt, 64, both);
  Key(w, true, Qt::Key_End, 115, both);
  Key(w, false, Qt::Key_End, 115, both);
  Key(w, false, Qt::Key_Alt, 64, both);
  Key(w, false, Qt::Key_Control, 37, Qt::ControlModifier);
}

bool NearRgb(QRgb a, unsigned long b) { return Tests::Near(a & 0xFFFFFF, b); }

struct SurfaceOnShadow : Tests::WithKitApp, ::testing::Test {
  void SetUp() override {
    std::string why;
    if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
    ASSERT_TRUE(window.Open(peer.DisplayName()));
    surface = std::make_unique<FreeRdpSurface>();
    ASSERT_TRUE(surface->HasSession());
    surface->Set("ServerHostname", "127.0.0.1");
    surface->Set("ServerPort", std::to_string(peer.Port()));
    surface->Set("Username", ShadowPeer::User());
    surface->Set("Password", ShadowPeer::Password());
    surface->Set("DesktopWidth", std::to_string(ShadowPeer::ScreenWidth));
    surface->Set("DesktopHeight", std::to_string(ShadowPeer::ScreenHeight));
    surface->On.Connected = [this] { connected = true; };
    surface->On.ShortcutPressed = [this](ShortcutHit h) { hits.push_back(h); };
    surface->resize(320, 300);
    surface->show();
    surface->setFocus();
    ASSERT_EQ(surface->Connect(), 1);
    ASSERT_TRUE(PumpUntil([&] { return connected && surface->FrameSize() == QSize(640, 480) &&
                                  NearRgb(surface->Frame().pixel(300, 200), TestWindow::Background) &&
                                  NearRgb(surface->Frame().pixel(110, 110), TestWindow::Green); }, 20000))
        << "the server's picture did not arrive";
  }
  void TearDown() override {
    if (surface) surface->Free();
    FreeRdpSurface::WaitForFrees();
  }
  bool Saw(int type, unsigned long keysym) {
    for (const auto& e : window.Events())
      if (e.type == type && e.keysym == keysym) return true;
    return false;
  }

  ShadowPeer peer;
  TestWindow window;
  std::unique_ptr<FreeRdpSurface> surface;
  bool connected = false;
  std::vector<ShortcutHit> hits;
};

TEST_F(SurfaceOnShadow, ShowsTheDesktopShrunkToFitWithOnePaintJobPerBurst) {
  // 640 x 480 in 320 x 300: half size, centred with black bars above and below.
  QImage shot = Tests::Render(surface.get());
  shot.save(QString::fromStdString((std::filesystem::current_path() / "rdp_surface_shadow.png").string()));
  EXPECT_EQ(shot.pixel(160, 10) & 0xFFFFFF, 0u);                      // bar above
  EXPECT_EQ(shot.pixel(160, 295) & 0xFFFFFF, 0u);                     // bar below
  EXPECT_TRUE(NearRgb(shot.pixel(150, 130), TestWindow::Background));  // desktop (300, 200)
  EXPECT_TRUE(NearRgb(shot.pixel(65, 85), TestWindow::Green));         // desktop (130, 110)
  EXPECT_TRUE(NearRgb(shot.pixel(207, 187), TestWindow::Red));         // desktop (415, 315)

  // The edges of the shown picture map to the last desktop column and row.
  EXPECT_EQ(surface->ToRemote(QPointF(320, 270)), QPoint(639, 479));
  EXPECT_EQ(surface->ToRemote(QPointF(-3, 10)), QPoint(0, 0));

  // Regions arriving while the UI thread is busy make one paint job.
  int64_t jobs = surface->PaintJobs();
  int64_t frames = surface->FrameCount();
  window.Animate(true);
  Tests::WaitUntil([&] { return surface->FrameCount() >= frames + 5; }, 10000);
  window.Animate(false);
  QCoreApplication::processEvents();
  EXPECT_GE(surface->FrameCount(), frames + 5);
  EXPECT_EQ(surface->PaintJobs(), jobs + 1);
}

TEST_F(SurfaceOnShadow, KeysGoAsScanCodesAndCtrlAltShortcutsStayLocal) {
  Key(surface.get(), true, Qt::Key_A, 38, Qt::NoModifier, "a");
  Key(surface.get(), false, Qt::Key_A, 38, Qt::NoModifier, "a");
  Key(surface.get(), true, Qt::Key_Delete, 119, Qt::NoModifier);  // extended
  Key(surface.get(), false, Qt::Key_Delete, 119, Qt::NoModifier);
  EXPECT_TRUE(PumpUntil([&] { return Saw(TestWindow::KeyPressKind, XK_a) && Saw(TestWindow::KeyPressKind, XK_Delete); }, 10000));

  // Ctrl+Alt+End: Ctrl and Alt reach the server, End neither down nor up.
  CtrlAltEnd(surface.get());
  Key(surface.get(), true, Qt::Key_B, 56, Qt::NoModifier, "b");
  Key(surface.get(), false, Qt::Key_B, 56, Qt::NoModifier, "b");
  EXPECT_TRUE(PumpUntil([&] { return Saw(TestWindow::KeyReleaseKind, XK_b); }, 10000));
  EXPECT_TRUE(Saw(TestWindow::KeyPressKind, XK_Control_L));
  EXPECT_FALSE(Saw(TestWindow::KeyPressKind, XK_End));
  EXPECT_FALSE(Saw(TestWindow::KeyReleaseKind, XK_End));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Kind, Shortcut::CtrlAltEnd);
}

TEST_F(SurfaceOnShadow, TheFrameWatchSeesChangesAndCopiesHoldTheFramePixels) {
  // The animated corner square (0, 0, 20, 20) is reported to the watcher in desktop pixels.
  std::mutex mu;
  std::vector<PixelRect> changes;
  Tests::EventCount watched;  // raised after each reported change is kept
  surface->SetFrameWatch([&](PixelRect r) {
    {
      std::lock_guard hold(mu);
      changes.push_back(r);
    }
    watched.Add();
  });
  window.Animate(true);
  bool seen = watched.WaitUntil([&] {
    std::lock_guard hold(mu);
    for (const PixelRect& r : changes)
      if (r.X < 20 && r.Y < 20 && r.X + r.Width > 0 && r.Y + r.Height > 0) return true;
    return false;
  }, 10000);
  window.Animate(false);
  ASSERT_TRUE(seen) << "no change reported over the animated square";
  surface->SetFrameWatch(nullptr);

  // A copy of a rectangle over the green mark holds the same pixels as the frame there.
  const PixelRect mark{90, 95, 80, 50};
  auto copy = surface->CopyRegion(mark);
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->size(), size_t{80 * 50 * 4});
  auto at = [&](int x, int y) {
    const uint8_t* p = copy->data() + (static_cast<size_t>(y) * 80 + x) * 4;
    return static_cast<unsigned long>(p[2]) << 16 | p[1] << 8 | p[0];
  };
  EXPECT_TRUE(Tests::Near(at(0, 0), TestWindow::Background));
  EXPECT_TRUE(Tests::Near(at(30, 20), TestWindow::Green));  // desktop (120, 115)
  EXPECT_TRUE(Tests::Near(at(79, 49), TestWindow::Background));
  EXPECT_FALSE(surface->CopyRegion({0, 0, 0, 10}));
}

TEST_F(SurfaceOnShadow, PointerAndWheelArriveInDesktopPixels) {
  QMouseEvent move(QEvent::MouseMove, QPointF(150, 130), QPointF(150, 130), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(surface.get(), &move);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(150, 130), QPointF(150, 130), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(surface.get(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(150, 130), QPointF(150, 130), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(surface.get(), &release);
  QWheelEvent wheel(QPointF(150, 130), QPointF(150, 130), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(surface.get(), &wheel);
  auto seen = [&](int type, int button) {
    for (const auto& e : window.Events())
      if (e.type == type && e.button == button && e.x == 300 && e.y == 200) return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil([&] { return seen(TestWindow::ButtonPress, 1) && seen(TestWindow::ButtonPress, 5); }, 10000))
      << "a left click and one notch down at desktop (300, 200)";
}

// A surface whose session is not connected: its input only waits in the library's queue.
struct SurfaceAlone : Tests::WithKitApp, ::testing::Test {
  void SetUp() override {
    surface = std::make_unique<FreeRdpSurface>();
    ASSERT_TRUE(surface->HasSession());
    surface->MainSize = QSize(640, 480);
    surface->resize(320, 240);
    surface->show();
    QApplication::setActiveWindow(surface.get());
    surface->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return surface->hasFocus() && surface->isActiveWindow(); }, 5000));
  }
  void TearDown() override {
    FreeRdpSurface::SetFullScreen(false);
    if (surface) surface->Free();
    FreeRdpSurface::WaitForFrees();
  }
  std::unique_ptr<FreeRdpSurface> surface;
};

TEST_F(SurfaceAlone, TheKeyboardIsTakenWhileFocusedAsTheCaptureSettingSays) {
  // Nothing stored: only while the main window is full screen.
  EXPECT_FALSE(surface->KeyboardGrabbed());
  FreeRdpSurface::SetFullScreen(true);
  EXPECT_TRUE(surface->KeyboardGrabbed());
  EXPECT_EQ(QWidget::keyboardGrabber(), surface.get());
  FreeRdpSurface::SetFullScreen(false);
  EXPECT_FALSE(surface->KeyboardGrabbed());
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);

  // Always: as soon as the surface has the focus again; the focus leaving lets go.
  Base::Prefs::SetString(KeyboardCapture::SettingKey, KeyboardCapture::Always);
  surface->clearFocus();
  surface->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return surface->hasFocus(); }, 5000));
  EXPECT_TRUE(surface->KeyboardGrabbed());
  surface->clearFocus();
  EXPECT_FALSE(surface->KeyboardGrabbed());
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);

  // Never: not even full screen.
  Base::Prefs::SetString(KeyboardCapture::SettingKey, KeyboardCapture::Never);
  surface->setFocus();
  FreeRdpSurface::SetFullScreen(true);
  EXPECT_FALSE(surface->KeyboardGrabbed());

  // The end of the session lets go.
  Base::Prefs::SetString(KeyboardCapture::SettingKey, KeyboardCapture::Always);
  FreeRdpSurface::SetFullScreen(false);
  FreeRdpSurface::SetFullScreen(true);
  EXPECT_TRUE(surface->KeyboardGrabbed());
  surface->Free();
  EXPECT_FALSE(surface->KeyboardGrabbed());
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST_F(SurfaceAlone, RecordsKeysAndPointerButNotShortcutsXButtonsOrPlayback) {
  using Macros::MacroStep;
  std::vector<MacroStep> steps;
  surface->Input().Recorder = [&](const MacroStep& s) { steps.push_back(s); };
  Key(surface.get(), true, Qt::Key_A, 38, Qt::NoModifier, "a");
  Key(surface.get(), false, Qt::Key_A, 38, Qt::NoModifier, "a");
  // Ctrl+Alt+End: Ctrl and Alt are recorded, the shortcut's End is not.
  CtrlAltEnd(surface.get());
  QMouseEvent move(QEvent::MouseMove, QPointF(150, 100), QPointF(150, 100), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(surface.get(), &move);
  QMouseEvent back(QEvent::MouseButtonPress, QPointF(150, 100), QPointF(150, 100), Qt::BackButton, Qt::BackButton,
                   Qt::NoModifier);
  QApplication::sendEvent(surface.get(), &back);
  QWheelEvent wheel(QPointF(150, 100), QPointF(150, 100), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(surface.get(), &wheel);
  surface->Input().ClickAt(QPointF(10, 20));  // desktop (20, 40)
  // Playback input is not recorded again.
  surface->Input().SendVirtualKey('B', true);
  surface->Input().SendMouseClamped(PointerFlags::Move, 5000, -3);
  surface->Input().SendUnicodeKey(u'\uAC00', true);
  surface->Input().SendUnicodeKey(u'\uAC00', false);

  using K = MacroStep::Kinds;
  const std::vector<MacroStep> want{
      {K::KEY, 'A', 1, 0, "", 0, false},
      {K::KEY, 'A', 0, 0, "", 0, false},
      {K::KEY, 0xA2, 1, 0, "", 0, false},
      {K::KEY, 0xA4, 1, 0, "", 0, false},
      {K::KEY, 0xA4, 0, 0, "", 0, false},
      {K::KEY, 0xA2, 0, 0, "", 0, false},
      {K::POINTER, 300, 200, PointerFlags::Move, "", 0, false},
      {K::POINTER, 300, 200, PointerFlags::Wheel | 120, "", 0, false},
      {K::POINTER, 20, 40, PointerFlags::Move, "", 0, false},
      {K::POINTER, 20, 40, PointerFlags::Left | PointerFlags::Down, "", 0, false},
      {K::POINTER, 20, 40, PointerFlags::Left, "", 0, false},
  };
  ASSERT_EQ(steps.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].Kind, want[i].Kind);
    EXPECT_EQ(steps[i].Arg1, want[i].Arg1);
    EXPECT_EQ(steps[i].Arg2, want[i].Arg2);
    EXPECT_EQ(steps[i].Arg3, want[i].Arg3);
    EXPECT_TRUE(steps[i].Text.empty());
    EXPECT_EQ(steps[i].DelayMs, 0);
    EXPECT_FALSE(steps[i].Disabled);
  }
}

// A session still being freed when the process ends on its own (a test that failed before it
// waited, a path without the program's quick exit) is waited for: the process ends with its own
// exit code, not with std::terminate over a thread left running.
TEST(SurfaceFreeDeathTest, AProcessEndingWhileASessionIsFreedEndsWithItsOwnCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Tests::KitApp();
        auto surface = std::make_unique<FreeRdpSurface>();
        if (!surface->HasSession()) std::exit(2);
        surface->Free();
        surface.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Pylonar::Rdp
