// The surface against a real server: the shadow server on a private Xvfb display with a test
// X client that paints a known picture and records the input it gets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <X11/keysym.h>

#include "main/rdp/free_rdp_native.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/ui/kit/kit_test_app.h"
#include "rdp/shadow_peer_test_support.h"

namespace Pylonar::Rdp {
namespace {
using Tests::ShadowPeer;
using Tests::TestWindow;

bool Pump(const std::function<bool()>& done, int64_t timeoutMs) {
  return Tests::WaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }, timeoutMs);
}

void Key(QWidget* w, bool down, int qtKey, uint32_t keycode, Qt::KeyboardModifiers mods, const QString& text = {}) {
  QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, mods, keycode, 0, 0, text);
  QApplication::sendEvent(w, &e);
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
    surface->Set("DesktopWidth", std::to_string(ShadowPeer::kWidth));
    surface->Set("DesktopHeight", std::to_string(ShadowPeer::kHeight));
    surface->Connected = [this] { connected = true; };
    surface->ShortcutPressed = [this](ShortcutHit h) { hits.push_back(h); };
    surface->resize(320, 300);
    surface->show();
    surface->setFocus();
    ASSERT_EQ(surface->Connect(), 1);
    ASSERT_TRUE(Pump([&] { return connected && surface->FrameSize() == QSize(640, 480) &&
                                  NearRgb(surface->Frame().pixel(300, 200), TestWindow::kBackground) &&
                                  NearRgb(surface->Frame().pixel(110, 110), TestWindow::kGreen); }, 20000))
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
  EXPECT_TRUE(NearRgb(shot.pixel(150, 130), TestWindow::kBackground));  // desktop (300, 200)
  EXPECT_TRUE(NearRgb(shot.pixel(65, 85), TestWindow::kGreen));         // desktop (130, 110)
  EXPECT_TRUE(NearRgb(shot.pixel(207, 187), TestWindow::kRed));         // desktop (415, 315)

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
  EXPECT_TRUE(Pump([&] { return Saw(TestWindow::kKeyPress, XK_a) && Saw(TestWindow::kKeyPress, XK_Delete); }, 10000));

  // Ctrl+Alt+End: Ctrl and Alt reach the server, End neither down nor up.
  Key(surface.get(), true, Qt::Key_Control, 37, Qt::ControlModifier);
  Key(surface.get(), true, Qt::Key_Alt, 64, Qt::ControlModifier | Qt::AltModifier);
  Key(surface.get(), true, Qt::Key_End, 115, Qt::ControlModifier | Qt::AltModifier);
  Key(surface.get(), false, Qt::Key_End, 115, Qt::ControlModifier | Qt::AltModifier);
  Key(surface.get(), false, Qt::Key_Alt, 64, Qt::ControlModifier | Qt::AltModifier);
  Key(surface.get(), false, Qt::Key_Control, 37, Qt::ControlModifier);
  Key(surface.get(), true, Qt::Key_B, 56, Qt::NoModifier, "b");
  Key(surface.get(), false, Qt::Key_B, 56, Qt::NoModifier, "b");
  EXPECT_TRUE(Pump([&] { return Saw(TestWindow::kKeyRelease, XK_b); }, 10000));
  EXPECT_TRUE(Saw(TestWindow::kKeyPress, XK_Control_L));
  EXPECT_FALSE(Saw(TestWindow::kKeyPress, XK_End));
  EXPECT_FALSE(Saw(TestWindow::kKeyRelease, XK_End));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Kind, Shortcut::CtrlAltEnd);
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
  EXPECT_TRUE(Pump([&] { return seen(TestWindow::kButtonPress, 1) && seen(TestWindow::kButtonPress, 5); }, 10000))
      << "a left click and one notch down at desktop (300, 200)";
}

}  // namespace
}  // namespace Pylonar::Rdp
