/*
 * Checks the seasonal glyphs and five seasonal scenes at chosen scene times. Drawing goes to a
 * recording canvas, and the tests pick a figure out of the record by traits such as its kind, pen
 * width, size or position. A scene that changes one of these values can therefore fail a test even
 * if it still looks right. The last test also renders whole card frames, which run on card time,
 * so it converts scene time first.
 */
#include "main/designs/splash/splash_scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/splash/design_news.h"
#include "main/designs/splash/seasonal_glyphs.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_test_frames.h"
#include "testsupport/picture_check.h"

namespace Pylonar::UI::Splash {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

constexpr QRectF Card = SplashCard::CardRect;

int Count(const RecordingCanvas& c, Drawn::Kind kind) {
  int n = 0;
  for (const auto& d : c.drawn) n += d.kind == kind;
  return n;
}

TEST(SeasonalGlyphs, SmallOrFaintGlyphsDrawNothingAndScoopsStayAtThree) {
  using Glyph = std::function<void(Designs::Canvas&, double size, double alpha)>;
  // checksSize is false for the candy alone: it looks only at its alpha, so at size 0.9 it must
  // still draw while the other five draw nothing.
  struct Case {
    const char* name;
    Glyph draw;
    bool checksSize;
  } cases[] = {
      {"flower", [](Designs::Canvas& c, double s, double a) { DrawFlower(c, 50, 50, s, White, a, 1, true); }, true},
      {"melon", [](Designs::Canvas& c, double s, double a) { DrawMelonSlice(c, 50, 50, s, a, 10); }, true},
      {"daisy", [](Designs::Canvas& c, double s, double a) { DrawDaisy(c, 50, 50, s, a, 0, White, Black); }, true},
      {"bar", [](Designs::Canvas& c, double s, double a) { DrawWrappedBar(c, 50, 50, s, a); }, true},
      {"lollipop", [](Designs::Canvas& c, double s, double a) { DrawLollipop(c, 50, 50, s, White, a, 0); }, true},
      {"candy", [](Designs::Canvas& c, double s, double a) { DrawWrappedCandy(c, 50, 50, s, White, a, 0); }, false},
  };
  for (const auto& k : cases) {
    // Each call records on a fresh canvas, so one glyph's output can't hide another's silence. The
    // depth must be back at 0 even when the glyph returns early.
    auto drawn = [&](double size, double alpha) {
      RecordingCanvas c;
      k.draw(c, size, alpha);
      EXPECT_EQ(c.depth, 0) << k.name;
      return !c.drawn.empty();
    };
    EXPECT_TRUE(drawn(40, 1)) << k.name;
    // 0.011 and 0.01 stand on either side of the alpha limit, which is itself excluded: at exactly
    // 0.01 nothing may be drawn.
    EXPECT_TRUE(drawn(40, 0.011)) << k.name;
    EXPECT_FALSE(drawn(40, 0.01)) << k.name;
    EXPECT_EQ(drawn(0.9, 1), !k.checksSize) << k.name;
  }
  // Cone, two waffle lines, then the scoops, clamped to 0..3.
  for (auto [asked, shown] : {std::pair{-2, 0}, std::pair{0, 0}, std::pair{2, 2}, std::pair{9, 3}}) {
    // Only the scoops are ellipses, so counting that kind leaves out the cone and its waffle
    // lines.
    RecordingCanvas c;
    DrawIceCream(c, 50, 50, 46, asked);
    EXPECT_EQ(Count(c, Drawn::Kind::Ellipse), shown) << asked;
  }
  // The times bracket each step: 0.69 and 0.7 the first scoop, 0.81 and 0.83 the second. A huge
  // time must stay at three, and NaN must give none.
  struct Scoops {
    double t;
    int n;
  } scoops[] = {{0, 0}, {0.69, 0}, {0.7, 1}, {0.81, 1}, {0.83, 2}, {0.95, 3}, {1.5, 3}, {1e12, 3},
                {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& k : scoops) EXPECT_EQ(SummerScoops(k.t), k.n) << k.t;
}

TEST(SeasonalScenes, TheSummerIceCreamGainsItsScoopsOnTheScene) {
  // The ice cream is drawn directly once its fade-in is over (from 0.62): scoops are the
  // 25.3-unit discs about x = 338.
  auto scoops = [](double t) {
    int n = 0;
    for (const auto& d : Tests::RecordScene("summer", t).drawn)
      n += d.kind == Drawn::Kind::Ellipse && std::abs(d.bounds.width() - 22 * 46 / 40.0) < 0.01 &&
           std::abs(d.bounds.center().x() - 338) < 0.01;
    return n;
  };
  // 0.65 lies between the end of the fade-in at 0.62 and the first scoop at 0.7, so the cone is
  // there but no disc may be.
  EXPECT_EQ(scoops(0.65), 0);
  EXPECT_EQ(scoops(0.75), 1);
  EXPECT_EQ(scoops(1.2), 3);
  // The sun is gone from 0.85: none of its twelve rays is left.
  auto rays = [](double t) {
    // The rays are told from the scene's other lines by their pen width of 3 alone.
    int n = 0;
    for (const auto& d : Tests::RecordScene("summer", t).drawn) n += d.kind == Drawn::Kind::Line && d.penWidth == 3;
    return n;
  };
  EXPECT_EQ(rays(0.5), 12);
  EXPECT_EQ(rays(0.85), 0);
}

TEST(TreatScenes, CandiesBounceThreeTimesAndAreGoneFrom095) {
  // Falling for 0.26 s from 30 above the top, then bounces of 0.2, 0.13 and 0.08 s, then rest.
  const double top = 20, floorY = 200;
  // Slightly after the start the candy has already moved a little, hence the wide tolerance of
  // 0.1.
  EXPECT_NEAR(CandyAt(0.0001, floorY, top, 1, 0).y, top - 30, 0.1);
  EXPECT_NEAR(CandyAt(0.26, floorY, top, 1, 0).y, floorY, 1e-9);
  // Halfway through the first bounce, 0.26 + 0.1, the candy is at its highest: 26 × 0.6 = 15.6
  // above the floor, so y is 184.4.
  EXPECT_NEAR(CandyAt(0.36, floorY, top, 1, 0).y, floorY - 26 * 0.6, 1e-9);
  // The middle of the second bounce. The last argument is 2 here instead of 0, and the height
  // factor is 1.1 instead of 0.6, giving 9.9 above the floor.
  EXPECT_NEAR(CandyAt(0.26 + 0.2 + 0.065, floorY, top, 1, 2).y, floorY - 9 * 1.1, 1e-9);
  // 0.67 is the sum of the fall and the three bounces, so rest begins there. Neither the height
  // nor the turn may drift afterwards.
  for (double tau : {0.67, 1.0, 5.0}) {
    const CandyPose rest = CandyAt(tau, floorY, top, -0.5, 1);
    EXPECT_NEAR(rest.y, floorY, 1e-9) << tau;
    EXPECT_NEAR(rest.turn, -130, 1e-9) << tau;
  }
  EXPECT_EQ(CandyAt(0.4, floorY, top, 0, 1).turn, 0);
  // Fading candies are the scene's only faded layers then; none is left from 0.95.
  EXPECT_GT(Count(Tests::RecordScene("candy", 0.9), Drawn::Kind::Image), 0);
  for (double t : {0.95, 1.1}) EXPECT_EQ(Count(Tests::RecordScene("candy", t), Drawn::Kind::Image), 0) << t;
}

TEST(TreatScenes, TheGlobeStandsRightOfTheLogoInsideTheCard) {
  EXPECT_EQ(GlobeCentreX(Card, 210), 322);
  // With a card that ends at x = 300 and the same logo centre, the globe moves in to 252, which is
  // 48 short of the right edge.
  EXPECT_EQ(GlobeCentreX(QRectF(0, 0, 300, 300), 210), 252);
  // The globe's rim: a circle of radius 34 about (322, 108) once it has grown.
  bool rim = false;
  for (const auto& d : Tests::RecordScene("worldtrip", 0.5).drawn)
    if (d.kind == Drawn::Kind::Ellipse && d.stroke && std::abs(d.penWidth - 2.2) < 1e-9) {
      rim = true;
      EXPECT_NEAR(d.bounds.center().x(), 322, 1e-9);
      EXPECT_NEAR(d.bounds.center().y(), 108, 1e-9);
      EXPECT_NEAR(d.bounds.width(), 68, 1e-9);
    }
  // Without this flag the test would pass when no ellipse matched the pen width, as the checks in
  // the loop would never run.
  EXPECT_TRUE(rim);
  // The route has at least three points from its first moment.
  bool route = false;
  // The route is recognised by being dashed.
  for (const auto& d : Tests::RecordScene("worldtrip", 0.51).drawn)
    if (!d.dashes.empty()) {
      route = true;
      EXPECT_GE(d.path.elementCount(), 3);
    }
  EXPECT_TRUE(route);
}

TEST(SeasonalTreatScenes, EachSceneEndsAtItsTimeAndOnePicturePerFamily) {
  // `drawn` is a scene time at which something must be visible; `picture` is the scene time of the
  // saved frame.
  struct Case {
    const char* design;
    double drawn, picture;
  } cases[] = {{"spring", 0.5, 1.0}, {"summer", 0.3, 1.0}, {"badges", 0.5, 1.05}, {"candy", 0.5, 0.85},
               {"worldtrip", 0.5, 1.0}};
  for (const auto& k : cases) {
    // The scene's key is the design's identifier, so the design's splash finds it.
    EXPECT_NE(Designs::DesignTable::Find(k.design), nullptr) << k.design;
    EXPECT_FALSE(Tests::RecordScene(k.design, k.drawn).drawn.empty()) << k.design;
    // 1.55 and 1.6 bracket the end: the scene must still draw just before it and leave nothing at
    // it.
    EXPECT_FALSE(Tests::RecordScene(k.design, 1.55, true).drawn.empty()) << k.design;
    EXPECT_TRUE(Tests::RecordScene(k.design, 1.6).drawn.empty()) << k.design;
    for (bool light : {false, true}) {
      SplashLook look = Tests::DarkLook(k.design);
      look.light = light;
      // Converts scene time to card time. A picture time of 1.0 becomes about 1.72 on a long
      // splash, whose scene runs at 0.6 of the speed, and 1.05 on the others.
      const double card = (DesignNews::HasLongSplash(k.design) ? k.picture / 0.6 : k.picture) + 0.05;
      const QImage img = Tests::Frame(look, card);
      Tests::Shot(img, std::string("scene-") + k.design + (light ? "-light" : ""));
      EXPECT_TRUE(Tests::NotBlank(img)) << k.design;
      // The frame's corner must stay fully transparent, which shows that nothing was painted that
      // far out.
      EXPECT_EQ(qAlpha(img.pixel(3, 3)), 0) << k.design;
    }
  }
}

}  // namespace
}  // namespace Pylonar::UI::Splash
