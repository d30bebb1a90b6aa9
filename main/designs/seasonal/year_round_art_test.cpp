/*
 * Has the seasonal painters draw into a RecordingCanvas and compares the recorded shapes, colours,
 * bounds and pen widths with worked-out numbers. Many figures are drawn at the size of their own
 * box, so the scale is 1 and box coordinates can be read as canvas coordinates. The hook tests
 * pass the time in as an argument, so a scene can be looked at at any second. The last tests go
 * through real widgets: they render title marks, the connecting card, the home band and the
 * preview tile to images and look at pixels. These change shared state (the look, the installed
 * connect art, the registered hooks, the clock), which the fixtures and scoped clocks reset as
 * they are destroyed.
 */
#include "main/designs/seasonal/year_round_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include <QImage>
#include <QLabel>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/design_backdrop.h"
#include "main/designs/art/design_connect_art.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/seeded_random.h"
#include "main/designs/art/style_art.h"
#include "main/designs/connecting/connect_art_animals.h"
#include "main/designs/connecting/connect_card.h"
#include "main/designs/connecting/connect_steps_look.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Designs {
namespace {

using Shape = Tests::Drawn;
using Tests::RecordingCanvas;
using Tests::Shapes;
using Kind = Shape::Kind;
using S2 = YearRoundArt;

// Translucent white: it differs from White by its alpha alone, so a count or comparison that goes
// through Rgb treats the two as the same colour.
constexpr uint32_t Pending = 0x55FFFFFFu;

// The tolerance is absolute, in canvas units, and does not grow with the values compared. A NaN on
// either side gives false.
bool Near(double a, double b, double eps = 1e-6) { return std::abs(a - b) <= eps; }
bool Near(QPointF a, QPointF b, double eps = 1e-6) { return Near(a.x(), b.x(), eps) && Near(a.y(), b.y(), eps); }
uint32_t Alpha(uint32_t argb) { return argb >> 24; }
uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFFu; }

// Copies the shapes in drawing order, so front() is the first one drawn and back() the last. The
// tests lean on this to tell a stem from a ground line.
std::vector<Shape> Of(const RecordingCanvas& c, Kind kind) {
  std::vector<Shape> out;
  for (const auto& d : c.drawn)
    if (d.kind == kind) out.push_back(d);
  return out;
}
// What was filled or stroked in a colour, whatever the opacity it was drawn at.
size_t InColour(const RecordingCanvas& c, uint32_t argb) {
  size_t n = 0;
  // A shape adds at most 1, even when its fill and its pen both have the colour. The optionals are
  // tested first because an outline has no fill and a plain fill has no pen.
  for (const auto& d : c.drawn) n += (d.fill && Rgb(*d.fill) == Rgb(argb)) || (d.stroke && Rgb(*d.stroke) == Rgb(argb));
  return n;
}
// What can be seen: shapes whose fill or pen is not wholly clear.
std::vector<Shape> Visible(const RecordingCanvas& c) {
  // Shapes drawn at opacity 0 are still recorded, so the plain size of `drawn` cannot show whether
  // a fade has begun; this list can.
  std::vector<Shape> out;
  for (const auto& d : c.drawn)
    if ((d.fill && Alpha(*d.fill) > 0) || (d.stroke && Alpha(*d.stroke) > 0)) out.push_back(d);
  return out;
}

TEST(YearRoundArtDesigns, CoversTheSixDesignsExactly) {
  for (const char* id : S2::Designs) EXPECT_TRUE(S2::Covers(id)) << id;
  for (const char* id : {"", "Summer", "NEW-YEAR", "summer ", "garland", "snow", "camp", "default"})
    EXPECT_FALSE(S2::Covers(id)) << id;
}

TEST(YearRoundArtDesigns, SeasonYearIsNextYearsInDecember) {
  struct Case {
    int year, month, shown;
  } cases[] = {{2026, 12, 2027}, {2027, 1, 2027}, {2026, 11, 2026}, {2026, 6, 2026}};
  for (const auto& k : cases) EXPECT_EQ(S2::SeasonYear(k.year, k.month), k.shown) << k.year << "-" << k.month;
  // By the program's clock, at noon so that any time zone keeps the day.
  Tests::ScopedFakeClock december(1'000'000, 1'797'336'000'000);  // 2026-12-15 12:00 UTC
  EXPECT_EQ(S2::SeasonYear(), 2027);
  // Moves the same fake clock back to November. The month is then 11, so the year is shown as it
  // is, 2026, where December had added one.
  december->SetUnixMs(1'793'534'400'000);  // 2026-11-01 12:00 UTC
  EXPECT_EQ(S2::SeasonYear(), 2026);
}

TEST(YearRoundArtStamps, StampsSitOnTheirCentreAndCarryTheirOpacityInTheBrush) {
  // The heart's tip (12, 21) lies 9 below the middle of its box, which turns about its middle.
  struct Case {
    double angle;
    QPointF tip;
  } cases[] = {{0, {50, 49}}, {90, {41, 40}}, {180, {50, 31}}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    S2::DrawHeart(c, {50, 40}, 24, S2::HeartColor, 1, k.angle, false);
    // Reads the path's first point, so the heart's outline has to start at its tip. With y growing
    // downwards a clockwise turn takes an offset (x, y) to (-y, x): at 90 degrees (0, 9) becomes
    // (-9, 0), and 50 - 9 = 41 gives the tip (41, 40).
    EXPECT_TRUE(Near(QPointF(c.drawn[0].path.elementAt(0)), k.tip)) << k.angle;
    EXPECT_EQ(c.drawn[0].fill, S2::HeartColor);
    // Back at depth 0, each state the painter pushed has been popped. A leftover one would shift
    // or fade whatever the caller draws next.
    EXPECT_EQ(c.depth, 0);
  }
  RecordingCanvas outline, loud, quiet, spark;
  // Size 12 in a 24-unit box is half scale. The pen width is recorded before scaling, which is why
  // 2 is expected and not 1.
  S2::DrawHeart(outline, {12, 12}, 12, Pending, 1, 0, true);
  ASSERT_EQ(outline.drawn.size(), 1u);
  EXPECT_FALSE(outline.drawn[0].fill);
  EXPECT_EQ(outline.drawn[0].stroke, Pending);
  EXPECT_EQ(outline.drawn[0].penWidth, 2) << "2 box units: one pixel at half scale";
  S2::DrawSpark(loud, {30, 30}, 24, S2::FireColor, 1.5);
  // Opacity 0 does not make the stamp return early: the shape is recorded with a clear fill, and
  // the checks below read drawn[0] on that basis.
  S2::DrawPendingMark(quiet, {30, 30}, 24, S2::FireColor, 0);
  EXPECT_EQ(loud.drawn[0].fill, S2::FireColor) << "opacity above 1 is full";
  EXPECT_EQ(Alpha(*quiet.drawn[0].fill), 0u);
  EXPECT_EQ(quiet.deepest, 1) << "the placement is still pushed";
  EXPECT_EQ(quiet.depth, 0);
  S2::DrawSpark(spark, {30, 30}, 12, S2::FireColor, 1);
  EXPECT_TRUE(Near(spark.Extent().center(), QPointF(30, 30)));
  // The spark spans 22 of its 24 box units, and at half scale that is 11. A stamp's visible width
  // is therefore a little less than the size asked for.
  EXPECT_TRUE(Near(spark.Extent().width(), 11));
}

