/*
 * Checks the blueprint drawings by sending them to a recording canvas and comparing the shapes,
 * bounds, colours and dashes that arrive, in the order they were drawn. The grid, line and mark
 * tests run without an application, while the tests on the BlueprintText fixture have text to lay
 * out. Expected positions in the connecting scene are worked out from a sketch that starts at (22,
 * 30) and is 176 units wide. The last test renders real images and compares the lightness or
 * colour of chosen pixels, so its coordinates depend on the image scale.
 */
#include "main/designs/art/blueprint_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <QImage>
#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

TEST(BlueprintArt, GridStripsEveryStepWithEveryFifthStrong) {
  struct Case {
    double w, h;
    std::vector<double> across;  // x of the vertical strips
    std::vector<double> strong;
  } cases[] = {
      {100, 5, {0, 12, 24, 36, 48, 60, 72, 84, 96}, {0, 60}},
      {5, 5, {0}, {0}},  // narrower than a step: still the strong strip at 0
      {0, 30, {}, {}},
  };
  // Strong strips are told from weak ones by their exact recorded colour, so this has to match the
  // dark mode's white at 0.12 with the grid's own opacity at 1.
  const uint32_t strong = Brush::Solid(0xFFFFFFFFu, 0.12).Effective();
  for (const auto& k : cases) {
    RecordingCanvas c;
    BlueprintArt::DrawGrid(c, {k.w, k.h}, false, 12, 1);
    std::vector<double> across, bold, down;
    for (const auto& d : c.drawn) {
      // A strip down the picture is 1 wide and as high as the picture. Whatever fails this test
      // counts as a strip across, so a case with a height of 1 could not be sorted by shape.
      if (d.bounds.width() == 1 && d.bounds.height() == k.h && k.h != 1) {
        across.push_back(d.bounds.x());
        if (d.fill == strong) bold.push_back(d.bounds.x());
      } else {
        down.push_back(d.bounds.y());
      }
    }
    EXPECT_EQ(across, k.across) << k.w;
    EXPECT_EQ(bold, k.strong) << k.w;
    // Holds for the picture of width 0 too: it has no vertical strips, but its horizontal ones
    // must still be recorded, or front() would read an empty vector.
    EXPECT_EQ(down.front(), 0) << "the strip at y = 0";
  }
  RecordingCanvas none;
  BlueprintArt::DrawGrid(none, {100, 100}, true, 0, 1);
  EXPECT_TRUE(none.drawn.empty()) << "no step, no strips";
  // Nothing at an opacity of 0.01 or less.
  BlueprintArt::DrawGrid(none, {100, 100}, true, 12, 0.01);
  // The same canvas takes these calls as well, so the one check at the end covers the faded grid,
  // target, dimension line and both sketches.
  BlueprintArt::DrawTarget(none, {10, 10}, 7, 0xFF000000u, 0.01, false);
  BlueprintArt::DimensionLine(none, {0, 0}, {50, 0}, 0xFF000000u, 1, 0.005);
  BlueprintArt::DrawMonitor(none, 0, 0, 100, 0xFF000000u, 0.01);
  BlueprintArt::DrawTerminal(none, 0, 0, 100, 0xFF000000u, 0);
  EXPECT_TRUE(none.drawn.empty());
}

// The diagonal case is the tie: with equal distances across and down, the line is treated like a
// vertical one and its ticks lie flat.
TEST(BlueprintArt, DimensionLinesTickAcrossTheirDirection) {
  // (from, to) → whether the end ticks stand upright.
  struct Case {
    QPointF from, to;
    bool upright;
  } cases[] = {{{0, 0}, {50, 0}, true}, {{0, 0}, {0, 50}, false}, {{0, 0}, {20, 20}, false}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    BlueprintArt::DimensionLine(c, k.from, k.to, 0xFF000000u, 1, 1);
    // One line plus a tick and two wings for each of the two ends makes seven. The indexes below
    // rely on the order: the line first, then the tick and wings at the start point.
    ASSERT_EQ(c.drawn.size(), 7u);
    const QRectF tick = c.drawn[1].bounds;
    EXPECT_EQ(tick.height() == 8, k.upright) << k.to.x() << "," << k.to.y();
    EXPECT_EQ(tick.width() == 8, !k.upright);
    // The wings open towards the other end.
    QPointF wing = c.drawn[2].path.elementAt(1);
    EXPECT_GT(k.upright ? wing.x() : wing.y(), 0);
  }
}

