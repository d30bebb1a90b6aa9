#include "main/designs/splash/splash_scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/seeded_random.h"
#include "main/designs/splash/design_news.h"
#include "main/designs/splash/garland.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_test_frames.h"
#include "testsupport/picture_check.h"

namespace Pylonar::UI::Splash {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

constexpr QRectF Card = SplashCard::CardRect;

TEST(SplashScenes, EachSceneDrawsUntilItsEndAndNotAfter) {
  struct Case {
    const char* design;
    double drawn, gone;
  } cases[] = {{"glowline", 0.5, 1.35}, {"liquid", 0.5, 1.35}, {"garland", 0.5, 1.6}, {"code-rain", 0.5, 1.35},
               {"metro", 0.1, 1.7},     {"new-year", 0.5, 1.6}, {"arcade", 0.5, 1.6}};
  for (const auto& k : cases) {
    EXPECT_FALSE(Tests::RecordScene(k.design, k.drawn).drawn.empty()) << k.design;
    EXPECT_FALSE(Tests::RecordScene(k.design, k.gone - 0.05, true).drawn.empty()) << k.design;
    EXPECT_TRUE(Tests::RecordScene(k.design, k.gone).drawn.empty()) << k.design;
  }
  // Designs whose card carries the effect, and unknown ones, have no scene here.
  for (const char* d : {"trace", "default", "Metro", ""}) EXPECT_FALSE(SplashCard::SceneOf(d)) << d;
  // Fireworks show nothing before their first rocket starts.
  EXPECT_TRUE(Tests::RecordScene("new-year", 0).drawn.empty());
}

TEST(SplashScenes, OnePicturePerScene) {
  struct Case {
    const char* design;
    double t;
  } cases[] = {{"glowline", 0.9}, {"liquid", 0.6}, {"garland", 1.1}, {"code-rain", 0.7},
               {"metro", 1.3},    {"new-year", 0.8}, {"arcade", 1.1}};
  for (const auto& k : cases) {
    SplashLook look = Tests::DarkLook(k.design);
    // Long-splash designs play at 0.6 of the speed: show the scene at its own time k.t.
    const double card = (DesignNews::HasLongSplash(k.design) ? k.t / 0.6 : k.t) + 0.05;
    const QImage img = Tests::Frame(look, card);
    Tests::Shot(img, std::string("scene-") + k.design);
    EXPECT_TRUE(Tests::NotBlank(img)) << k.design;
    // Outside the card the window stays clear.
    EXPECT_EQ(qAlpha(img.pixel(3, 3)), 0) << k.design;
  }
}

TEST(GarlandScene, TheStrandIsSplitBetweenBackAndFront) {
  auto lines = [](const RecordingCanvas& c) {
    std::vector<Drawn> out;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Line) out.push_back(d);
    return out;
  };
  RecordingCanvas back, front;
  DrawGarland(back, 1.0, 210, 108, false, false);
  DrawGarland(front, 1.0, 210, 108, true, false);
  const auto b = lines(back), f = lines(front);
  EXPECT_EQ(b.size() + f.size(), 120u);
  const GarlandShape shape = GarlandShape::About(210, 108);
  // Each segment lies in the layer of its start's depth.
  for (const auto& [layer, near] : {std::pair{&b, false}, std::pair{&f, true}})
    for (const auto& d : *layer) {
      const QPointF start = d.path.elementAt(0);
      bool found = false;
      for (int j = 0; j < 120 && !found; ++j) {
        const GarlandAt a = GarlandPoint(j / 120.0, shape);
        if (std::hypot(a.x - start.x(), a.y - start.y()) < 1e-6) {
          found = true;
          EXPECT_EQ(a.depth >= 0, near) << j;
        }
      }
      EXPECT_TRUE(found);
    }
  // The spiral: widest at the bottom, a point at the top.
  const GarlandAt bottom = GarlandPoint(0, shape), top = GarlandPoint(1, shape);
  EXPECT_NEAR(bottom.y, 144.4 + 0.22 * 78, 1e-9);
  EXPECT_NEAR(top.x, 210, 1e-9);
  EXPECT_NEAR(top.y, 40.4, 1e-9);
  // No strand before 0.12; the growing head only while it grows.
  RecordingCanvas early;
  DrawGarland(early, 0.12, 210, 108, true, false);
  EXPECT_TRUE(lines(early).empty());
  RecordingCanvas scene;
  DrawGarlandScene(scene, Card, 1.6, 210, 108, false);
  EXPECT_TRUE(scene.drawn.empty());
}

