/*
 * Checks the Dan painter's geometry, colours and timing on a recording canvas, then samples a few
 * pixels of a rendered scene. Parts are told apart by palette colour without alpha, because
 * opacity varies with the state under test, and by drawing order where two parts share a colour.
 * The door's timing is tested apart from the pavilion, which takes the opening as a plain number.
 */
#include "main/designs/art/dan_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <QImage>
#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFFu; }

TEST(DanArt, ARosetteOpensItsPetalsBeforeItsCentre) {
  struct Case {
    double bloom, opacity;
    size_t petals, discs;
  } cases[] = {{0, 1, 0, 0}, {0.3, 1, 8, 0}, {0.5, 1, 8, 3}, {1, 1, 8, 3}, {1, 0.01, 0, 0}};
  // The blooms fall on both sides of 0.35, where the centre starts to open. An opacity of exactly
  // 0.01 already draws nothing.
  for (const auto& k : cases) {
    RecordingCanvas c;
    DanArt::DrawFlower(c, {50, 50}, 24, k.opacity, k.bloom);
    size_t petals = 0, discs = 0;
    for (const auto& d : c.drawn) (Rgb(*d.fill) == Rgb(DanArt::P[0]) ? petals : discs) += 1;
    EXPECT_EQ(petals, k.petals) << k.bloom;
    EXPECT_EQ(discs, k.discs) << k.bloom;
    EXPECT_EQ(c.depth, 0);
  }
  // The petal pointing up stands 6.6 units above the centre at size 24.
  RecordingCanvas c;
  DanArt::DrawFlower(c, {50, 50}, 24, 1, 1);
  // The first petal has a rotation of 0, so its bounds can be read directly.
  EXPECT_NEAR(c.drawn[0].bounds.center().y(), 50 - 6.6, 1e-9);
}

TEST(DanArt, TheBandFillsItsHeightStripeByStripeAndRevealsFromTheLeft) {
  RecordingCanvas none;
  DanArt::DrawBand(none, {0, 0}, 200, 20, 0, 1);
  EXPECT_TRUE(none.drawn.empty());
  RecordingCanvas c;
  DanArt::DrawBand(c, {10, 100}, 200, 20, 0.5, 1);
  EXPECT_EQ(c.clips, 1);
  EXPECT_EQ(c.depth, 0);
  std::vector<QRectF> stripes;
  for (const auto& d : c.drawn)
    if (d.kind == Drawn::Kind::Rect) stripes.push_back(d.bounds);
  ASSERT_EQ(stripes.size(), 7u);
  double sum = 0;
  for (size_t i = 0; i < 7; ++i) {
    // Each stripe must start at the sum of the fractions before it, without the 0.5 overlap, or
    // the overlaps would pile up and push the lower stripes down.
    EXPECT_NEAR(stripes[i].top(), 100 + sum, 1e-9);
    EXPECT_NEAR(stripes[i].height(), DanArt::Band[i].first * 20 + 0.5, 1e-9) << "overlaps the next by 0.5";
    sum += DanArt::Band[i].first * 20;
  }
  EXPECT_NEAR(sum, 20, 1e-9);
  // Rosettes every 42 units from 16 units in: 10 + 16, 68, 110, 152, 194.
  int centres = 0;
  // The centre colour is also a stripe's colour, so the kind has to be checked as well. All five
  // rosettes are recorded although only half the band is uncovered.
  for (const auto& d : c.drawn) centres += d.kind == Drawn::Kind::Ellipse && Rgb(*d.fill) == Rgb(DanArt::P[2]);
  EXPECT_EQ(centres, 5);
}