// With step 2 current, step 3 is pending and step 1 is done. The shape count tells them apart: a
// pending mark is a single dashed ring, a done one a full target.
TEST(BlueprintArt, StepMarksAreTargetsAndTheCurrentOneTurnsAQuarterASecond) {
  auto mark = [](int step, double t) {
    RecordingCanvas c;
    BlueprintArt::DrawStepMark(c, {40, 40}, step, 2, 0xFF667788u, t);
    EXPECT_EQ(c.depth, 0);
    return c;
  };
  RecordingCanvas pending = mark(3, 0), done = mark(1, 0);
  ASSERT_EQ(pending.drawn.size(), 1u);
  EXPECT_EQ(pending.drawn[0].stroke, 0xFF667788u);
  EXPECT_EQ(pending.drawn[0].dashes, (std::vector<double>{1.75, 1.5}));
  ASSERT_EQ(done.drawn.size(), 6u) << "ring, dot, four ticks";
  EXPECT_EQ(done.drawn[0].stroke, BlueprintArt::InkDark);

  RecordingCanvas still = mark(2, 0), turned = mark(2, 1);
  EXPECT_EQ(still.drawn[0].stroke, BlueprintArt::PenColour);
  // The ring is drawn at 0.8 of the mark's radius, so its width is 2 × 0.8 × 6.5 = 10.4.
  EXPECT_NEAR(still.drawn[0].bounds.width(), 2 * 0.8 * 6.5, 1e-9) << "radius 6.5 at t = 0";
  // The first tick points up at t = 0 and right, a quarter turn on, at t = 1.
  QPointF up = still.drawn[2].path.elementAt(1), right = turned.drawn[2].path.elementAt(1);
  // The radius also pulses by up to 8 per cent. At t = 1, sin(5) is about -0.96, which leaves
  // roughly 6.0 of the 6.5, and the tick's tip at 1.5 radii moves in with it.
  const double r = 6.5 * (1 + 0.08 * std::sin(5.0));
  EXPECT_NEAR(up.x(), 40, 1e-9);
  EXPECT_NEAR(up.y(), 40 - 1.5 * 6.5, 1e-9);
  EXPECT_NEAR(right.x(), 40 + 1.5 * r, 1e-9);
  EXPECT_NEAR(right.y(), 40, 1e-9);
}

// The scene's labels and the title block are laid out in a font: these need the application.
struct BlueprintText : ::testing::Test, Tests::WithKitApp {};

// The right edge stays at 784 whatever the labels say, so extra width has to move the left edge.
TEST_F(BlueprintText, TheTitleBlockGrowsToTheLeftWithItsLabels) {
  auto block = [](const QString& a, const QString& b) {
    RecordingCanvas c;
    BlueprintArt::DrawTitleBlock(c, {800, 600}, false, a, b);
    EXPECT_EQ(c.drawn[0].kind, Drawn::Kind::Rect);
    return c.drawn[0].bounds;
  };
  QRectF shortBlock = block("AB", "C"), longBlock = block("A MUCH LONGER LABEL", "C");
  EXPECT_DOUBLE_EQ(shortBlock.right(), 800 - 16);
  EXPECT_DOUBLE_EQ(longBlock.right(), 800 - 16);
  EXPECT_LT(longBlock.left(), shortBlock.left() - 50);
  // The top at 566 plus the height of 20 puts the lower edge at 586, 14 above the bottom of the
  // picture.
  EXPECT_DOUBLE_EQ(shortBlock.top(), 600 - 34);
  EXPECT_DOUBLE_EQ(shortBlock.height(), 20);
}

