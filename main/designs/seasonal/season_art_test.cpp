/*
 * Checks the seasonal painter by recording the shapes it draws and, where a widget or a finished
 * look matters, by reading rendered pixels. The tests climb from the placement and glow helpers
 * through single figures to backdrops, scenes, step markers and at last the real controls and the
 * connecting card. Shapes are told apart by fill colour, gradient kind and outline, so many counts
 * rest on a colour belonging to one part of a figure. The control tests change the look in force
 * and the installed art, which their fixtures put back afterwards.
 */
#include "main/designs/seasonal/season_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <QImage>
#include <QPainter>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/design_connect_art.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/seeded_random.h"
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

constexpr uint32_t Pending = 0x55FFFFFFu;

// The default tolerance absorbs rounding in transforms; curve bounds are compared with a wider
// 1e-3.
bool Near(double a, double b, double eps = 1e-6) { return std::abs(a - b) <= eps; }

// The bulbs of a recording: their caps, the one rectangle a bulb draws in its cap colour.
std::vector<Shape> Caps(const RecordingCanvas& c) { return c.FilledWith(SeasonArt::BulbCapColor); }
// The glows: radial fills without a pen.
std::vector<Shape> Glows(const RecordingCanvas& c) {
  // Snow balls have radial fills too, but they are outlined, so asking for no stroke keeps them
  // out.
  std::vector<Shape> out;
  for (const auto& d : c.drawn)
    if (d.fill && d.fillKind == Brush::Kind::Radial && !d.stroke && d.kind == Kind::Ellipse) out.push_back(d);
  return out;
}
// Keeps the drawing order, which lets tests tell parts apart by index, such as the left arm before
// the right.
std::vector<Shape> Of(const RecordingCanvas& c, Kind kind) {
  std::vector<Shape> out;
  for (const auto& d : c.drawn)
    if (d.kind == kind) out.push_back(d);
  return out;
}

TEST(SeasonArtHelpers, PlacementTurnsScalesAndMovesABoxPoint) {
  struct Case {
    double x, y, s, angle, px, py;
    QPointF in, out;
  } cases[] = {
      {5, 7, 1, 0, 0, 0, {3, 4}, {8, 11}},          // a plain move
      {0, 0, 1, 90, 12, 12, {12, 2}, {22, 12}},     // a quarter turn clockwise about the pivot
      {10, 20, 2, 90, 12, 12, {12, 2}, {54, 44}},   // turned, then scaled, then moved
      {0, 0, 0.5, 0, 12, 2.6, {12, 2.6}, {6, 1.3}},  // the pivot only scales
  };
  for (const auto& k : cases) {
    // The third case in steps: (12, 2) lies 10 above the pivot, a quarter turn takes it to (22,
    // 12), doubling to (44, 24) and the move to (54, 44).
    QPointF got = SeasonArt::Placement(k.x, k.y, k.s, k.angle, k.px, k.py).map(k.in);
    EXPECT_TRUE(Near(got.x(), k.out.x()) && Near(got.y(), k.out.y()))
        << k.angle << ": " << got.x() << "," << got.y();
  }
}

TEST(SeasonArtHelpers, GlowFadesFromTheOpacityToClearAndIgnoresTheColoursAlpha) {
  struct Case {
    double radius, opacity;
    int drawn;
    // Opacity 0.5 gives 127.5, cut to 0x7F, and 1.5 is held at 0xFF. The last two cases sit
    // exactly on the limits at which nothing is drawn.
    uint32_t inner;
  } cases[] = {{10, 0.5, 1, 0x7F3366CCu}, {10, 1.5, 1, 0xFF3366CCu}, {10, 0.01, 0, 0}, {0.5, 1, 0, 0}};
  // The two colours differ only in alpha, so the same expected stops prove that this alpha is
  // dropped.
  for (uint32_t colour : {0xFF3366CCu, 0x803366CCu})
    for (const auto& k : cases) {
      RecordingCanvas c;
      SeasonArt::DrawGlow(c, {20, 30}, k.radius, colour, k.opacity);
      ASSERT_EQ(int(c.drawn.size()), k.drawn) << k.radius << " " << k.opacity;
      if (!k.drawn) continue;
      const Shape& g = c.drawn[0];
      EXPECT_EQ(g.bounds, QRectF(10, 20, 20, 20));
      ASSERT_EQ(g.stops.size(), 2u);
      EXPECT_EQ(g.stops[0].second, k.inner);
      EXPECT_EQ(g.stops[1].second, 0x003366CCu);
    }
}

TEST(SeasonArtHelpers, PickOneTakesExactlyOneDraw) {
  SeededRandom a(4), b(4);
  EXPECT_EQ(SeasonArt::PickOne(a, {7}), 7);
  // Moves the twin generator by one draw. Had the pick taken none or two, the next numbers would
  // differ.
  b.NextDouble();
  EXPECT_EQ(a.NextDouble(), b.NextDouble());
  SeededRandom c(4), d(4);
  const double picked = SeasonArt::PickOne(c, {1, 2, 3, 4, 5});
  // The list holds 1 to 5, so the value is one more than the index floor(draw × 5).
  EXPECT_EQ(picked, 1 + std::floor(d.NextDouble() * 5));
}