// Checks a burst against a table of progress, opacity and ray count. A ray is one line and one dot
// beyond its end, given in units of a hundredth of the size. At progress 0.5 a ray runs from 8 to
// 30 units with its dot at 35; at 1 it runs from 16 to 44 with the dot at 49. No rays, a nearly
// clear opacity and a progress that is zero, negative or NaN each draw nothing.
TEST(YearRoundArtFigures, BurstOpensItsRaysAndDotsByProgress) {
  struct Case {
    double progress, opacity;
    int rays;
    size_t lines, dots;
    double inner, outer, dotAt;
  } cases[] = {
      {1, 1, 12, 12, 12, 16, 44, 49},  {0.5, 1, 8, 8, 8, 8, 30, 35}, {0, 1, 12, 0, 0, 0, 0, 0},
      {1, 0.005, 12, 0, 0, 0, 0, 0},   {1, 1, 0, 0, 0, 0, 0, 0},     {-1, 1, 12, 0, 0, 0, 0, 0},
      {std::nan(""), 1, 12, 0, 0, 0, 0, 0},
  };
  const QPointF centre(100, 80);
  for (const auto& k : cases) {
    RecordingCanvas c;
    S2::DrawBurst(c, centre, 200, S2::FireColor, k.opacity, k.progress, k.rays);
    auto lines = Of(c, Kind::Line), dots = Of(c, Kind::Ellipse);
    ASSERT_EQ(lines.size(), k.lines) << k.progress << " " << k.opacity;
    ASSERT_EQ(dots.size(), k.dots);
    // Rows without rays stop here, since the checks below index the first line and the first two
    // dots.
    if (k.lines == 0) continue;
    // u = 2: the first ray points along +x, the second turns clockwise.
    EXPECT_TRUE(Near(QPointF(lines[0].path.elementAt(0)), centre + QPointF(2 * k.inner, 0)));
    // At size 200 one unit is 2 pixels, so at full progress the first ray ends at x = 100 + 2 × 44
    // = 188, still at the centre's height.
    EXPECT_TRUE(Near(QPointF(lines[0].path.elementAt(1)), centre + QPointF(2 * k.outer, 0)));
    EXPECT_TRUE(Near(dots[0].bounds.center(), centre + QPointF(2 * k.dotAt, 0)));
    EXPECT_TRUE(Near(dots[0].bounds.width(), 2 * 2 * 2.6));
    // y grows downwards, so a second dot below the centre means the rays go round clockwise.
    EXPECT_GT(dots[1].bounds.center().y(), centre.y());
    // 3 units × 2 = 6 in both drawn rows: the pen's width follows the size and not the progress,
    // and the same holds for the dots' width of 10.4.
    EXPECT_EQ(lines[0].penWidth, 6);
  }
  RecordingCanvas loud;
  S2::DrawBurst(loud, centre, 100, S2::FireColor, 1.5, 1, 12);
  EXPECT_EQ(Of(loud, Kind::Ellipse)[0].fill, S2::FireColor);
  EXPECT_EQ(Of(loud, Kind::Line)[0].stroke, S2::FireColor);
}

// The drink's top edge is at y = 32 - 18 × level: 14 when full, 31.1 at level 0.05 and 32 when
// empty. A bubble shows while it is below that edge, so at 0.05 the one at 36 stays and those at
// 29 and 22 are gone. After one second the first two have risen by 14, to 22 and 15; the third
// would be at 8, above the drink, and has started again from lower down, at 30.
TEST(YearRoundArtFigures, GlassFillsToItsLevelInsideTheBowlWithBubblesBelowTheTop) {
  // Size 40 standing on (20, 58) draws in box units.
  struct Case {
    double level, phase;
    double top;
    std::vector<double> bubbles;
  } cases[] = {{1, 0, 14, {36, 29, 22}}, {0.05, 0, 31.1, {36}}, {1, 1, 14, {22, 15, 30}}, {0, 0, 32, {36}}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    S2::DrawGlass(c, {20, 58}, 40, k.level, 1, k.phase);
    EXPECT_EQ(c.depth, 0);
    ASSERT_EQ(c.clips, 1);
    const auto drink = c.FilledWith(S2::FireColor);
    ASSERT_EQ(drink.size(), 1u);
    EXPECT_TRUE(Near(drink[0].bounds.top(), k.top)) << k.level << ": " << drink[0].bounds.top();
    std::vector<double> seen;
    // Bubbles are recognised by their exact colour, white at opacity 0.8: 255 × 0.8 = 204 as the
    // alpha byte. Another opacity for them in the painter would leave this list empty.
    for (const auto& d : c.FilledWith((S2::White & 0xFFFFFFu) | (uint32_t(255 * 0.8) << 24)))
      seen.push_back(std::round(d.bounds.center().y() * 1000) / 1000);
    // The heights were rounded to thousandths so that the lists can be compared with ==, without
    // tiny floating-point differences failing the test. Their order is the drawing order, not the
    // order of height.
    EXPECT_EQ(seen, k.bubbles) << k.level << " " << k.phase;
    // The drink and the bubbles take their outline from this clip, which spans y 8 to 38, so the
    // painter can draw them as simple shapes and still keep them inside the glass.
    EXPECT_EQ(c.clipPaths[0].boundingRect(), QRectF(8, 8, 24, 30)) << "the bowl";
  }
}