TEST_F(BlueprintText, ThePenPlotsTheSketchInTwoSecondsOfEachThree) {
  auto scene = [](double t) {
    RecordingCanvas c;
    BlueprintArt::DrawConnectScene(c, t, false);
    EXPECT_EQ(c.depth, 0);
    EXPECT_EQ(c.clips, 1);
    return c;
  };
  // The pen is recognised as an ellipse in the pen colour. No value means that the sketch is whole
  // and the pen is gone, as from 2.2 s to the end of the cycle.
  auto pen = [](const RecordingCanvas& c) -> std::optional<QPointF> {
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Ellipse && d.fill == BlueprintArt::PenColour) return d.bounds.center();
    return std::nullopt;
  };
  auto start = pen(scene(0));
  ASSERT_TRUE(start);
  EXPECT_NEAR(start->x(), 22, 1e-9);
  EXPECT_NEAR(start->y(), 30 + 0.37 * 176, 1e-9);
  // Half of the 2.2 s has passed, so the pen is halfway across: 88 of 176 units.
  EXPECT_NEAR(pen(scene(1.1))->x(), 22 + 88, 1e-9);
  EXPECT_FALSE(pen(scene(2.2)));
  EXPECT_FALSE(pen(scene(2.9)));
  EXPECT_NEAR(pen(scene(3))->x(), 22, 1e-9) << "the cycle starts again";

  RecordingCanvas c = scene(0);
  std::vector<Drawn> labels;
  for (const auto& d : c.drawn)
    if (d.kind == Drawn::Kind::Text) labels.push_back(d);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_GT(labels[0].bounds.width(), labels[0].bounds.height()) << "the width label reads across";
  EXPECT_GT(labels[1].bounds.height(), labels[1].bounds.width()) << "the height label reads upwards";
  // The height label is turned about this point, (190.96, 95.12). After the quarter turn, an
  // offset that would lie above the text lies to its left.
  const QPointF pivot(22 + 0.96 * 176, 30 + 0.37 * 176);
  EXPECT_NEAR(labels[1].bounds.center().x(), pivot.x() - 6, 1e-6) << "6 units left of its pivot";
  EXPECT_NEAR(labels[1].bounds.center().y(), pivot.y(), 1e-6);
  // The terminal sketch has its own labels.
  RecordingCanvas terminal;
  BlueprintArt::DrawConnectScene(terminal, 0, true);
  std::vector<QString> texts;
  for (const auto& d : terminal.drawn)
    if (d.kind == Drawn::Kind::Text) texts.push_back(d.text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0], labels[0].text);
}

TEST_F(BlueprintText, TheScenesAndTheBackdropRender) {
  // At 1.1 s the pen stands at x = 110, so this image holds both a plotted and an unplotted half.
  // The terminal at 2.5 s is past the plotting time and is whole.
  QImage half = Tests::RenderScene([](Canvas& c) { BlueprintArt::DrawConnectScene(c, 1.1, false); }, 0xFF14305Au,
                                   "blueprint_connecting");
  Tests::RenderScene([](Canvas& c) { BlueprintArt::DrawConnectScene(c, 2.5, true); }, 0xFF14305Au,
                     "blueprint_connecting_terminal");
  // Left of the pen the monitor's body is plotted boldly, right of it only faintly.
  auto body = [&](double x) { return half.pixelColor(int(2 * x), int(2 * (30 + 14 * 1.76))).lightness(); };
  EXPECT_GT(body(60), body(150) + 40);
  // The image has two pixels to a scene unit, hence the factor 2 on both coordinates.
  QColor penDot = half.pixelColor(2 * 110, int(2 * (30 + 0.37 * 176)));
  EXPECT_GT(penDot.red(), 200);
  EXPECT_LT(penDot.blue(), 150);
  QImage back = Tests::RenderPicture([](Canvas& c) { BlueprintArt::DrawBackdrop(c, {600, 400}, true); },
                                     {600, 400}, 0xFFEAF2FBu, "blueprint_backdrop_light");
  // Column 60 is five steps of 12 from the edge and column 61 is the bare paper beside it. Row 200
  // is no multiple of 12, so no horizontal strip blurs the comparison.
  EXPECT_LT(back.pixelColor(60, 200).lightness(), back.pixelColor(61, 200).lightness()) << "a strong strip";
  int inked = 0;
  // These rows are the title block's full height in a picture 400 high, from 400 - 34 to 400 - 14,
  // and the columns end at its right edge, 600 - 16.
  for (int y = 366; y < 386; ++y)
    for (int x = 400; x < 584; ++x) inked += back.pixelColor(x, y).lightness() < 170;
  EXPECT_GT(inked, 40) << "the title block's frame and labels";
}

}  // namespace
}  // namespace Pylonar::Designs