TEST(ChristmasFigures, GarlandHangsItsBulbsAlongTheWireAndLightsTheFirstOnes) {
  RecordingCanvas c;
  // Bulb size 24 equals the bulb's own box, so box units and canvas units agree here.
  SeasonArt::DrawGarland(c, {0, 10}, 120, 6, 5, SeasonArt::WireColor, 24, 2, 1);
  EXPECT_EQ(c.depth, 0);
  auto wire = Of(c, Kind::Path).front();
  ASSERT_TRUE(wire.stroke);
  EXPECT_EQ(*wire.stroke, SeasonArt::WireColor);
  EXPECT_EQ(wire.penWidth, 2);
  auto caps = Caps(c);
  ASSERT_EQ(caps.size(), 5u);
  // Lit bulbs glow in their palette colour; the fifth takes the first colour again.
  auto glows = Glows(c);
  ASSERT_EQ(glows.size(), 2u);
  EXPECT_EQ(glows[0].stops[0].second & 0xFFFFFFu, SeasonArt::BulbPalette[0] & 0xFFFFFFu);
  EXPECT_EQ(glows[1].stops[0].second & 0xFFFFFFu, SeasonArt::BulbPalette[1] & 0xFFFFFFu);
  EXPECT_EQ(c.FilledWith(SeasonArt::BulbUnlitColor).size(), 3u);
  // The highlight is white at alpha 0x8C, which keeps it apart from fully opaque white.
  EXPECT_EQ(c.FilledWith(SeasonArt::White & 0x8CFFFFFFu).size(), 2u) << "a highlight on each lit bulb only";

  // Three bulbs sit at 1/6, 1/2 and 5/6 of the way, 0.4 of a bulb below the curve; the middle
  // one hangs upright and the outer ones lean outwards.
  RecordingCanvas three;
  SeasonArt::DrawGarland(three, {0, 10}, 120, 6, 3, SeasonArt::WireColor, 24, 99, 1);
  caps = Caps(three);
  ASSERT_EQ(caps.size(), 3u);
  const double s = 1;
  for (int i = 0; i < 3; ++i) {
    // A quadratic curve whose control point hangs 12 below the ends dips 6 in the middle. For the
    // middle bulb y is 16, and its cap starts at 16 + 9.6 − 12 + 2.6 = 16.2.
    const double t = (i + 0.5) / 3, y = 10 + 2 * (1 - t) * t * 12;
    if (i == 1) {
      EXPECT_TRUE(Near(caps[1].bounds.center().x(), 60)) << caps[1].bounds.center().x();
      EXPECT_TRUE(Near(caps[1].bounds.top(), y + 0.4 * 24 - 12 + 2.6 * s));
      EXPECT_TRUE(Near(caps[1].bounds.width(), 5.2));
    } else {
      // An upright cap is 5.2 wide; the bounding box of a tilted one is wider, which shows the
      // lean without measuring the angle.
      EXPECT_GT(caps[size_t(i)].bounds.width(), 5.3) << "a turned cap";
    }
  }
  // The cap top stays fixed when the bulb turns: the outer caps' tops lie on their pivots.
  EXPECT_EQ(Glows(three).size(), 3u);

  RecordingCanvas none;
  SeasonArt::DrawGarland(none, {0, 0}, 100, 4, 0, SeasonArt::WireColor, 9, 99, 1);
  ASSERT_EQ(none.drawn.size(), 1u) << "the wire only";
  EXPECT_EQ(none.drawn[0].penWidth, 1) << "never thinner than a pixel";
}

TEST(ChristmasFigures, UnlitBulbsTakeTheOverrideGlassAndTurnAboutTheirCapTop) {
  RecordingCanvas c;
  SeasonArt::DrawBulb(c, {50, 50}, 24, SeasonArt::BulbPalette[2], false, 0, 1, 0.55, Pending);
  // A glow of 0.55 is passed in, yet an unlit bulb must not use it.
  EXPECT_TRUE(Glows(c).empty());
  EXPECT_EQ(c.FilledWith(Pending).size(), 1u);
  EXPECT_TRUE(c.FilledWith(SeasonArt::BulbPalette[2]).empty());

  RecordingCanvas straight, turned;
  SeasonArt::DrawBulb(straight, {50, 50}, 24, SeasonArt::BulbPalette[0], true, 0, 1, 0.55);
  SeasonArt::DrawBulb(turned, {50, 50}, 24, SeasonArt::BulbPalette[0], true, 20, 1, 0.55);
  // The glow stays 3 units below the unturned centre; the cap's top middle does not move.
  EXPECT_EQ(Glows(turned)[0].bounds, QRectF(50 - 11, 53 - 11, 22, 22));
  // The first two path points are the ends of the cap's top edge. Their midpoint can be followed
  // through a turn, which the bounding box could not show.
  auto top = [](const Shape& cap) { return (QPointF(cap.path.elementAt(0)) + QPointF(cap.path.elementAt(1))) / 2; };
  QPointF a = top(Caps(straight)[0]), b = top(Caps(turned)[0]);
  EXPECT_TRUE(Near(a.x(), b.x()) && Near(a.y(), b.y())) << b.x() << "," << b.y();
}

