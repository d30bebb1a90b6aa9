/*
 * Checks the shared grid and spiral, the seeded generator and the motif backdrops. The drawing
 * tests compare recorded shapes, while the spiral tests also compare pointers to tell a cached
 * list from a new one. Several tests repeat a call with the same input, because the pictures must
 * not change from one paint to the next.
 */
#include <gtest/gtest.h>

#include <set>

#include "main/designs/art/motif_art.h"
#include "main/designs/art/pattern_art.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/seeded_random.h"

namespace Pylonar::Designs {
namespace {

using Tests::RecordingCanvas;

TEST(PatternArt, GridLinesEvery24UnitsInsideTheArea) {
  RecordingCanvas c;
  PatternArt::DrawGrid(c, {100, 50}, true);
  std::vector<double> xs, ys;
  // A vertical line is the one with width 1; a horizontal line is as wide as the area, here 100.
  for (const auto& d : c.drawn) (d.bounds.width() == 1 ? xs : ys).push_back(d.bounds.width() == 1 ? d.bounds.x() : d.bounds.y());
  EXPECT_EQ(xs, (std::vector<double>{0, 24, 48, 72, 96}));
  EXPECT_EQ(ys, (std::vector<double>{0, 24, 48}));
  // The opacity ends up in the alpha byte: 0.05 × 255 = 12.75, cut to 12.
  EXPECT_EQ(c.drawn[0].fill, (PatternArt::GridColour(true) & 0x00FFFFFFu) | (uint32_t(0.05 * 255) << 24));
  RecordingCanvas narrow;
  PatternArt::DrawGrid(narrow, {0, 50}, false);
  EXPECT_EQ(narrow.drawn.size(), 3u) << "only the horizontal lines";
  RecordingCanvas exact;
  PatternArt::DrawGrid(exact, {48, 10}, false);
  ASSERT_EQ(exact.drawn.size(), 3u) << "no line at the far edge";
  // Vertical lines are drawn first, so index 1 is the second of them, at x = 24; x = 48 equals the
  // width and is left out.
  EXPECT_EQ(exact.drawn[1].bounds.x(), 24);
}

TEST(PatternArt, SpiralIsCachedPerRadiusStartsAtTheRadiusAndNeverRepeats) {
  auto a = PatternArt::SpiralPoints(40);
  EXPECT_EQ(PatternArt::SpiralPoints(40), a) << "the same list for the same radius";
  ASSERT_FALSE(a->empty());
  EXPECT_EQ(a->front(), QPoint(40, 0));
  std::set<std::pair<int, int>> seen;
  for (QPoint p : *a) EXPECT_TRUE(seen.insert({p.x(), p.y()}).second) << p.x() << "," << p.y();
  auto b = PatternArt::SpiralPoints(20);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->front(), QPoint(20, 0));
  // The test still holds a, so its memory cannot be reused and a different pointer really means a
  // new list. The next line shows that the contents are equal all the same.
  EXPECT_NE(PatternArt::SpiralPoints(40), a) << "a radius asked again after another is made afresh";
  EXPECT_EQ(*PatternArt::SpiralPoints(40), *a);
  EXPECT_TRUE(PatternArt::SpiralPoints(0)->empty());
}

TEST(SeededRandom, OneSeedGivesOneSequenceInTheUnitRange) {
  SeededRandom a(11), b(11), other(12);
  bool differs = false;
  for (int i = 0; i < 500; ++i) {
    double x = a.NextDouble();
    EXPECT_EQ(x, b.NextDouble());
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 1);
    differs |= x != other.NextDouble();
  }
  EXPECT_TRUE(differs);
  // Pins the exact first value for seed 0. Comparing two generators with each other would not
  // notice a change to the sequence itself.
  EXPECT_NEAR(SeededRandom(0).NextDouble(), 0.7262432699679598, 1e-15);
}

TEST(MotifArt, OnlyTheThreeMotifDesignsDrawAndTheStarsStayPut) {
  // Design names are matched by case: "Night" draws nothing, while "night" below draws the stars.
  for (const char* none : {"default", "camp", "", "Night"}) {
    RecordingCanvas c;
    MotifArt::DrawBackdrop(c, {800, 600}, none, false);
    MotifArt::DrawMini(c, {140, 66}, none, false);
    EXPECT_TRUE(c.drawn.empty()) << none;
  }
  RecordingCanvas first, again;
  MotifArt::DrawBackdrop(first, {900, 2000}, "night", false);
  MotifArt::DrawBackdrop(again, {900, 2000}, "night", false);
  ASSERT_EQ(first.drawn.size(), 63u) << "60 stars and three glyphs";
  for (size_t i = 0; i < first.drawn.size(); ++i) EXPECT_EQ(first.drawn[i].bounds, again.drawn[i].bounds);
  EXPECT_LE(first.Extent().bottom(), 362) << "the field ends at 360 however tall the window";
  for (const char* d : {"blossom", "leaves"}) {
    RecordingCanvas c;
    MotifArt::DrawBackdrop(c, {1000, 800}, d, true);
    ASSERT_FALSE(c.drawn.empty()) << d;
    EXPECT_GE(c.Extent().left(), 0.5 * 1000) << "motifs gather on the right";
    RecordingCanvas wider;
    // Only the height differs from the first drawing, so equal extents show that placement does
    // not depend on it.
    MotifArt::DrawBackdrop(wider, {1000, 1600}, d, true);
    EXPECT_EQ(wider.Extent(), c.Extent()) << "a taller window does not move them";
  }
}

}  // namespace
}  // namespace Pylonar::Designs
