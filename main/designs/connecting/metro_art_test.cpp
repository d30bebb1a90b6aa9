/*
 * Checks that the shared line colour changes only while its pending flag is set, and measures the
 * painted rail bars pixel by pixel. The colour and flag are process-wide, so the first test needs
 * a process in which no colour has been taken yet.
 */
#include "main/designs/connecting/metro_art.h"

#include <QLabel>
#include <gtest/gtest.h>

#include "main/kit/kit_test_app.h"

namespace {

using namespace Pylonar;
using namespace Pylonar::UI;

struct MetroTest : Tests::WithKitApp, ::testing::Test {};

// The first colour after start is taken, later ones only once the design asks again.
TEST_F(MetroTest, LineColourChangesOncePerPendingFlag) {
  int changes = 0;
  auto c = MetroArt::LineChanged().connect([&] { ++changes; });
  EXPECT_EQ(MetroArt::LineColour(), MetroArt::DefaultLineColour());
  MetroArt::SetLineColour(Qt::red);
  MetroArt::SetLineColour(Qt::blue);
  EXPECT_EQ(MetroArt::LineColour(), QColor(Qt::red));
  EXPECT_EQ(changes, 1);
  MetroArt::LineColourPending() = true;
  MetroArt::SetLineColour(Qt::green);
  MetroArt::SetLineColour(Qt::blue);
  EXPECT_EQ(MetroArt::LineColour(), QColor(Qt::green));
  EXPECT_EQ(changes, 2);
  // The slot refers to a local counter and must not outlive it.
  c.disconnect();
}

TEST_F(MetroTest, RailBarsSitWhereTheirWidthSays) {
  for (bool wide : {true, false}) {
    std::unique_ptr<QWidget> item(MetroArt::RailItem(new QLabel("pc"), wide));
    item->resize(120, 30);
    QImage img = Tests::Render(item.get());
    QColor line = MetroArt::LineColour();
    int left = -1, right = -1;
    for (int x = 0; x < 60; ++x)
      if (img.pixelColor(x, 15) == line) {
        if (left < 0) left = x;
        right = x;
      }
    EXPECT_EQ(right - left + 1, wide ? 6 : 7) << wide;
    // Pixels 15 to 20 give a centre of exactly 18. The narrow bar starts at 25.5, which whole
    // pixels can only meet to within half a pixel.
    EXPECT_NEAR((left + right + 1) / 2.0, wide ? 18 : 29, 0.5) << wide;
    EXPECT_EQ(img.pixelColor(left, 0), line);  // full height, so neighbours join
  }
}

}  // namespace
