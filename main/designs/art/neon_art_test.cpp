/*
 * Checks the neon pictures mostly by drawing into a recording canvas and inspecting the shapes,
 * colours and counts it collected. Since the recorded shapes carry no labels, the tests recognise
 * windows, tubes, stars and floor lines by size, position or colour, so changing those in the
 * drawing code can break a count here without any visible fault. The last test renders real images
 * and samples their pixels instead.
 */
#include "main/designs/art/neon_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <QImage>
#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;
using Tests::Shapes;

// Compares only the lower 24 bits, because a tube's strokes can differ in alpha.
bool Tube(const Drawn& d) {
  return d.stroke && d.kind == Drawn::Kind::Path &&
         ((*d.stroke & 0xFFFFFFu) == (NeonArt::Primary & 0xFFFFFFu) ||
          (*d.stroke & 0xFFFFFFu) == (NeonArt::Secondary & 0xFFFFFFu));
}

TEST(NeonArt, OneSeedGivesOneSkylineAndTheDimLeftHalfHasNoTubes) {
  RecordingCanvas a, b, other;
  NeonArt::DrawSkyline(a, 0, 300, 800, 1, false, false, 1, 3, true);
  NeonArt::DrawSkyline(b, 0, 300, 800, 1, false, false, 1, 3, true);
  NeonArt::DrawSkyline(other, 0, 300, 800, 1, false, false, 1, 4, true);
  EXPECT_EQ(Shapes(a), Shapes(b));
  EXPECT_NE(Shapes(a), Shapes(other));
  EXPECT_EQ(a.depth, 0);
  int tubes = 0;
  for (const auto& d : a.drawn)
    if (Tube(d)) {
      ++tubes;
      // Dimness goes by a building's left edge and a tube stands to the right of it, so lit tubes
      // belong at 400 or beyond. The margin of 17.6 is 0.4 of the widest front building, 20 + 24 =
      // 44.
      EXPECT_GE(d.bounds.center().x(), 400 - 44 * 0.4) << "a tube on a dim building";
    }
  // Over a few seeds the lit right half gets its tubes.
  for (int seed = 0; seed < 6; ++seed) {
    RecordingCanvas c;
    NeonArt::DrawSkyline(c, 0, 300, 800, 1, false, false, 1, seed, false);
    // `dimLeft` is false here, so both halves may carry tubes, and the count adds to the one from
    // the first skyline.
    for (const auto& d : c.drawn) tubes += Tube(d);
  }
  EXPECT_GT(tubes, 0);
  // Nothing lit: no windows at all.
  RecordingCanvas dark;
  NeonArt::DrawSkyline(dark, 0, 300, 800, 1, false, false, 0, 3, false);
  // At scale 1 windows measure 2.4 by 3 or 1.6 by 2. The size test leaves out the antenna masts,
  // which are narrow but 13 high, and the roof boxes, which are at least 9.6 wide.
  for (const auto& d : dark.drawn) EXPECT_FALSE(d.kind == Drawn::Kind::Rect && d.bounds.width() < 3 && d.bounds.height() <= 3);
}

TEST(NeonArt, TheFadedSkylineIsClearAtItsBase) {
  RecordingCanvas c;
  NeonArt::DrawSkyline(c, 0, 300, 600, 1, false, true, 1, 3, false);
  int faded = 0;
  for (const auto& d : c.drawn)
    if (d.kind == Drawn::Kind::Rect && d.bounds.bottom() >= 300 && d.bounds.height() > 20) {
      EXPECT_EQ(d.fillKind, Brush::Kind::Linear) << "a building body fades";
      ++faded;
    }
  EXPECT_GT(faded, 5);
}

TEST(NeonArt, TheBackdropHasStarsAndAFloorOnlyInTheDarkMode) {
  for (bool light : {false, true}) {
    RecordingCanvas c;
    NeonArt::DrawBackdrop(c, {900, 600}, light);
    int stars = 0, floor = 0;
    for (const auto& d : c.drawn) {
      // The lowest star centre is at 64 and the largest radius 1.3, so 70 takes in all of them.
      stars += d.kind == Drawn::Kind::Ellipse && d.fill && (*d.fill & 0xFFFFFFu) == 0xFFFFFFu && d.bounds.bottom() < 70;
      // The 11 are the horizontal lines, i = 0 to 10; the converging ones use Secondary and are
      // not counted.
      floor += d.bounds.top() >= 600 - 220 - 0.5 && d.fill && (*d.fill & 0xFFFFFFu) == (NeonArt::Primary & 0xFFFFFFu);
    }
    EXPECT_EQ(stars, light ? 0 : 40) << light;
    EXPECT_EQ(floor, light ? 0 : 11) << light;
  }
}

// The sign's letters are laid out in a font: these need the application.
struct NeonLetters : ::testing::Test, Tests::WithKitApp {};