TEST(DanArt, ThePavilionDoorSlidesAsideAndItsContentFadesIn) {
  // Returns the number of door panels, the left edge of the last one drawn, which is the sliding
  // right door, and the alpha of the monitor's screen.
  auto rightDoor = [](double open) {
    RecordingCanvas c;
    DanArt::DrawPavilion(c, {0, 0}, 100, open, false);
    std::vector<QRectF> doors;
    uint32_t screen = 0;
    for (const auto& d : c.drawn) {
      if (d.fill && Rgb(*d.fill) == Rgb(DanArt::P[7])) doors.push_back(d.bounds);
      if (d.fill && Rgb(*d.fill) == Rgb(DanArt::P[1])) screen = *d.fill;
    }
    return std::tuple{doors.size(), doors.empty() ? 0.0 : doors.back().left(), screen >> 24};
  };
  EXPECT_EQ(rightDoor(0), (std::tuple{size_t(2), 50.0, 0u}));
  auto [n, left, alpha] = rightDoor(1);
  EXPECT_EQ(n, 2u);
  // At width 100 the door starts at 50 and moves 0.9 * 50 = 45.
  EXPECT_NEAR(left, 95, 1e-9) << "0.45 of the width past the wall's right edge";
  EXPECT_EQ(alpha, uint32_t(0.85 * 255));

  // The times are the corners of the door's cycle; 3.9 is 0.3 s into the second one, when the door
  // is still shut.
  struct Case {
    double t, open;
  } cases[] = {{0, 0}, {0.3, 0}, {1.8, 1}, {3.0, 1}, {3.5, 0}, {3.9, 0}};
  for (const auto& k : cases) EXPECT_NEAR(DanArt::DoorAt(k.t), k.open, 1e-9) << k.t;
  EXPECT_GT(DanArt::DoorAt(1.0), 0.5);
}

TEST(DanArt, StepMarksSwingWhileCurrentAndArePaleOutlinesWhilePending) {
  auto ring = [](int step, int current, double t) {
    RecordingCanvas c;
    DanArt::DrawStepMark(c, {20, 20}, step, current, t);
    EXPECT_EQ(c.depth, 0);
    return c.drawn.front();
  };
  // Step 3 has no colour of its own and takes the one of step 2.
  Drawn pending = ring(3, 1, 0);
  EXPECT_FALSE(pending.fill);
  EXPECT_EQ(*pending.stroke >> 24, uint32_t(0.4 * 255));
  EXPECT_EQ(Rgb(*pending.stroke), Rgb(DanArt::P[2]));
  Drawn done = ring(0, 1, 0.5);
  EXPECT_EQ(*done.fill, DanArt::P[1]);
  EXPECT_NEAR(done.bounds.center().x(), 20, 1e-9) << "a done marker hangs still";
  Drawn swinging = ring(1, 1, 0.5);
  EXPECT_EQ(*swinging.fill, DanArt::P[0]);
  // At 0.5 s the angle is 10 * sin(1.5), nearly 10 degrees. The ring's centre hangs 4 below the
  // pivot, so it moves about 0.69 to the left.
  EXPECT_LT(swinging.bounds.center().x(), 20 - 0.5) << "turned clockwise about its hook";
}

struct DanRender : ::testing::Test, Tests::WithKitApp {};

TEST_F(DanRender, TheConnectingSceneRenders) {
  QImage img = Tests::RenderScene([](Canvas& c) { DanArt::DrawConnectScene(c, 1.8, false); }, 0xFF201814u,
                                  "dan_connecting");
  // The left door is drawn at 0.95 opacity over the dark wall, which shifts each channel by about
  // 9, so an exact match would fail there.
  auto near = [](QColor a, uint32_t b) {
    QColor e = QColor::fromRgba(b);
    return std::abs(a.red() - e.red()) < 16 && std::abs(a.green() - e.green()) < 16 && std::abs(a.blue() - e.blue()) < 16;
  };
  // The image has two pixels to a unit. The point lies between the lattice bars at 58 and 71
  // across.
  EXPECT_TRUE(near(img.pixelColor(2 * 60, 2 * 100), DanArt::P[7])) << "the left door, which stays shut";
  EXPECT_EQ(img.pixelColor(2 * 50, 2 * 36), QColor::fromRgba(DanArt::P[0])) << "the lintel under the band";
  // At 1.8 s the right door has moved to 168.5, and 115 is left of the monitor, so bare wall
  // shows.
  EXPECT_EQ(img.pixelColor(2 * 115, 2 * 130), QColor::fromRgba(DanArt::P[8])) << "the wall behind the open door";
}

}  // namespace
}  // namespace Pylonar::Designs