TEST(YearRoundArtFigures, ChocolateLollipopAndCandyMarkKeepTheirPointsWhenTurned) {
  for (double angle : {0.0, -12.0, 70.0}) {
    RecordingCanvas choc, pop;
    S2::DrawChocolate(choc, {100, 100}, 60, 1, angle);
    EXPECT_EQ(choc.depth, 0);
    // The bar (0, 0, 60 × 52) turns about (30, 28): its corner (0, 0) keeps its distance to it.
    const QPointF corner = choc.drawn[0].path.elementAt(0);
    // A turn keeps distances, so one number, the square root of 30² + 28² or about 41.04, serves
    // for each of the three angles.
    EXPECT_TRUE(Near(std::hypot(corner.x() - 100, corner.y() - 100), std::hypot(30, 28), 1e-6)) << angle;
    EXPECT_EQ(choc.FilledWith(S2::SegmentColor).size(), 8u);
    S2::DrawLollipop(pop, {50, 60}, 40, S2::CandyPalette[0], 1, angle);
    // The disc is the first shape filled in the lollipop's colour. Its middle has to stay on the
    // given point at each angle, so the turn is about the disc and not about the whole box with
    // its stick.
    EXPECT_TRUE(Near(pop.FilledWith(S2::CandyPalette[0])[0].bounds.center(), QPointF(50, 60), 1e-6)) << angle;
  }
  for (double size : {10.0, 26.0, 80.0}) {
    RecordingCanvas mark;
    S2::DrawCandyMark(mark, {33, 44}, size, S2::CandyPalette[3], 1);
    auto shine = mark.FilledWith((S2::White & 0xFFFFFFu) | (uint32_t(255 * 0.7) << 24));
    ASSERT_EQ(shine.size(), 1u);
    // Three sizes are tried because an anchor that was off in box units would move with the scale:
    // one unit of error would show as a different shift at 10, 26 and 80.
    EXPECT_TRUE(Near(shine[0].bounds.center(), QPointF(33, 44))) << size;
  }
}

// A ball appears as a whole once the level is past its own height; it is not cut by the fill line.
// The comparison is strict at the edge: exactly 0.75 shows six balls, and 0.7501 lets the last two
// in.
TEST(YearRoundArtFigures, JarShowsTheBallsBelowItsFillLine) {
  struct Case {
    double level;
    size_t balls;
  } cases[] = {{0, 0}, {0.05, 0}, {0.2, 3}, {0.5, 5}, {0.75, 6}, {0.7501, 8}, {1, 8}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    S2::DrawCandyJar(c, {48, 90}, 96, k.level, 1);
    size_t balls = 0;
    // At scale 1 a ball is 14 across, which is how it is picked out; the comparison's result adds
    // 0 or 1.
    for (const auto& d : Of(c, Kind::Ellipse)) balls += Near(d.bounds.width(), 14);
    EXPECT_EQ(balls, k.balls) << k.level;
  }
  // In table order, over the glass and under the shine.
  RecordingCanvas full;
  S2::DrawCandyJar(full, {48, 90}, 96, 1, 1);
  std::vector<uint32_t> colours;
  for (const auto& d : Of(full, Kind::Ellipse)) colours.push_back(*d.fill);
  const auto* P = S2::CandyPalette;
  // The second four do not repeat the first four: they run 0, 2, 1, 3. A ball's colour therefore
  // belongs to its place in the table and cannot be worked out as the index modulo four.
  EXPECT_EQ(colours, (std::vector<uint32_t>{P[0], P[1], P[2], P[3], P[0], P[2], P[1], P[3]}));
  EXPECT_EQ(full.drawn.front().fill, S2::LidColor);
  EXPECT_EQ(full.drawn.back().kind, Kind::Line);
}

TEST(YearRoundArtFigures, GrowthMarkIsASeedASproutOrAFlowerByStage) {
  const Pen::Cap round = Pen::Cap::Round;
  // Returns the canvas through a pointer so that several drawings can be kept and compared side by
  // side. Inside it EXPECT is used and not ASSERT, because a fatal assertion needs a function that
  // returns void.
  auto draw = [](int stage, std::optional<uint32_t> tint = std::nullopt, double angle = 0) {
    auto c = std::make_unique<RecordingCanvas>();
    S2::DrawGrowthMark(*c, {12, 12}, 24, stage, tint, angle);
    EXPECT_EQ(c->depth, 0);
    return c;
  };
  // A stage below 0 is no stage at all and leaves the canvas empty, without falling back to the
  // seed.
  EXPECT_TRUE(draw(-1)->drawn.empty());
  auto seed = draw(0), sprout = draw(1), flower = draw(2), more = draw(3);
  EXPECT_EQ(seed->FilledWith(S2::SeedColor).size(), 1u);
  ASSERT_EQ(Of(*seed, Kind::Line).size(), 1u);
  EXPECT_EQ(Of(*seed, Kind::Line)[0].stroke, S2::SoilColor);
  EXPECT_EQ(Of(*seed, Kind::Line)[0].cap, round);
  EXPECT_EQ(sprout->FilledWith(S2::LeafColor).size(), 1u) << "the sprout's leaves";
  EXPECT_EQ(InColour(*sprout, S2::SoilColor), 1u);
  EXPECT_EQ(Shapes(*flower), Shapes(*more)) << "stage 3 draws what stage 2 does";
  EXPECT_EQ(InColour(*flower, S2::SoilColor), 0u) << "a flower has no ground line";
  EXPECT_EQ(flower->FilledWith(S2::SpringFlowerColor).size(), 1u);

  // The sprout sways about the ground point; the ground stays level.
  auto swayed = draw(1, std::nullopt, 10);
  // The sprout draws its stem first and its ground line last, so back() finds the ground and
  // front() below finds the stem.
  auto ground = [](const RecordingCanvas& c) { return Of(c, Kind::Line).back().bounds; };
  EXPECT_EQ(ground(*swayed), ground(*sprout));
  EXPECT_EQ(ground(*swayed).height(), 0);
  const auto stem = Of(*swayed, Kind::Line).front();
  EXPECT_TRUE(Near(QPointF(stem.path.elementAt(0)), QPointF(12, 21)));
  // A point h above the pivot (12, 21) moves right by h × sin 10°, about 0.17 h, so the stem's end
  // passes 12.5 once it is 3 units up. An anticlockwise turn would put it left of 12.
  EXPECT_GT(stem.path.elementAt(1).x, 12.5) << "turned clockwise";

  // A tint colours the seed, the sprout, the ground and the flower's head but not its leaf.
  constexpr uint32_t Tint = 0xFF123456u;
  // The counts are shapes: seed and ground make 2, and the sprout's stem, leaves and ground make
  // 3. The flower has one tinted shape, its head, while its stem and leaf keep the leaf colour.
  EXPECT_EQ(InColour(*draw(0, Tint), Tint), 2u);
  EXPECT_EQ(InColour(*draw(1, Tint), Tint), 3u);
  auto tinted = draw(2, Tint);
  EXPECT_EQ(InColour(*tinted, Tint), 1u);
  EXPECT_EQ(InColour(*tinted, S2::LeafColor), 2u);
}