TEST(ChristmasFigures, TreeAndGiftDrawTheirPartsInOrderInTheirBoxes) {
  RecordingCanvas plain, full;
  // Asks for a star glow but no star: still three shapes, so the glow is drawn only along with the
  // star.
  SeasonArt::DrawTree(plain, {100, 200}, 52, false, false, 1, 0.6);
  SeasonArt::DrawTree(full, {100, 200}, 52, true, true, 1, 0);
  EXPECT_EQ(plain.drawn.size(), 3u) << "trunk, body and tinsel";
  const Shape trunk = plain.drawn[0];
  EXPECT_TRUE(Near(trunk.bounds.bottom(), 200));
  EXPECT_TRUE(Near(trunk.bounds.center().x(), 100));
  EXPECT_EQ(plain.drawn[1].fillKind, Brush::Kind::Linear);
  // The tree's box is 116 units high, so at scale 0.52 nothing of the body may rise above 139.68.
  EXPECT_GE(plain.drawn[1].bounds.top(), 200 - 116 * 0.52);
  // Eight ornaments with their glows; glow strength 0 leaves the star without one.
  EXPECT_EQ(full.drawn.size(), 3u + 16u + 1u);
  EXPECT_EQ(Glows(full).size(), 8u);
  EXPECT_EQ(full.FilledWith(SeasonArt::TreeStarColor).size(), 1u);
  EXPECT_EQ(full.depth, 0);

  RecordingCanvas gift, nothing;
  SeasonArt::DrawGift(gift, {50, 100}, 40, SeasonArt::ScarfColor, SeasonArt::TreeStarColor, 1);
  ASSERT_EQ(gift.drawn.size(), 4u);
  // Size 40 is the gift's box at scale 1: the body is 30 by 22, centred on x 50 with its bottom at
  // y 100.
  EXPECT_EQ(gift.drawn[0].bounds, QRectF(35, 78, 30, 22)) << "the box on the base point";
  EXPECT_EQ(gift.FilledWith(SeasonArt::TreeStarColor).size(), 2u) << "ribbon and bow";
  SeasonArt::DrawGift(nothing, {50, 100}, 0, SeasonArt::ScarfColor, SeasonArt::TreeStarColor, 1);
  EXPECT_TRUE(nothing.Extent().isEmpty()) << "a gift of size 0 covers nothing";
}

TEST(SnowFigures, SnowflakeHasSixArmsOfFiveLinesScaledToItsSize) {
  RecordingCanvas c;
  SeasonArt::DrawSnowflake(c, {40, 40}, 10, SeasonArt::FlakeColor, 0.95, 1.8, 30);
  auto lines = Of(c, Kind::Line);
  // Each of the six arms is a stem and four side strokes or their like, five lines in all, so a
  // whole flake is always 30 lines.
  ASSERT_EQ(lines.size(), 30u);
  // Opacity replaces the colour's alpha: 255 × 0.95 is 242.25, cut to 242.
  EXPECT_EQ(*lines[0].stroke, (SeasonArt::FlakeColor & 0xFFFFFFu) | (uint32_t(255 * 0.95) << 24));
  EXPECT_EQ(lines[0].cap, Pen::Cap::Round);
  QPointF a = lines[0].path.elementAt(0), b = lines[0].path.elementAt(1);
  // The first line is a stem from the centre, 9.4 units long in a box of 24, so about 3.92 at size
  // 10.
  EXPECT_TRUE(Near(std::hypot(b.x() - a.x(), b.y() - a.y()), 9.4 * 10 / 24));
  EXPECT_TRUE(Near(a.x(), 40) && Near(a.y(), 40));
  // Six-fold: turned by 30 and by 90 degrees it covers the same place.
  RecordingCanvas other;
  SeasonArt::DrawSnowflake(other, {40, 40}, 10, SeasonArt::FlakeColor, 0.95, 1.8, 90);
  QRectF e1 = c.Extent(), e2 = other.Extent();
  EXPECT_TRUE(Near(e1.left(), e2.left()) && Near(e1.top(), e2.top()) && Near(e1.width(), e2.width()));
  EXPECT_EQ(c.depth, 0);
}

