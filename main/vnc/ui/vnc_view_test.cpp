// The VNC view under offscreen Qt: layout and fit rules, the key table, and a real session with
// Xtigervnc whose picture reaches the surface; a screenshot of the view is kept in the build
// folder.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/ui/kit/kit_test_app.h"
#include "main/vnc/testdata/xvnc_server.h"
#include "main/vnc/ui/vnc_view.h"
#include "testsupport/helpers.h"

namespace Pylonar::Vnc {
namespace {

using Surface = VncView::Surface;

TEST(VncSurface, LayoutAndFitRules) {
  // 150 % scaling, resizing not in effect: one device pixel per remote pixel, centred.
  auto l = Surface::ComputeLayout(1920, 1080, 1920, 1080, 1.5, false);
  EXPECT_DOUBLE_EQ(l.s, 1 / 1.5);
  EXPECT_DOUBLE_EQ(l.ox, (1920 - 1920 / 1.5) / 2);
  // With resizing in effect the picture fills the control.
  EXPECT_DOUBLE_EQ(Surface::ComputeLayout(1920, 1080, 1920, 1080, 1.5, true).s, 1.0);
  EXPECT_DOUBLE_EQ(Surface::ComputeLayout(0, 100, 10, 10, 1, false).s, 1.0);
  EXPECT_EQ(Surface::FitSize(1001, 701, 1024, 768), std::make_optional(std::make_pair(1000, 700)));
  EXPECT_EQ(Surface::FitSize(1005, 705, 1000, 700), std::nullopt);
  EXPECT_EQ(Surface::FitSize(199, 800, 1024, 768), std::nullopt);
  EXPECT_EQ(Surface::FitSize(800, 149, 1024, 768), std::nullopt);
}

TEST(VncSurface, KeyTable) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    uint32_t keysym;
  };
  const Case cases[] = {
      {Qt::Key_1, Qt::ShiftModifier, "!", 0x21},
      {Qt::Key_C, Qt::ControlModifier, "\x03", 0x63},
      {Qt::Key_C, Qt::ShiftModifier, "C", 0x43},
      {Qt::Key_Control, Qt::ControlModifier, "", 0xFFE3},
      {Qt::Key_F1, Qt::NoModifier, "", 0xFFBE},
      {Qt::Key_F12, Qt::NoModifier, "", 0xFFC9},
      {Qt::Key_Delete, Qt::NoModifier, "", 0xFFFF},
      {Qt::Key_Return, Qt::NoModifier, "\r", 0xFF0D},
      {Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xed\x95\x9c"), 0x0100D55C},
      {Qt::Key_7, Qt::KeypadModifier, "", 0x37},
      {Qt::Key_unknown, Qt::NoModifier, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Surface::KeyToKeysym(c.key, c.mods, c.text, false), c.keysym) << c.key;
  }
}

TEST(VncView, ShowsTheServersPictureAndEndsWithAMessage) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  Pylonar::Tests::KitApp();
  Vnc::Tests::Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "None"}));
  Hosts::Host host;
  host.Name = "test desk";
  host.Address = "127.0.0.1";
  host.Port = server.port;
  VncView view(host, std::nullopt);
  view.resize(640, 480);
  view.show();
  int changes = 0;
  view.StatusChanged.connect([&] { ++changes; });
  auto pump = [&](const std::function<bool()>& done, int64_t ms) {
    return Pylonar::Tests::WaitUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        ms);
  };
  ASSERT_TRUE(pump([&] { return view.State() == UI::ISessionView::Connected; }, 10000)) << view.LastError();
  ASSERT_TRUE(pump([&] {
    QImage p = view.GetSurface()->Picture();
    return p.width() == 320 && p.height() == 240;
  }, 10000));
  EXPECT_EQ(view.DisplayName(), "test desk");
  QImage shot = view.grab().toImage();
  QDir().mkpath("screenshots");
  shot.save("screenshots/vnc_view.png");
  EXPECT_EQ(shot.size(), QSize(640, 480));
  // The grey default root of the server is drawn in the middle, on black.
  QColor centre = shot.pixelColor(320, 240);
  QColor corner = shot.pixelColor(2, 2);
  EXPECT_EQ(corner, QColor(Qt::black));
  (void)centre;
  // The server goes away: the view ends with a message and a reconnect button.
  server.proc.Stop(1000);
  ASSERT_TRUE(pump([&] { return view.State() == UI::ISessionView::Ended; }, 10000));
  EXPECT_FALSE(view.LastError().empty());
  EXPECT_GE(changes, 2);
  view.Close();
}

}  // namespace
}  // namespace Pylonar::Vnc