// Draws the flower closed, half open and full at scale 1. The head is scaled about (12, 15) by the
// bloom, while stem and leaf stay at full size. A closed head is still recorded, shrunk to a
// point, which lets the test read its bounds; without a stem nothing with an extent is left.
TEST(YearRoundArtFigures, FlowerOpensAboutTheTopOfItsStem) {
  RecordingCanvas closed, half, full, bare;
  S2::DrawFlower(closed, {12, 12}, 24, S2::SpringFlowerColor, true, 1, 0);
  S2::DrawFlower(half, {12, 12}, 24, S2::SpringFlowerColor, true, 1, 0.5);
  S2::DrawFlower(full, {12, 12}, 24, S2::SpringFlowerColor, true, 1, 1);
  S2::DrawFlower(bare, {12, 12}, 24, S2::SpringFlowerColor, false, 1, 0);
  const QRectF head = full.FilledWith(S2::SpringFlowerColor)[0].bounds;
  const QRectF halfHead = half.FilledWith(S2::SpringFlowerColor)[0].bounds;
  EXPECT_TRUE(closed.FilledWith(S2::SpringFlowerColor)[0].bounds.isEmpty()) << "closed to a point";
  EXPECT_TRUE(Near(halfHead.width(), head.width() / 2));
  // Both bottoms are measured from the pivot at y = 15. Scaling about any other height would halve
  // the width just the same but would fail here.
  EXPECT_TRUE(Near(halfHead.bottom() - 15, (head.bottom() - 15) / 2)) << "scaled about (12, 15)";
  EXPECT_EQ(InColour(closed, S2::LeafColor), 2u) << "stem and leaf";
  EXPECT_TRUE(bare.Extent().isEmpty());
  EXPECT_EQ(full.depth, 0);
}

TEST(YearRoundArtFigures, BlossomBranchDaisyAndSliceDrawTheirShapesInOrder) {
  RecordingCanvas branch, daisy, slice;
  S2::DrawBlossomBranch(branch, {0, 0}, 90, 1);
  // One stroke for the branch, then five blossoms of four petals and a centre each, 26 shapes.
  // Blossom k, counted from 0, starts at index 1 + 5k, so the third starts at 11 and the first
  // one's centre is at 5.
  ASSERT_EQ(branch.drawn.size(), 1u + 5 * 5);
  EXPECT_EQ(branch.drawn[0].stroke, S2::SoilColor);
  EXPECT_FALSE(branch.drawn[0].fill);
  // The third blossom is unturned: its petals point up, right, down and left from (46, 14).
  const QRectF up = branch.drawn[1 + 2 * 5].bounds, right = branch.drawn[2 + 2 * 5].bounds;
  // The petals reach 8 units from the blossom's centre: 14 - 8 = 6 at the top, and 46 + 8 = 54 on
  // the right.
  EXPECT_TRUE(Near(up.top(), 6) && Near(up.center().x(), 46));
  EXPECT_TRUE(Near(right.right(), 54) && Near(right.center().y(), 14));
  EXPECT_EQ(branch.drawn[5].fill, S2::BlossomCentreColor) << "each centre over its petals";

  S2::DrawDaisy(daisy, {12, 12}, 24, 1);
  // Twelve petals 30 degrees apart, then the centre last so that it covers their inner ends. The
  // first petal points up and reaches 11.6 units, to 0.4; index 3 is 90 degrees on and ends at 12
  // + 11.6 = 23.6.
  ASSERT_EQ(daisy.drawn.size(), 13u);
  EXPECT_TRUE(Near(daisy.drawn[0].bounds.top(), 0.4) && Near(daisy.drawn[0].bounds.center().x(), 12));
  EXPECT_TRUE(Near(daisy.drawn[3].bounds.right(), 23.6)) << "the fourth petal points right";
  EXPECT_EQ(daisy.drawn[12].fill, S2::DaisyCentreColor);

  S2::DrawSlice(slice, {44, 26}, 88, 1, 0);
  std::vector<uint32_t> fills;
  for (const auto& d : slice.drawn) fills.push_back(*d.fill);
  EXPECT_EQ(fills, (std::vector<uint32_t>{S2::SliceBackColor, S2::SliceMidColor, S2::SliceFrontColor,
                                          S2::SliceSeedColor, S2::SliceSeedColor, S2::SliceSeedColor,
                                          S2::SliceSeedColor, S2::SliceSeedColor}));
  EXPECT_TRUE(Near(slice.drawn[4].bounds.center(), QPointF(44, 30))) << "at scale 1 the box is the canvas";
  RecordingCanvas turned;
  S2::DrawSlice(turned, {100, 100}, 88, 1, 90);
  // The second seed is 4 units below the box's middle (44, 26). A quarter turn clockwise puts it 4
  // to the left of the centre: (100 - 4, 100).
  EXPECT_TRUE(Near(turned.drawn[4].bounds.center(), QPointF(96, 100))) << "turned about the slice's middle";
}