TEST(SnowFigures, SnowmanGrowsBallByBallAndItsSilhouetteIsPlainBalls) {
  struct Case {
    int stage;
    size_t snowBalls, buttons, woodLines, faces;
  } cases[] = {{0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {2, 2, 2, 2, 0}, {3, 2, 2, 2, 1}, {7, 2, 2, 2, 1}};
  // Stage 0 draws nothing that is counted, and a stage beyond 3 looks like 3.
  for (const auto& k : cases) {
    RecordingCanvas c;
    SeasonArt::DrawSnowman(c, {100, 300}, 100, k.stage, 0, 1);
    size_t snow = 0, wood = 0;
    for (const auto& d : c.drawn) {
      // Counts outlined balls with a radial fill; at stage 3 that gives three, one of them the
      // face, which is subtracted below.
      snow += d.fillKind == Brush::Kind::Radial && d.stroke.has_value();
      wood += d.kind == Kind::Line && d.stroke == SeasonArt::WoodColor;
    }
    // The face is a shaded ball too; the nose tells it apart.
    const size_t faces = c.FilledWith(SeasonArt::NoseColor).size();
    EXPECT_EQ(snow - faces, k.snowBalls) << k.stage;
    EXPECT_EQ(faces, k.faces) << k.stage;
    EXPECT_EQ(wood, k.woodLines) << k.stage;
    EXPECT_EQ(c.depth, 0);
  }
  RecordingCanvas bottom;
  SeasonArt::DrawSnowman(bottom, {100, 300}, 46, 1, 0, 1);
  // At size 46 a box unit is 0.46, so the ball ends at 299.08.
  EXPECT_TRUE(Near(bottom.drawn[0].bounds.bottom(), 300 - 2 * 0.46)) << "the bottom ball 2 units above the base";

  RecordingCanvas shadow;
  SeasonArt::DrawSnowman(shadow, {100, 300}, 100, 3, 0, 1, Pending);
  // A silhouette leaves out arms, buttons, nose and scarf even at the full stage.
  ASSERT_EQ(shadow.drawn.size(), 3u);
  for (const auto& d : shadow.drawn) {
    EXPECT_EQ(d.fill, Pending);
    EXPECT_FALSE(d.stroke);
  }

  // Only the right arm swings, about its shoulder (78, 92).
  RecordingCanvas still, waving;
  // Base (50, 190) at size 100 lays the 100 by 190 box on the canvas origin at scale 1, so the
  // shoulder's box coordinates can be read straight from the drawing.
  SeasonArt::DrawSnowman(still, {50, 190}, 100, 2, 0, 1);
  SeasonArt::DrawSnowman(waving, {50, 190}, 100, 2, 22, 1);
  auto arms = [](const RecordingCanvas& c) { return Of(c, Kind::Line); };
  auto a = arms(still), b = arms(waving);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].bounds, b[0].bounds) << "the left arm";
  EXPECT_NE(a[1].bounds, b[1].bounds);
  // The arm's line starts at its shoulder, and that point must stay put even when the arm is
  // turned by 22 degrees.
  QPointF shoulder = b[1].path.elementAt(0);
  EXPECT_TRUE(Near(shoulder.x(), 78) && Near(shoulder.y(), 92));
}

TEST(SnowFigures, BustWearsItsScarfAndMittensAndItsHatRisesAboveTheBox) {
  RecordingCanvas c;
  SeasonArt::DrawSnowmanBust(c, {17, 34}, 34, 1);
  EXPECT_EQ(c.FilledWith(SeasonArt::ScarfColor2).size(), 1u);
  EXPECT_EQ(c.FilledWith(SeasonArt::ScarfColor).size(), 4u) << "hat band, scarf and two mittens";
  // The box is 98 units high and the hat stands 14 above it: 34 − 33.32 − 4.76 = −4.08, above the
  // canvas edge. Whoever places the bust must leave that room.
  EXPECT_TRUE(Near(c.Extent().top(), 34 - 98 * 0.34 - 14 * 0.34, 1e-3)) << c.Extent().top();
  EXPECT_EQ(c.depth, 0);
}

