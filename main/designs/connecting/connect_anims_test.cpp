#include "main/designs/connecting/connect_anims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "main/kit/kit_test_app.h"
#include "testsupport/fake_clock.h"

namespace {

using namespace Pylonar;
using namespace Pylonar::UI;

struct AnimsTest : Tests::WithKitApp, ::testing::Test {
  Tests::ScopedFakeClock clock;
  const QColor accent = QColor::fromRgba(0xFF4F8CFFu);
};

TEST_F(AnimsTest, CommandLeavesOutTheDefaultPort) {
  EXPECT_EQ(TerminalAnim::Command("ann", "host", 22), "ssh ann@host");
  EXPECT_EQ(TerminalAnim::Command("", "host", 0), "ssh root@host");
  EXPECT_EQ(TerminalAnim::Command("ann", "host", -5), "ssh ann@host");
  EXPECT_EQ(TerminalAnim::Command("ann", "host", 2222), "ssh ann@host -p 2222");
}

TEST_F(AnimsTest, TerminalTypesAfter250MsOneCharacterEvery45) {
  EXPECT_EQ(TerminalAnim::Typed(0, 10), 0);
  EXPECT_EQ(TerminalAnim::Typed(294, 10), 0);
  EXPECT_EQ(TerminalAnim::Typed(295, 10), 1);
  EXPECT_EQ(TerminalAnim::Typed(250 + 45 * 9, 10), 9);
  EXPECT_EQ(TerminalAnim::Typed(100000, 10), 10);
  EXPECT_TRUE(TerminalAnim::CaretOn(529));
  EXPECT_FALSE(TerminalAnim::CaretOn(530));
  EXPECT_TRUE(TerminalAnim::CaretOn(1060));
}

TEST_F(AnimsTest, TerminalShowsOnlyThePromptAndCaretBefore250Ms) {
  TerminalAnim t(accent, "ssh someone@somewhere");
  t.resize(240, 178);
  double T = 17.8, y0 = T + 36;
  double P = QFontMetricsF(TerminalAnim::Face()).horizontalAdvance(TerminalAnim::PromptText());
  auto ink = [&](const QImage& img, int from, int to) {
    int n = 0;
    for (int x = from; x < to; ++x)
      for (int y = int(y0); y < int(y0 + 16); ++y) {
        QColor c = img.pixelColor(x, y);
        if (c.red() > 150 && c.green() > 150) ++n;
      }
    return n;
  };
  QImage at0 = Tests::Render(&t);
  int caretX = int(14 + P + 1);
  EXPECT_GT(ink(at0, caretX, caretX + 6), 40);           // the caret right after the prompt
  EXPECT_EQ(ink(at0, caretX + 8, 220), 0);               // no command yet
  clock->Advance(600);                                   // caret off, 7 characters typed
  QImage at600 = Tests::Render(&t);
  EXPECT_GT(ink(at600, caretX, caretX + 50), 20);
  // Window buttons at (14 + 14 i, T + 12).
  EXPECT_GT(at0.pixelColor(14, int(T + 12)).red(), 220);
  EXPECT_GT(at0.pixelColor(42, int(T + 12)).green(), 150);
}

TEST_F(AnimsTest, MonitorWindowsRiseInOneAfterAnotherAndFadeOut) {
  EXPECT_EQ(MonitorAnim::Window(0, 0.08).alpha, 0);
  EXPECT_NEAR(MonitorAnim::Window(0, 0.08 + 0.25).alpha, 1, 1e-9);
  EXPECT_EQ(MonitorAnim::Window(1, 0.279).alpha, 0);
  EXPECT_NEAR(MonitorAnim::Window(2, 0.48 + 0.125).eased, 0.75, 1e-9);
  EXPECT_NEAR(MonitorAnim::Window(0, 0.95).alpha, 0.5, 1e-9);
  EXPECT_NEAR(MonitorAnim::Pulse(0), 0.35, 1e-9);
  EXPECT_NEAR(MonitorAnim::Pulse(900), 1.0, 1e-9);

  MonitorAnim m(accent);
  m.resize(240, 178);
  double h = 144;
  clock->Advance(900);  // full pulse: the power light's core is the accent
  QImage img = Tests::Render(&m);
  QColor light = img.pixelColor(int(240 - 11.2), int(h - 3.5));
  EXPECT_GT(light.blue(), 200);
  EXPECT_LT(light.red(), 120);
  QColor screen = img.pixelColor(12, int(h) - 12);
  EXPECT_LT(screen.red(), 60);  // the dark screen
}

// The screen is painted in bands and its still parts come from images: down a column the sweep's
// light changes smoothly, with no band doubled or left out, from the screen's top to its bottom.
TEST_F(AnimsTest, MonitorSweepRunsSmoothlyAcrossTheScreensBands) {
  MonitorAnim m(accent);
  m.resize(240, 178);
  clock->Advance(2700);  // the sweep mid-screen, no window shown yet
  QImage img = Tests::Render(&m);
  const int x = 120;
  int brightest = 0;
  for (int y = 8; y < 136; ++y) {
    const QColor a = img.pixelColor(x, y), b = img.pixelColor(x, y + 1);
    ASSERT_LE(std::abs(a.red() - b.red()), 2) << "rows " << y << " and " << y + 1;
    ASSERT_LE(std::abs(a.blue() - b.blue()), 2) << "rows " << y << " and " << y + 1;
    brightest = std::max(brightest, a.red());
  }
  EXPECT_GT(brightest, 11 + 20);  // the sweep lit the column above the screen's own colour
  // A second frame from the kept layers looks like the first at the same time.
  EXPECT_EQ(Tests::Render(&m), img);
}

}  // namespace