TEST(YearRoundArtFigures, ConeStacksScoopsInTurnOrInTheGivenColour) {
  auto scoops = [](const RecordingCanvas& c) {
    std::vector<uint32_t> out;
    for (const auto& d : Of(c, Kind::Ellipse)) out.push_back(*d.fill);
    return out;
  };
  RecordingCanvas four, plain, tinted, three;
  S2::DrawCone(four, {20, 58}, 40, 4, 1);
  // The scoop colours go by index modulo three, so the fourth scoop starts again with the first
  // colour.
  EXPECT_EQ(scoops(four), (std::vector<uint32_t>{S2::Scoops[0], S2::Scoops[1], S2::Scoops[2], S2::Scoops[0]}));
  EXPECT_EQ(Of(four, Kind::Line).size(), 2u);
  S2::DrawCone(plain, {20, 58}, 40, 0, 1, Pending);
  ASSERT_EQ(plain.drawn.size(), 1u) << "the cone alone, no grid lines";
  EXPECT_EQ(plain.drawn[0].fill, Pending);
  S2::DrawCone(tinted, {20, 58}, 40, 2, 1, Pending);
  EXPECT_EQ(scoops(tinted), (std::vector<uint32_t>{Pending, Pending}));
  S2::DrawCone(three, {20, 58}, 40, 3, 1);
  EXPECT_TRUE(Near(three.Extent().top(), -5)) << "the top scoop rises above the box";
  // The cone is drawn before its scoops, which is why drawn[0] is the cone here. Scoops beyond the
  // box rise above it and do not push the cone down, so the lower end stays on the anchor whatever
  // their number.
  EXPECT_TRUE(Near(three.drawn[0].bounds.bottom(), 58)) << "the point on the anchor";
}

TEST(YearRoundArtFigures, LeafAndAcornTurnAboutTheirCentre) {
  RecordingCanvas leaf, loud, acorn;
  S2::DrawLeaf(leaf, {50, 50}, 24, S2::AutumnPalette[0], 1, 90);
  S2::DrawLeaf(loud, {50, 50}, 24, S2::AutumnPalette[0], 1.4, 0);
  // The leaf is symmetric about x = 12 and reaches from y 1.5 to 22.5: a quarter turn
  // clockwise lays it across, its middle still on (50, 50).
  EXPECT_TRUE(Near(leaf.Extent().center().y(), 50, 1e-6));
  EXPECT_TRUE(Near(leaf.Extent().left(), 50 - 10.5, 1e-6)) << leaf.Extent().left();
  EXPECT_EQ(loud.drawn[0].fill, S2::AutumnPalette[0]);
  S2::DrawAcorn(acorn, {12, 12}, 24, 0);
  EXPECT_EQ(acorn.deepest, 2) << "placement and opacity";
  EXPECT_EQ(acorn.depth, 0);
  // The acorn's opacity is a pushed state and not part of its brushes as in the stamps, yet the
  // recorded colours come out clear: three shapes are drawn and none can be seen.
  EXPECT_TRUE(Visible(acorn).empty());
  EXPECT_EQ(acorn.drawn.size(), 3u);
}

// Compares the generator with a second one on the same seed, moved on by hand. The fixed number of
// draws is what keeps a seeded layout steady: one draw more or less in a piece would change each
// piece after it and whatever the caller takes from the generator next.
TEST(YearRoundArtFigures, ConfettiTakesSixDrawsAPiece) {
  const std::vector<uint32_t> colours = {S2::ConfettiColor, S2::FireColor2, S2::FireColor3};
  for (int n : {0, 1, 22}) {
    SeededRandom g(3), ref(3);
    RecordingCanvas c;
    S2::DrawConfetti(c, g, 800, 260, n, colours, 0.55);
    EXPECT_EQ(c.drawn.size(), size_t(n));
    EXPECT_EQ(c.depth, 0);
    for (int i = 0; i < 6 * n; ++i) ref.NextDouble();
    EXPECT_EQ(g.NextDouble(), ref.NextDouble()) << n;
  }
  // A piece: x, y, width 4..6, tall, angle, colour, in that order.
  SeededRandom g(3), d(3);
  RecordingCanvas one;
  S2::DrawConfetti(one, g, 100, 50, 1, colours, 2);
  // The parts of one declaration are evaluated from left to right, so x takes the first draw and y
  // the second. As arguments of a single call their order would not be fixed.
  const double x = d.NextDouble() * 100, y = d.NextDouble() * 50;
  // The casts cut the fraction off: a draw of 0.5 gives width 4 + int(1.5) = 5, and tall =
  // int(1.0) = 1.
  const int width = 4 + int(d.NextDouble() * 3), tall = int(d.NextDouble() * 2);
  // The angle's draw. It is thrown away here but has to be taken, or the colour below would be
  // read from the fifth draw instead of the sixth.
  d.NextDouble();
  // The index stays inside the list because a draw is below 1: 0.99 × 3 cuts down to 2, the last
  // of the three colours.
  const uint32_t colour = colours[size_t(d.NextDouble() * 3)];
  EXPECT_TRUE(Near(one.drawn[0].bounds.center(), QPointF(x, y), 1e-6));
  EXPECT_EQ(one.drawn[0].fill, colour) << "opacity clamped to 1";
  EXPECT_EQ(one.drawn[0].radius, 1.5);
  // Unturned, the piece is `width` across and 8 or 10 high.
  const QPointF a = one.drawn[0].path.elementAt(0), b = one.drawn[0].path.elementAt(1),
                e = one.drawn[0].path.elementAt(3);
  // The piece has been turned by an angle the test does not work out, so its sides are measured
  // between corners, which a turn leaves unchanged.
  EXPECT_TRUE(Near(std::hypot(b.x() - a.x(), b.y() - a.y()), width));
  EXPECT_TRUE(Near(std::hypot(e.x() - a.x(), e.y() - a.y()), tall ? 10 : 8));

  RecordingCanvas flat;
  SeededRandom h(3);
  S2::DrawConfetti(flat, h, 300, 0, 10, colours, 1);
  for (const auto& p : flat.drawn) EXPECT_TRUE(Near(p.bounds.center().y(), 0)) << "all on the top edge";
  // No colours: nothing drawn and the generator left alone.
  SeededRandom p(3), q(3);
  RecordingCanvas none;
  S2::DrawConfetti(none, p, 300, 100, 10, {}, 1);
  EXPECT_TRUE(none.drawn.empty());
  EXPECT_EQ(p.NextDouble(), q.NextDouble());
}

