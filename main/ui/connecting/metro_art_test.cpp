/*
 * Checks the metro pieces through the shared line colour and through pixels of rendered bars and
 * marks.
 */
#include "main/ui/connecting/metro_art.h"

#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

#include "main/kit/kit_test_app.h"

namespace {

using namespace Pylonar;
using namespace Pylonar::UI;

struct MetroTest : Tests::WithKitApp, ::testing::Test {};

TEST_F(MetroTest, LineColourChangesOncePerPendingFlag) {
  int changes = 0;
  auto c = MetroArt::LineChanged().connect([&] { ++changes; });
  MetroArt::SetLineColour(Qt::red);
  // The call without a pending flag must change nothing. The colour is static, so this also relies
  // on no earlier code in the process having changed it.
  EXPECT_EQ(MetroArt::LineColour(), MetroArt::DefaultLineColour());
  MetroArt::LineColourPending() = true;
  MetroArt::SetLineColour(Qt::red);
  MetroArt::SetLineColour(Qt::blue);
  EXPECT_EQ(MetroArt::LineColour(), QColor(Qt::red));
  EXPECT_EQ(changes, 1);
  // The slot refers to a local counter and a plain connection outlives its scope, so it has to be
  // cut before the test returns.
  c.disconnect();
}

TEST_F(MetroTest, RailBarsSitWhereTheirWidthSays) {
  for (bool wide : {true, false}) {
    std::unique_ptr<QWidget> item(MetroArt::RailItem(new QLabel("pc"), wide));
    item->resize(120, 30);
    QImage img = Tests::Render(item.get());
    // Read rather than assumed, since an earlier test may have left another colour.
    QColor line = MetroArt::LineColour();
    int left = -1, right = -1;
    for (int x = 0; x < 60; ++x)
      if (img.pixelColor(x, 15) == line) {
        if (left < 0) left = x;
        right = x;
      }
    EXPECT_EQ(right - left + 1, wide ? 6 : 7) << wide;
    // A wide bar covers pixels 15 to 20, so (15 + 20 + 1) / 2 = 18. The 7 wide bar begins at 25.5,
    // and the half pixel of tolerance allows rounding either way.
    EXPECT_NEAR((left + right + 1) / 2.0, wide ? 18 : 29, 0.5) << wide;
    EXPECT_EQ(img.pixelColor(left, 0), line);  // full height, so neighbours join
  }
}

TEST_F(MetroTest, StationMarkRingAndCurrentCore) {
  QImage img(40, 20, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    MetroArt::DrawMark(p, {10, 10}, 8, Qt::red, true, 1);
    MetroArt::DrawMark(p, {30, 10}, 8, Qt::red, false, 1);
  }
  EXPECT_EQ(img.pixelColor(10, 10), QColor(Qt::red));        // the inner disc
  EXPECT_GT(img.pixelColor(10, 3).red(), 200);               // the current ring in the line colour
  EXPECT_EQ(img.pixelColor(30, 10), QColor(Qt::white));      // no inner disc
  // About 6.5 from the centre, inside the ring, which spans roughly 5 to 8; the default colour's
  // red is 47 against 255 for the white disc.
  QColor ring = img.pixelColor(30, 3);
  EXPECT_LT(ring.red(), 120);                                // the default line colour
}

}  // namespace