TEST(SeasonBackdrops, ChristmasSparklesFillTheDarkAndTheTopOfTheLight) {
  RecordingCanvas dark, light, again, wide, small;
  SeasonArt::DrawBackdrop(dark, {300, 400}, SeasonArt::Christmas, false);
  SeasonArt::DrawBackdrop(light, {300, 400}, SeasonArt::Christmas, true);
  SeasonArt::DrawBackdrop(again, {300, 400}, SeasonArt::Christmas, false);
  SeasonArt::DrawBackdrop(wide, {600, 400}, SeasonArt::Christmas, false);
  SeasonArt::DrawBackdrop(small, {300, 200}, SeasonArt::Christmas, true);
  ASSERT_EQ(dark.drawn.size(), 60u);
  ASSERT_EQ(light.drawn.size(), 30u);
  EXPECT_EQ(Shapes(dark), Shapes(again)) << "the same layout on every paint";
  double lowest = 0;
  for (size_t i = 0; i < dark.drawn.size(); ++i) {
    // Both canvases use the same draws, so dots pair up by index: doubling the width doubles x but
    // leaves the dot's size alone.
    const QRectF d = dark.drawn[i].bounds, w = wide.drawn[i].bounds;
    EXPECT_EQ(*dark.drawn[i].fill & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_TRUE(Near(w.center().x(), 2 * d.center().x()) && Near(w.width(), d.width())) << i;
    lowest = std::max(lowest, d.center().y());
  }
  EXPECT_GT(lowest, 230) << "the dark look uses the whole height";
  double lowestLight = 0, lowestSmall = 0;
  for (const auto& d : light.drawn) {
    EXPECT_EQ(*d.fill & 0xFFFFFFu, SeasonArt::SparkleLightColor & 0xFFFFFFu);
    EXPECT_LE(d.bounds.center().y(), 230);
    lowestLight = std::max(lowestLight, d.bounds.center().y());
  }
  for (const auto& d : small.drawn) lowestSmall = std::max(lowestSmall, d.bounds.center().y());
  // Equal draws put the deepest dot at the same fraction of its band, 200 here and 230 on the tall
  // canvas. The small allowance covers rounding.
  EXPECT_GT(lowestSmall / 200, lowestLight / 230 - 1e-9) << "a low canvas keeps its whole height";

  RecordingCanvas other, mini;
  SeasonArt::DrawBackdrop(other, {300, 400}, "camp", false);
  SeasonArt::DrawMini(mini, {100, 60}, "Garland", false);
  EXPECT_TRUE(other.drawn.empty());
  EXPECT_TRUE(mini.drawn.empty()) << "identifiers compare exactly";
}

TEST(SeasonBackdrops, WinterSnowsDotsThenFlakesAndItsMiniShowsASnowman) {
  RecordingCanvas dark, light;
  SeasonArt::DrawBackdrop(dark, {400, 600}, SeasonArt::Winter, false);
  SeasonArt::DrawBackdrop(light, {400, 600}, SeasonArt::Winter, true);
  EXPECT_EQ(Of(dark, Kind::Ellipse).size(), 120u);
  // Each of the ten flakes contributes 30 lines, so the line count checks the number of flakes.
  EXPECT_EQ(Of(dark, Kind::Line).size(), 10u * 30u);
  EXPECT_EQ(Of(light, Kind::Ellipse).size(), 40u);
  EXPECT_EQ(Of(light, Kind::Line).size(), 8u * 30u);
  double lowestFlake = 0;
  for (const auto& d : Of(light, Kind::Line)) {
    EXPECT_EQ(*d.stroke & 0xFFFFFFu, SeasonArt::FlakeLightColor & 0xFFFFFFu);
    lowestFlake = std::max(lowestFlake, d.bounds.bottom());
  }
  for (const auto& d : Of(light, Kind::Ellipse)) EXPECT_LE(d.bounds.center().y(), 260);
  EXPECT_GT(lowestFlake, 260) << "snowflakes use the whole height";

  RecordingCanvas mini, garland;
  SeasonArt::DrawMini(mini, {100, 60}, SeasonArt::Winter, true);
  SeasonArt::DrawMini(garland, {100, 60}, SeasonArt::Christmas, true);
  // Opacity 0.7 gives 178.5, cut to 0xB2. Four such dots surround the snowman.
  EXPECT_EQ(mini.FilledWith((SeasonArt::MiniSnowLightColor & 0xFFFFFFu) | 0xB2000000u).size(), 4u);
  // The nose is drawn only with the head, so finding one proves the last stage.
  EXPECT_EQ(mini.FilledWith(SeasonArt::NoseColor).size(), 1u) << "a whole snowman";
  EXPECT_EQ(Caps(garland).size(), 3u);
  // The wire is the garland's first shape, with the bulbs drawn over it.
  EXPECT_EQ(*garland.drawn[0].stroke, SeasonArt::WireLightColor);
}

// The Christmas scene drawn at twice its size.
QImage ChristmasAt(double t) {
  // The time in hundredths goes into the picture's name, so 2.75 s becomes 275 and the moments do
  // not share a name.
  return Tests::RenderScene([t](Canvas& c) { SeasonArt::DrawConnectScene(c, SeasonArt::Christmas, 0, 34, t); },
                            0xFF101828u, "christmas_scene_" + std::to_string(int(t * 100)));
}

TEST(SeasonScenes, ChristmasLightsBulbsOneByOneThenGrowsTreeAndGifts) {
  struct Case {
    double t;
    size_t lit, gifts;
    bool tree;
  } cases[] = {{0, 0, 0, false}, {0.25, 1, 0, true}, {0.8, 3, 2, true}, {2.5, 7, 2, true}, {2.75, 0, 2, true}};
  // The lit count is floor(4t) modulo 11. At 2.5 s it is 10, more than the seven bulbs, so all are
  // lit; at 2.75 s it is 11, which wraps to 0 and starts the round again.
  for (const auto& k : cases) {
    RecordingCanvas c;
    SeasonArt::DrawConnectScene(c, SeasonArt::Christmas, 0, 34, k.t);
    EXPECT_EQ(c.depth, 0);
    EXPECT_EQ(Caps(c).size(), 7u) << k.t;
    size_t lit = 0;
    // Ornaments and the star glow too, so bulbs are picked by width: 22 box units at size 15 make
    // 13.75.
    for (const auto& g : Glows(c)) lit += std::abs(g.bounds.width() - 22 * 15 / 24.0) < 1e-6;
    EXPECT_EQ(lit, k.lit) << k.t;
    // The colour fills two shapes of a single gift, its box and lid, so 2 here means one gift; the
    // other gift has other colours.
    EXPECT_EQ(c.FilledWith(SeasonArt::GiftColor2).size(), k.gifts) << k.t;
    EXPECT_EQ(!c.FilledWith(SeasonArt::WoodColor).empty(), k.tree) << k.t;
  }
  // At full size the gifts stand on the ground line, 26 and 22 wide.
  RecordingCanvas full;
  // The lift moves the garland but not the ground, so the gifts still end at 34 + 151 = 185.
  SeasonArt::DrawConnectScene(full, SeasonArt::Christmas, 16.5, 34, 0.8);
  auto boxes = full.FilledWith(SeasonArt::GiftColor2);
  EXPECT_TRUE(Near(boxes[0].bounds.bottom(), 185)) << boxes[0].bounds.bottom();
  // The body takes 30 of the gift's 40 units, so a gift of size 22 has a body 16.5 wide.
  EXPECT_TRUE(Near(boxes[0].bounds.width(), 30 * 22 / 40.0));

  // In pixels: the first bulb's glow shows a quarter second in and is gone again at 2.75 s.
  const QPoint glow(int(2 * (10 + 200 / 14.0)), int(2 * (34 - 2 + 2 * (13.0 / 14) * (1 / 14.0) * 10 + 6 + 4.5)));
  // The point lies on the first of seven bulbs, 1/14 along the wire, and doubles to pixel (48,
  // 87). That bulb is red, so the red channel shows whether it is lit.
  auto red = [&](const QImage& img) { return QColor(img.pixel(glow)).red(); };
  const int dark = red(ChristmasAt(0)), lit = red(ChristmasAt(0.25)), out = red(ChristmasAt(2.75));
  EXPECT_GT(lit, dark + 60);
  EXPECT_LT(std::abs(out - dark), 8);
}

TEST(SeasonScenes, WinterBuildsTheSnowmanAndCapsTheLine) {
  struct Case {
    double t;
    size_t balls;
    bool cap, face;
  } cases[] = {{0, 1, false, false}, {0.35, 2, true, false}, {0.7, 2, true, true}, {3, 2, true, true}};
  // The times sit on the switches themselves: 0.35 s already has the second ball and 0.7 s the
  // head. At 0 s the cap has no height and is left out.
  for (const auto& k : cases) {
    RecordingCanvas c;
    SeasonArt::DrawConnectScene(c, SeasonArt::Winter, 0, 34, k.t);
    EXPECT_EQ(c.depth, 0);
    size_t balls = 0;
    for (const auto& d : c.drawn) balls += d.fillKind == Brush::Kind::Radial && d.stroke.has_value();
    const bool face = !c.FilledWith(SeasonArt::NoseColor).empty();
    EXPECT_EQ(balls - face, k.balls) << k.t;
    EXPECT_EQ(face, k.face) << k.t;
    // The cap is white at opacity 0.95, alpha 0xF2, which separates it from the falling dots at
    // 0.75, alpha 0xBF.
    EXPECT_EQ(!c.FilledWith(0xF2FFFFFFu).empty(), k.cap) << k.t;
    // 14 flakes and dots: four snowflakes of 30 lines and ten dots.
    EXPECT_EQ(c.FilledWith(0xBFFFFFFFu).size(), 10u) << k.t;
  }
  RecordingCanvas c;
  // At 1.6 s the cap has just reached its full height.
  SeasonArt::DrawConnectScene(c, SeasonArt::Winter, 16.5, 34, 1.6);
  const QRectF cap = c.FilledWith(0xF2FFFFFFu)[0].bounds;
  // Eight humps of 25.5 from x 8 end at 212, and the lifted line lies at 34 + 16.5.
  EXPECT_TRUE(Near(cap.left(), 8) && Near(cap.right(), 212) && Near(cap.bottom(), 50.5));
  EXPECT_TRUE(Near(cap.top(), 50.5 - 6.2, 1e-3)) << "the tallest hump";
}

TEST(SeasonSteps, WireSagsBetweenMarkersAndRunsPastTheEnds) {
  RecordingCanvas one, two;
  SeasonArt::DrawStepWire(one, {{50, 17}}, SeasonArt::WireColor);
  EXPECT_TRUE(one.drawn.empty());
  SeasonArt::DrawStepWire(two, {{50, 17}, {150, 17}}, SeasonArt::WireColor);
  ASSERT_EQ(two.drawn.size(), 1u);
  const Shape& wire = two.drawn[0];
  EXPECT_FALSE(wire.fill);
  EXPECT_EQ(wire.cap, Pen::Cap::Round);
  EXPECT_EQ(wire.penWidth, 1.5);
  // The wire runs 18 beyond the outer markers: 50 − 18 and 150 + 18.
  EXPECT_TRUE(Near(wire.bounds.left(), 32) && Near(wire.bounds.right(), 168));
  // It hangs 10 above the centres, at 7. The control point 12 lower pulls the curve down by half
  // of that, to 13.
  EXPECT_TRUE(Near(wire.bounds.top(), 7) && Near(wire.bounds.bottom(), 13, 1e-3)) << wire.bounds.bottom();
}

TEST(SeasonSteps, MarkersShowDoneCurrentAndPendingSteps) {
  // Current step 2: two done bulbs, a pulsing larger one, a dark one of the pending glass.
  std::vector<double> widths;
  for (int i = 0; i < 4; ++i) {
    RecordingCanvas c;
    SeasonArt::DrawBulbStep(c, {40, 17}, i, 2, Pending, 0.3);
    // Works the bulb's size back from its cap, 5.2 of the box's 24 units: a cap 3.25 wide means
    // size 15. Rounding to thousandths allows the exact comparison below.
    widths.push_back(std::round(Caps(c)[0].bounds.width() / 5.2 * 24 * 1000) / 1000);
    if (i < 2) {
      EXPECT_EQ(c.FilledWith(SeasonArt::DoneBulbColor).size(), 1u);
    } else if (i == 2) {
      EXPECT_EQ(c.FilledWith(SeasonArt::CurrentBulbColor).size(), 1u);
    } else {
      EXPECT_EQ(c.FilledWith(Pending).size(), 1u);
      EXPECT_TRUE(Glows(c).empty());
    }
  }
  EXPECT_EQ(widths, (std::vector<double>{15, 15, 16, 14}));

  RecordingCanvas first, later;
  SeasonArt::DrawSnowmanStep(first, {40, 17}, 0, 2, Pending, 0);
  SeasonArt::DrawSnowmanStep(later, {40, 17}, 3, 2, Pending, 0);
  // The bottom ball is 76 units wide, so at the first marker's size of 14 it measures 10.64.
  EXPECT_TRUE(Near(first.drawn[0].bounds.width(), 76 * 0.14));
  EXPECT_EQ(first.drawn.size(), 1u) << "one ball for the first step";
  ASSERT_EQ(later.drawn.size(), 3u);
  for (const auto& d : later.drawn) EXPECT_EQ(d.fill, Pending);
  // Step 3 lies after the current one, so it does not hop: its base is 8.5 below the centre, and
  // the ball ends 2 units of 0.085 above that.
  EXPECT_TRUE(Near(later.drawn[0].bounds.bottom(), 17 + 8.5 - 2 * 0.085));
}

struct SeasonControls : ::testing::Test, Tests::WithKitApp {
  // The look is shared by the whole program, so a test that changed it would otherwise colour the
  // tests after it.
  ~SeasonControls() override { UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark); }
};