TEST(YearRoundArtHooks, BackdropsRepeatTheirLayoutAndKeepToTheirArea) {
  struct Case {
    const char* design;
    bool light;
    size_t shapes;
  } cases[] = {{S2::NewYear, true, 22},    {S2::NewYear, false, 26},    {S2::February, false, 20},
               {S2::EarlyMarch, true, 48}, {S2::Spring, false, 16},     {S2::Summer, true, 9 * 13},
               {S2::Summer, false, 44},    {S2::Autumn, false, 18},     {"garland", false, 0}};
  for (const auto& k : cases) {
    RecordingCanvas a, b;
    S2::DrawBackdrop(a, {800, 500}, k.design, k.light);
    // Two separate calls have to match shape for shape. The painter keeps nothing between them, so
    // its layout must come from a seed that is the same on each call.
    S2::DrawBackdrop(b, {800, 500}, k.design, k.light);
    EXPECT_EQ(a.drawn.size(), k.shapes) << k.design << " " << k.light;
    EXPECT_EQ(Shapes(a), Shapes(b)) << k.design;
    EXPECT_EQ(a.depth, 0);
  }
  // The New Year's confetti keeps to the top 260 of a tall area and uses a low one whole.
  RecordingCanvas tall, low;
  S2::DrawBackdrop(tall, {800, 500}, S2::NewYear, true);
  S2::DrawBackdrop(low, {800, 200}, S2::NewYear, true);
  double lowest = 0, lowestLow = 0;
  // Measures the pieces' centres, since these are what the layout places; the edge of a turned
  // piece may reach a few pixels past the limit.
  for (const auto& d : tall.drawn) lowest = std::max(lowest, d.bounds.center().y());
  for (const auto& d : low.drawn) lowestLow = std::max(lowestLow, d.bounds.center().y());
  EXPECT_LE(lowest, 260 + 1e-9);
  // Both areas get the same draws, scaled by the height used: a draw of 0.9 is at 0.9 × 260 = 234
  // in the tall one and at 180 in the low one. Divided by that height the lowest pieces agree.
  EXPECT_NEAR(lowestLow / 200, lowest / 260, 1e-9);
  // Spring's light row: a flower every 28 from x = 14, in turn flower, petal and candy pink.
  RecordingCanvas narrow, row;
  S2::DrawBackdrop(narrow, {14, 300}, S2::Spring, true);
  S2::DrawBackdrop(row, {90, 300}, S2::Spring, true);
  // A flower needs its x to be less than the width, so the first one, at 14, is left out of an
  // area exactly 14 wide. In the row of 90 they stand at 14, 42 and 70, and the next would be at
  // 98.
  EXPECT_TRUE(narrow.drawn.empty());
  std::vector<std::pair<double, uint32_t>> heads;
  for (const auto& d : row.drawn)
    if (d.kind == Kind::Path && Rgb(*d.fill) != Rgb(S2::LeafColor))
      heads.emplace_back(std::round(d.bounds.center().x()), Rgb(*d.fill));
  EXPECT_EQ(heads, (std::vector<std::pair<double, uint32_t>>{
                       {14, Rgb(S2::SpringFlowerColor)}, {42, Rgb(S2::SpringPetalColor)}, {70, Rgb(S2::CandyPalette[0])}}));
  // A small backdrop near the bottom edge of each tile; none for another design.
  for (const char* id : S2::Designs) {
    RecordingCanvas mini;
    S2::DrawMini(mini, {126, 66}, id, false);
    EXPECT_FALSE(mini.drawn.empty()) << id;
    // The tile is 66 high, so nothing may rise into roughly its upper half.
    EXPECT_GT(mini.Extent().top(), 30) << id;
    EXPECT_EQ(mini.depth, 0);
  }
  RecordingCanvas other;
  S2::DrawMini(other, {126, 66}, "snow", false);
  EXPECT_TRUE(other.drawn.empty());
}

TEST(YearRoundArtHooks, ScenesFadeInWhileTheBurstsAndFallingLeavesShowAtOnce) {
  // Shapes that can be seen at t = 0. For the New Year they are one burst, a line and a dot for
  // each of 12 rays; for autumn, seven falling leaves. A colour of 0 means the shapes differ in
  // colour, and then their alpha is checked instead: 255 × 0.9 cut down to 229.
  struct Case {
    const char* design;
    size_t visible;
    uint32_t colour;  // the colour of every visible shape at t = 0
  } cases[] = {{S2::NewYear, 24, S2::FireColor2}, {S2::February, 0, 0},         {S2::EarlyMarch, 0, 0},
               {S2::Summer, 0, 0},                {S2::Autumn, 7, 0},            {"camp", 0, 0}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    S2::DrawConnectScene(c, k.design, 0, 34, 0);
    EXPECT_EQ(c.depth, 0);
    const auto seen = Visible(c);
    EXPECT_EQ(seen.size(), k.visible) << k.design;
    for (const auto& d : seen) {
      if (k.colour) EXPECT_EQ(Rgb(d.fill.value_or(d.stroke.value_or(0))), Rgb(k.colour)) << k.design;
      else EXPECT_EQ(Alpha(*d.fill), uint32_t(255 * 0.9)) << k.design;
    }
    if (std::string(k.design) != "camp") {
      RecordingCanvas later;
      S2::DrawConnectScene(later, k.design, 0, 34, 1);
      // One second in, more than three further shapes have to be visible, so a scene that stayed
      // at its starting opacity would fail.
      EXPECT_GT(Visible(later).size(), k.visible + 3) << k.design << " fades in";
    }
  }
  // Spring's sprout has no fade: its stem, leaves and ground show from the start.
  RecordingCanvas spring;
  S2::DrawConnectScene(spring, S2::Spring, 0, 34, 0);
  const auto sprout = Visible(spring);
  ASSERT_EQ(sprout.size(), 3u);
  EXPECT_EQ(sprout[0].stroke, S2::LeafColor);
  EXPECT_EQ(sprout[1].fill, S2::LeafColor);
  EXPECT_EQ(sprout[2].stroke, S2::SoilColor);

  // Summer's cone takes a scoop more every 0.6 s, up to three.
  struct Scoops {
    double t;
    size_t n;
  } scoops[] = {{0.59, 1}, {0.6, 2}, {1.19, 2}, {1.2, 3}, {9, 3}};
  for (const auto& k : scoops) {
    RecordingCanvas c;
    S2::DrawConnectScene(c, S2::Summer, 0, 34, k.t);
    size_t n = 0;
    // The first three scoops have three different colours, so adding the counts for each colour
    // gives the number of scoops. It matches 1 + int(t / 0.6), held at 3: 1.19 s gives 2 and 1.2 s
    // gives 3.
    for (uint32_t s : S2::Scoops) n += InColour(c, s);
    EXPECT_EQ(n, k.n) << k.t;
  }
  // The bursts take turns: at 1.2 s the first has ended its round and the second is opening.
  RecordingCanvas bursts;
  S2::DrawConnectScene(bursts, S2::NewYear, 16.5, 34, 1.2);
  EXPECT_EQ(InColour(bursts, S2::FireColor), 2u) << "the glasses' drink only";
  // 24 shapes are a line and a dot for each of 12 rays, so the second burst is drawn once and in
  // full number.
  EXPECT_EQ(InColour(bursts, S2::FireColor2), 24u);
}