TEST(CodeRainScene, ColumnsFollowTheirSeedsAndTheTitleTypes) {
  // With every column started and none faded, the drawn columns are exactly the non-empty ones.
  const RecordingCanvas c = Tests::RecordScene("code-rain", 0.42);
  std::set<int> backX, frontX;
  for (const auto& d : c.drawn)
    if (d.kind == Drawn::Kind::Text) (d.bounds.height() < 16 ? backX : frontX).insert(int(std::lround(d.bounds.left())));
  for (bool front : {false, true}) {
    const auto columns = RainColumns(front, Card.width());
    const double g = front ? 18 : 12;
    EXPECT_EQ(columns.size(), size_t(std::ceil(Card.width() / g)));
    std::set<int> expected;
    int empty = 0;
    for (size_t h = 0; h < columns.size(); ++h) {
      if (columns[h].empty) ++empty;
      else if (columns[h].start < 0.42) expected.insert(int(std::lround(Card.x() + double(h) * g)));
    }
    // About 5 % of the back columns and 15 % of the front ones are empty.
    EXPECT_LE(empty, front ? 8 : 5) << front;
    // Heads still above the card show nothing; every drawn column is an expected one.
    const std::set<int>& seen = front ? frontX : backX;
    for (int x : seen) EXPECT_TRUE(expected.count(x)) << front << " " << x;
    EXPECT_GE(seen.size() + 3, expected.size()) << front;
  }
  // The generator gives every column six draws, also the empty ones: the front layer's 3rd
  // column takes draws 13..18 of seed 16.
  Designs::SeededRandom r(16);
  for (int i = 0; i < 12; ++i) r.NextDouble();
  EXPECT_DOUBLE_EQ(RainColumns(true, Card.width())[2].speed, 1.0 + 0.9 * r.NextDouble());

  struct Typed {
    double u;
    const char* text;
  } typed[] = {{0.4, "_"}, {0.5, "_"}, {0.56, ">_"}, {0.9, "> pylon_"}, {1.0, "> pylonar "}, {1.3, "> pylonar_"}};
  for (const auto& k : typed) EXPECT_EQ(SplashCard::TypedTitle(k.u), QString::fromUtf8(k.text)) << k.u;
}

TEST(MetroScene, TheCarStopsBesideTheBlockAndTheNoticeArrives) {
  auto whiteIn = [](const RecordingCanvas& c, const QRectF& region) {
    for (const auto& d : c.drawn)
      if (d.fill && (*d.fill & 0x00FFFFFF) == 0x00FFFFFF && (*d.fill >> 24) > 0 && d.bounds.intersects(region))
        return true;
    return false;
  };
  const QRectF body(224, 84, 168, 34);
  for (double t : {0.0, 0.5, 0.89}) EXPECT_FALSE(whiteIn(Tests::RecordScene("metro", t), body)) << t;
  for (double t : {1.1, 1.3}) EXPECT_TRUE(whiteIn(Tests::RecordScene("metro", t), body)) << t;
  const RecordingCanvas arrived = Tests::RecordScene("metro", 1.0);
  bool car = false;
  for (const auto& d : arrived.drawn)
    if (d.kind == Drawn::Kind::Path && std::abs(d.bounds.width() - 76) < 1e-6) {
      car = true;
      EXPECT_NEAR(d.bounds.left(), 66.5, 1e-6);
      EXPECT_NEAR(d.bounds.right(), 142.5, 1e-6);
    }
  EXPECT_TRUE(car);
  // The car is not there before 0.3; a wide scene keeps the notice 12 units right of the block.
  for (const auto& d : Tests::RecordScene("metro", 0.29).drawn) EXPECT_NE(d.bounds.width(), 76);
  RecordingCanvas wide;
  DrawMetroScene(wide, QRectF(20, 20, 600, 300), 1.2, 210, 108, false);
  EXPECT_TRUE(whiteIn(wide, QRectF(280.5 + 1, 84, 166, 34)));
}

TEST(PartyScenes, TheGreetingCountsTheComingYearAndThePromptBlinks) {
  Tests::KitApp();
  struct Day {
    QDate date;
    int year;
  } days[] = {{{2026, 12, 1}, 2027}, {{2026, 12, 31}, 2027}, {{2027, 1, 1}, 2027}, {{2027, 11, 30}, 2027}};
  for (const auto& d : days) {
    EXPECT_EQ(GreetingYear(d.date), d.year) << d.date.toString().toStdString();
    RecordingCanvas c;
    DrawFireworksScene(c, Card, 1.2, 210, 108, "DejaVu Sans", false, d.date);
    bool shown = false;
    for (const auto& t : c.drawn) shown = shown || t.text.endsWith(QString::number(d.year));
    EXPECT_TRUE(shown) << d.year;
  }
  // No caption, confetti or sparkle before 0.9 / 0.35.
  RecordingCanvas early;
  DrawFireworksScene(early, Card, 0.3, 210, 108, "DejaVu Sans", false, {2026, 12, 1});
  for (const auto& d : early.drawn) EXPECT_NE(d.kind, Drawn::Kind::Text);

  // The prompt sits 34 above the card's bottom, on for 0.24 s of every 0.4 s, never from 1.15.
  auto prompt = [](double t) {
    RecordingCanvas c;
    DrawArcadeScene(c, Card, t, 210, 108, "DejaVu Sans", false);
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Text && std::abs(d.bounds.top() - 286) < 1e-6) return true;
    return false;
  };
  for (double t = 0.005; t < 1.4; t += 0.01) EXPECT_EQ(prompt(t), t < 1.15 && std::fmod(t, 0.4) < 0.24) << t;

  // The title types from 1.02 and always starts at the same x.
  std::set<double> lefts;
  int longest = 0;
  for (double t = 0.9; t < 1.5; t += 0.02) {
    RecordingCanvas c;
    DrawArcadeScene(c, Card, t, 210, 108, "DejaVu Sans", false);
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Text && std::abs(d.bounds.top() - 28) < 1e-6) {
        EXPECT_GE(t, 1.02);
        lefts.insert(std::round(d.bounds.left() * 1000) / 1000);
        longest = std::max(longest, int(d.text.trimmed().size()));
      }
  }
  EXPECT_EQ(lefts.size(), 1u);
  EXPECT_GT(longest, 0);

  struct Snap {
    double v, snapped;
  } snaps[] = {{7.9, 6}, {-7.9, -6}, {3, 3}, {std::nan(""), 0}, {1e12, 3.0 * 2147483647}};
  for (const auto& s : snaps) EXPECT_DOUBLE_EQ(SnapToGrid(s.v), s.snapped) << s.v;
}

}  // namespace
}  // namespace Pylonar::UI::Splash