TEST_F(SeasonControls, HomeStripHangsBulbsByItsWidth) {
  EXPECT_EQ(SeasonArt::HomeStrip(SeasonArt::Winter), nullptr);
  EXPECT_EQ(SeasonArt::HomeStrip("camp"), nullptr);
  std::unique_ptr<QWidget> holder(SeasonArt::HomeStrip(SeasonArt::Christmas));
  ASSERT_NE(holder, nullptr);
  // Measured and drawn alone, away from the holder's layout.
  std::unique_ptr<SeasonStretch> own(holder->findChild<SeasonStretch*>());
  ASSERT_NE(own, nullptr);
  SeasonStretch* strip = own.get();
  // Detaching leaves the strip with one owner. Still under the holder, it would be deleted when
  // the holder is replaced below and then again by its own pointer.
  strip->setParent(nullptr);
  EXPECT_EQ(strip->sizeHint(), QSize(0, 40));
  EXPECT_EQ(strip->maximumWidth(), 520);
  struct Case {
    int width;
    size_t bulbs;
  } cases[] = {{50, 0}, {60, 2}, {340, 10}, {520, 12}};
  // Too narrow a strip has no bulbs at all; after that the number grows with the width.
  for (const auto& k : cases) {
    strip->resize(k.width, 40);
    QImage img(k.width, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(0xFF202020u);
    strip->render(&img);
    // Count the bulbs' caps along the row where they hang.
    size_t caps = 0;
    bool inCap = false;
    for (int x = 0; x < k.width; ++x) {
      bool cap = false;
      for (int y = 0; y < 40 && !cap; ++y) cap = QColor(img.pixel(x, y)) == QColor::fromRgba(SeasonArt::BulbCapColor);
      // Neighbouring columns that contain the cap colour form one cap, so only the first column of
      // a run is counted. This needs a gap between bulbs.
      caps += cap && !inCap;
      inCap = cap;
    }
    EXPECT_EQ(caps, k.bulbs) << k.width;
  }
  holder.reset(SeasonArt::HomeStrip(SeasonArt::Christmas));
  holder->resize(340 + 42, 40);
  QImage shot(holder->size(), QImage::Format_ARGB32_Premultiplied);
  shot.fill(0xFF1B2230u);
  holder->render(&shot);
  std::filesystem::create_directories("shots");
  shot.save("shots/home_strip_christmas.png");
}

TEST_F(SeasonControls, TitleMarksAreATreeOrAFlakeAndABustInTheLooksColour) {
  auto marks = SeasonArt::TitleMarks(SeasonArt::Christmas);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]->findChild<Designs::Drawn*>()->size(), QSize(20, 24));
  // The marks come without a parent, so the caller has to delete them.
  qDeleteAll(marks);

  auto flakeColour = [](const std::vector<QWidget*>& set) {
    auto* flake = set[0]->findChild<Designs::Drawn*>();
    QImage img(flake->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // Painting the children alone on a transparent image leaves out the background, so the pixel's
    // alpha tells whether the flake covers it.
    flake->render(&img, {}, {}, QWidget::DrawChildren);
    QColor c = img.pixelColor(9, 4);  // on the upper arm
    // A missed arm yields 0, whose blue is too far from both expected colours to pass.
    return c.alpha() > 150 ? (c.rgb() & 0xFFFFFFu) : 0u;
  };
  // The look has to be set before the marks are made, since that is when they take their colour.
  UI::Look::Set(SeasonArt::Winter, UI::Look::Dark);
  auto dark = SeasonArt::TitleMarks(SeasonArt::Winter);
  UI::Look::Set(SeasonArt::Winter, UI::Look::Light);
  auto light = SeasonArt::TitleMarks(SeasonArt::Winter);
  ASSERT_EQ(dark.size(), 2u);
  EXPECT_EQ(dark[0]->findChild<Designs::Drawn*>()->size(), QSize(18, 18));
  EXPECT_EQ(dark[1]->findChild<Designs::Drawn*>()->size(), QSize(34, 39));
  EXPECT_NE(dark[0], light[0]) << "new controls each time";
  // Both sets are painted while the light look is in force, so the first set must have kept its
  // dark colour.
  const uint32_t seenDark = flakeColour(dark), seenLight = flakeColour(light);
  // Blue is compared loosely because smoothed edges and opacity shift it a little.
  EXPECT_LT(std::abs(int(seenDark & 0xFF) - int(SeasonArt::MarkFlakeColor & 0xFF)), 40);
  EXPECT_LT(std::abs(int(seenLight & 0xFF) - int(SeasonArt::MarkFlakeLightColor & 0xFF)), 40);
  EXPECT_NE(seenDark, seenLight);
  qDeleteAll(dark);
  qDeleteAll(light);
}