TEST(YearRoundArtHooks, StepMarkersShowCompletedCurrentAndPendingSteps) {
  // Current step 2: steps 0 and 1 completed, 2 under way, 3 still to come.
  struct Case {
    const char* design;
    int index;
    uint32_t colour;
    size_t count;
  } cases[] = {
      {S2::NewYear, 0, S2::FireColor, 24},         {S2::NewYear, 2, S2::FireColor2, 24},
      {S2::NewYear, 3, Pending, 1},                {S2::February, 1, S2::FebruaryMark, 1},
      {S2::February, 2, S2::FebruaryMark, 1},      {S2::February, 3, Pending, 1},
      {S2::EarlyMarch, 0, S2::CandyPalette[0], 1}, {S2::EarlyMarch, 2, S2::CandyPalette[1], 2},
      {S2::EarlyMarch, 3, Pending, 3},             {S2::Spring, 0, S2::SeedColor, 1},
      {S2::Spring, 1, S2::LeafColor, 2},           {S2::Spring, 2, S2::LeafColor, 2},
      {S2::Spring, 3, Pending, 1},                 {S2::Summer, 0, S2::Scoops[0], 1},
      {S2::Summer, 2, S2::Scoops[1], 1},           {S2::Summer, 3, Pending, 1},
      {S2::Autumn, 0, S2::AutumnDoneColor, 1},     {S2::Autumn, 2, S2::AutumnPalette[0], 1},
      {S2::Autumn, 3, Pending, 1},
  };
  for (const auto& k : cases) {
    RecordingCanvas c;
    S2::DrawStepMark(c, k.design, {40, 17}, k.index, 2, Pending, 0.3, false);
    // Goes by colour without alpha, so a mark may fade or pulse without changing the count.
    EXPECT_EQ(InColour(c, k.colour), k.count) << k.design << " step " << k.index;
    EXPECT_EQ(c.depth, 0);
    if (k.index == 3) {
      // Nothing of a reached step's colours in a pending one.
      for (const auto& d : c.drawn) EXPECT_EQ(Rgb(d.fill.value_or(d.stroke.value_or(0))), Rgb(Pending)) << k.design;
    }
  }
  // A pending February heart is an outline; the current one hops while the others sit still.
  RecordingCanvas pending, now, done;
  S2::DrawStepMark(pending, S2::February, {40, 17}, 3, 2, Pending, 0.3, false);
  S2::DrawStepMark(now, S2::February, {40, 17}, 2, 2, Pending, 0.3, false);
  S2::DrawStepMark(done, S2::February, {40, 17}, 1, 2, Pending, 0.3, false);
  EXPECT_FALSE(pending.drawn[0].fill);
  // The sine of 1.5 is about 0.997, so at 0.3 s the heart is close to the top of its hop, almost
  // 1.6 up. The hop is subtracted below because y grows downwards.
  const double hop = 1.6 * std::abs(std::sin(1.5));
  EXPECT_TRUE(Near(now.Extent().center().y(), done.Extent().center().y() - hop, 0.3)) << now.Extent().center().y();
  // A spring seed for the first step whichever step is under way; sprouts after it.
  RecordingCanvas first;
  S2::DrawStepMark(first, S2::Spring, {40, 17}, 0, 0, Pending, 0.3, false);
  EXPECT_EQ(InColour(first, S2::SeedColor), 1u);
  // The light look's New Year mark, and nothing for another design.
  RecordingCanvas light, other;
  S2::DrawStepMark(light, S2::NewYear, {40, 17}, 0, 2, Pending, 0.3, true);
  EXPECT_EQ(InColour(light, S2::NewYearLightMark), 24u);
  S2::DrawStepMark(other, "garland", {40, 17}, 0, 2, Pending, 0.3, false);
  EXPECT_TRUE(other.drawn.empty());
}

struct YearRoundArtControls : ::testing::Test, Tests::WithKitApp {
  // The look is shared by the whole program, and these tests change it. Setting the default again
  // keeps a later test from starting in a seasonal design.
  ~YearRoundArtControls() override { UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark); }
};

// Passing DrawChildren alone leaves out the widget's window background, so whatever it does not
// paint keeps the fill colour. The pixel counts below depend on that.
QImage Render(QWidget& w, uint32_t background = 0xFF141A26u) {
  QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(background);
  w.render(&img, {}, {}, QWidget::DrawChildren);
  return img;
}