TEST_F(NeonLetters, TheSignFlickersOnAndSpellsSixLettersASecond) {
  struct Case {
    double t;
    bool on;
    int lit;
  } cases[] = {{0, false, 0},    {0.45, false, 2},  {0.5, true, 3},  {0.55, false, 3}, {0.65, true, 3},
               {0.7, false, 4},  {0.73, false, 4},  {0.8, true, 4},  {2.4, true, 14},  {2.5, true, 0},
               {2.6, true, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(NeonArt::SignOn(c.t), c.on) << c.t;
    EXPECT_EQ(NeonArt::LitLetters(c.t), c.lit) << c.t;
  }
  EXPECT_EQ(NeonArt::LitLetters(std::numeric_limits<double>::quiet_NaN()), 0);

  const int letters = QString(NeonArt::SignWord).size();
  auto white = [](double t) {
    RecordingCanvas c;
    NeonArt::DrawConnectScene(c, t, false);
    int n = 0, unlit = 0;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Text) (d.fill == 0xFFFFFFFFu ? n : unlit) += 1;
    return std::pair{n, unlit};
  };
  EXPECT_EQ(white(0.1), (std::pair{0, letters}));
  EXPECT_EQ(white(1.0), (std::pair{6, letters - 6}));
  // At 2.2 s LitLetters gives 13, more than the word has, so every letter is white.
  EXPECT_EQ(white(2.2), (std::pair{letters, 0})) << "the word stays lit until the cycle restarts";
}

TEST(NeonArt, TheSignFrameDrawsItselfInBeforeItsContent) {
  auto extent = [](double progress, bool terminal) {
    RecordingCanvas c;
    NeonArt::DrawSign(c, {50, 50}, 40, false, 1, progress, terminal);
    return std::pair{c.Extent(), c.drawn.size()};
  };
  auto [half, halfCount] = extent(0.3, false);
  auto [whole, wholeCount] = extent(1, false);
  EXPECT_LT(half.height(), whole.height()) << "a third of the frame";
  EXPECT_EQ(halfCount, 4u) << "the frame's four glow strokes, no content";
  EXPECT_EQ(wholeCount, 8u);
  // Four strokes for the frame and four for each of the prompt's two lines make 12.
  EXPECT_EQ(extent(1, true).second, 12u) << "the prompt's two strokes";
  RecordingCanvas faint;
  NeonArt::DrawSign(faint, {50, 50}, 40, false, 0.01, 1, false);
  // Step 0 with current 1 is a finished step, which glows and so adds the four strokes counted
  // below.
  NeonArt::DrawStepMark(faint, {10, 10}, 0, 1, 0xFF808080u, 0);
  EXPECT_EQ(faint.drawn.size(), 4u) << "only the step mark: the sign at 0.01 draws nothing";
}

TEST(NeonArt, StepMarksUseTheDesignsColoursAndThePendingColourGiven) {
  auto strokes = [](int step, int current) {
    RecordingCanvas c;
    NeonArt::DrawStepMark(c, {20, 20}, step, current, 0xFF123456u, 0);
    std::vector<uint32_t> out;
    for (const auto& d : c.drawn) out.push_back(*d.stroke);
    return out;
  };
  EXPECT_EQ(strokes(3, 1), std::vector<uint32_t>{0xFF123456u});
  // Stops the test here if the strokes are missing, since the next line indexes the third one.
  ASSERT_EQ(strokes(0, 1).size(), 4u);
  EXPECT_EQ(strokes(0, 1)[2], NeonArt::Secondary);
  // At t = 0 the current step's pulse is at 0.55, so alpha is masked out; the finished step above
  // has opacity 1 and can be compared whole.
  EXPECT_EQ(strokes(1, 1)[2] & 0xFFFFFFu, NeonArt::Primary & 0xFFFFFFu);
}

struct NeonRender : ::testing::Test, Tests::WithKitApp {};

TEST_F(NeonRender, TheConnectingSceneAndBackdropRender) {
  // At 1.2 s the frame is complete, the sign is on and all seven letters are lit.
  QImage img = Tests::RenderScene([](Canvas& c) { NeonArt::DrawConnectScene(c, 1.2, false); }, 0xFF0B0816u,
                                  "neon_connecting");
  int pink = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) {
      QColor px = img.pixelColor(x, y);
      // These limits fit Primary, with red 255, green 63 and blue 210, and rule out Secondary,
      // whose red is 46.
      pink += px.red() > 150 && px.blue() > 120 && px.green() < 120;
    }
  EXPECT_GT(pink, 200) << "the glowing sign";
  QImage back = Tests::RenderPicture([](Canvas& c) { NeonArt::DrawBackdrop(c, {600, 400}, false); },
                                     {600, 400}, 0xFF0B0816u, "neon_backdrop");
  EXPECT_NE(back.pixelColor(300, 110), QColor(0xFF0B0816u)) << "the skyline stands at the top";
}

}  // namespace
}  // namespace Pylonar::Designs