struct SeasonCard : SeasonControls {
  SeasonCard() {
    UI::ConnectArt::Install(std::make_shared<DesignConnectArt>());
    // The third hook draws the wire through the markers. The winter design is added without one,
    // which the wire count in the card test relies on.
    DesignConnectArt::AddScene(SeasonArt::Christmas, SeasonArt::ConnectScene, SeasonArt::StepMark,
                               SeasonArt::StepWire);
    DesignConnectArt::AddScene(SeasonArt::Winter, SeasonArt::ConnectScene, SeasonArt::StepMark);
  }
  // Takes the art out again before the base fixture restores the look.
  ~SeasonCard() override { UI::ConnectArt::Install(nullptr); }
  Tests::ScopedFakeClock clock;
};

// Paints only the child widgets over a known solid colour, so a pixel that differs from it was
// painted by them.
QImage Render(QWidget& w) {
  QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(0xFF141A26u);
  w.render(&img, {}, {}, QWidget::DrawChildren);
  return img;
}

TEST_F(SeasonCard, TheConnectingCardShowsTheSceneAndMarkersOfEachDesign) {
  for (const char* design : {SeasonArt::Winter, SeasonArt::Christmas}) {
    auto card = std::make_unique<UI::ConnectCard>("office-pc", QString("10.0.0.5"), "RDP", QString(QChar(0x25A3)),
                                                  std::nullopt, nullptr, design);
    card->resize(card->sizeHint());
    card->show();
    card->SetStep(1);
    // At 1.5 s the tree, gifts and snowman are complete, so the sampled points hold finished
    // figures.
    clock->Advance(1500);
    QImage shot = Render(*card);
    std::filesystem::create_directories("shots");
    shot.save(QString("shots/connecting_card_%1.png").arg(design));
    ASSERT_NE(card->Animals(), nullptr) << design;
    ASSERT_NE(card->StepsLook(), nullptr) << design;
    // The scene: the snowman's coal buttons or the tree's green in the animation's place.
    QImage scene = Render(*card->Animals());
    // Converts the scene's 220-unit space to pixels, whatever width the card gives it.
    const double k = scene.width() / 220.0;
    // For the snowman, 97 box units at 0.46 above the ground hit a coal button, whose channels add
    // up to 140. The tree is sampled 80 units up at its own scale of 0.52.
    const QColor at = scene.pixelColor(int(206 * k), int((185 - 0.46 * 97) * k));
    // Wrapping one side in a string compares the text; two plain character pointers would compare
    // addresses.
    if (design == std::string(SeasonArt::Winter)) EXPECT_LT(at.red() + at.green() + at.blue(), 200) << design;
    else EXPECT_GT(scene.pixelColor(int(206 * k), int((185 - 0.52 * 80) * k)).green(), 90) << design;
    // The step row: painted markers and, for the garland, a wire in its colour.
    QImage steps = Render(*card->StepsLook());
    int wire = 0, painted = 0;
    for (int y = 0; y < steps.height(); ++y)
      for (int x = 0; x < steps.width(); ++x) {
        QColor c = steps.pixelColor(x, y);
        wire += c == QColor::fromRgba(SeasonArt::WireColor);
        painted += c.rgb() != 0xFF141A26u;
      }
    EXPECT_GT(painted, 200) << design;
    // Compares two truths: the garland must show more than ten pixels of the exact wire colour,
    // and the snowman row must not.
    EXPECT_EQ(wire > 10, design == std::string(SeasonArt::Christmas)) << design << " " << wire;
  }
}

}  // namespace
}  // namespace Pylonar::Designs