TEST_F(YearRoundArtControls, TitleMarksPerDesign) {
  struct Case {
    const char* design;
    std::vector<QSize> icons;  // in order; an empty size stands for the year's text
  } cases[] = {
      {S2::NewYear, {{16, 16}, {}, {60, 38}}}, {S2::February, {{18, 18}, {46, 40}}},
      {S2::EarlyMarch, {{26, 18}, {46, 40}}}, {S2::Spring, {{22, 22}, {86, 36}}},
      {S2::Summer, {{22, 22}, {56, 38}}},      {S2::Autumn, {{20, 20}, {56, 38}}},
      {"garland", {}},                         {"", {}},
  };
  for (const auto& k : cases) {
    auto marks = S2::TitleMarks(k.design, false, 2027);
    ASSERT_EQ(marks.size(), k.icons.size()) << k.design;
    for (size_t i = 0; i < marks.size(); ++i) {
      // Drawn here is the widget class that shows a picture; the recorded shape Tests::Drawn goes
      // by the name Shape in these tests.
      auto* icon = marks[i]->findChild<Drawn*>();
      // A default QSize is -1 by -1 and counts as empty, which marks the place of the year's label
      // in the table.
      if (k.icons[i].isEmpty()) {
        auto* year = marks[i]->findChild<QLabel*>();
        ASSERT_NE(year, nullptr);
        EXPECT_EQ(year->text(), "2027");
        continue;
      }
      ASSERT_NE(icon, nullptr) << k.design << " " << i;
      EXPECT_EQ(icon->sizeHint(), k.icons[i]) << k.design << " " << i;
      // The picture shows: not blank.
      icon->resize(icon->sizeHint());
      // Rendered over a fully clear background, so a pixel's alpha comes from the picture alone
      // and can be used to count what was painted.
      QImage img = Render(*icon, 0);
      int painted = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) painted += qAlpha(img.pixel(x, y)) > 100;
      EXPECT_GT(painted, 15) << k.design << " " << i;
    }
    // The marks come back as new widgets that were not put into a parent here, so the test deletes
    // them itself.
    qDeleteAll(marks);
  }
  // The look in force and the year of the clock: the New Year's marks in December show the
  // coming year, in the light look's colour.
  Tests::ScopedFakeClock december(1'000'000, 1'797'336'000'000);
  // Set before TitleMarks is called: the short form takes the look and the year at the moment it
  // builds the controls, and the label's text is fixed from then on.
  UI::Look::Set(S2::NewYear, UI::Look::Light);
  auto marks = S2::TitleMarks(S2::NewYear);
  ASSERT_EQ(marks.size(), 3u);
  auto* year = marks[1]->findChild<QLabel*>();
  EXPECT_EQ(year->text(), "2027");
  // The label was never shown or laid out, so it gets its size by hand before it is rendered.
  year->resize(year->sizeHint());
  QImage text = Render(*year, 0xFFFFFFFFu);
  bool gold = false;
  for (int y = 0; y < text.height() && !gold; ++y)
    for (int x = 0; x < text.width() && !gold; ++x) gold = text.pixel(x, y) == S2::NewYearLightMark;
  EXPECT_TRUE(gold);
  qDeleteAll(marks);
  EXPECT_TRUE(S2::TitleMarks("snow").empty());
}

struct YearRoundArtCard : YearRoundArtControls {
  // Puts the design art in place and registers the hooks of the six designs, keeping what Register
  // returns for each so that it can be restored.
  YearRoundArtCard() {
    UI::ConnectArt::Install(std::make_shared<DesignConnectArt>());
    for (const char* id : S2::Designs) saved[id] = StyleArt::Register(id, StyleArt::Route::Direct, S2::HooksFor(id));
  }
  // The body runs while `saved` and the clock still exist, and before the base fixture resets the
  // look.
  ~YearRoundArtCard() override {
    for (auto& [id, hooks] : saved) StyleArt::Restore(id, hooks);
    UI::ConnectArt::Install(nullptr);
  }
  std::map<std::string, DesignHooks> saved;
  // As a member it is in place before the constructor's body runs and lasts for the whole test, so
  // time moves just when a test calls Advance.
  Tests::ScopedFakeClock clock;
};

TEST_F(YearRoundArtCard, TheConnectingCardShowsTheSceneAndMarkersOfEachDesign) {
  struct Case {
    const char* design;
    QPointF at;  // a point of the scene (220 across) inside a motif
    uint32_t colour;
  } cases[] = {{S2::Summer, {24, 173}, S2::SliceFrontColor},
               {S2::NewYear, {186, 161}, S2::FireColor},
               {S2::Autumn, {204, 173}, S2::AutumnPalette[0]}};
  for (const auto& k : cases) {
    auto card = std::make_unique<UI::ConnectCard>("office-pc", QString("10.0.0.5"), "RDP", QString(QChar(0x25A3)),
                                                  std::nullopt, nullptr, k.design);
    card->resize(card->sizeHint());
    card->show();
    card->SetStep(1);
    // Moves the clock on by two seconds after the card is shown. The scenes fade in, so at the
    // first moment the sampled motifs could still be clear.
    clock->Advance(2000);
    QImage shot = Render(*card);
    std::filesystem::create_directories("shots");
    shot.save(QString("shots/connecting_card_%1.png").arg(k.design));
    ASSERT_NE(card->Animals(), nullptr) << k.design;
    ASSERT_NE(card->StepsLook(), nullptr) << k.design;
    QImage scene = Render(*card->Animals());
    // Turns scene units into pixels. On an image 330 wide s is 1.5, and the point (24, 173) is
    // read at pixel (36, 259).
    const double s = scene.width() / 220.0;
    const QColor seen = scene.pixelColor(int(k.at.x() * s), int(k.at.y() * s));
    const QColor want = QColor::fromRgba(k.colour);
    // Adds up the differences of the three channels and leaves room for a motif that is not fully
    // opaque. The fire colour at opacity 0.9 over the dark background would be off by about 23 +
    // 17 + 2, which still passes.
    EXPECT_LT(std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green()) +
                  std::abs(seen.blue() - want.blue()),
              60)
        << k.design << ": " << seen.name().toStdString();
    QImage steps = Render(*card->StepsLook());
    int painted = 0;
    for (int y = 0; y < steps.height(); ++y)
      for (int x = 0; x < steps.width(); ++x) painted += steps.pixelColor(x, y).saturation() > 100;
    EXPECT_GT(painted, 60) << k.design << ": the markers in the design's colours";
  }
}

TEST_F(YearRoundArtCard, TheHomeBandAndThePreviewTileShowTheBackdrop) {
  for (const char* design : {S2::Autumn, S2::EarlyMarch, S2::NewYear}) {
    // DesignBackdrop is given no design, so the look has to be set before it is made. DesignMini
    // below gets its design and its light flag as arguments.
    UI::Look::Set(design, UI::Look::Dark);
    DesignBackdrop band;
    band.resize(600, DesignBackdrop::Height);
    QImage img = Render(band);
    img.save(QString("shots/home_band_%1.png").arg(design));
    int painted = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) painted += img.pixel(x, y) != 0xFF141A26u;
    EXPECT_GT(painted, 300) << design;
    DesignMini mini(design, false);
    mini.resize(126, 66);
    QImage tile = Render(mini);
    tile.save(QString("shots/mini_%1.png").arg(design));
    int lower = 0, upper = 0;
    // The conditional picks which of the two counters the pixel is added to, splitting the
    // 66-pixel tile in the middle at 33.
    for (int y = 0; y < tile.height(); ++y)
      for (int x = 0; x < tile.width(); ++x) (y < 33 ? upper : lower) += tile.pixel(x, y) != 0xFF141A26u;
    EXPECT_GT(lower, 40) << design;
    EXPECT_EQ(upper, 0) << design << ": near the bottom edge";
  }
}

}  // namespace
}  // namespace Pylonar::Designs
