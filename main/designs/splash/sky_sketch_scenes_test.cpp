#include "main/designs/splash/splash_scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/splash/design_news.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_card.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_test_frames.h"
#include "testsupport/picture_check.h"

namespace Pylonar::UI::Splash {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

constexpr QRectF Card = SplashCard::CardRect;

std::vector<Drawn> Lines(const RecordingCanvas& c) {
  std::vector<Drawn> out;
  for (const auto& d : c.drawn)
    if (d.kind == Drawn::Kind::Line) out.push_back(d);
  return out;
}

// The card time at which a design's scene is at scene time s.
double CardTime(const std::string& design, double s) {
  return (DesignNews::HasLongSplash(design) ? s / 0.6 : s) + 0.05;
}

TEST(StarScenes, TheOrbitRingGrowsFromAQuarterSecondInTwoHalves) {
  for (bool front : {false, true}) {
    RecordingCanvas c;
    DrawOrbit(c, 0.25, 210, 108, front, false);
    EXPECT_TRUE(c.drawn.empty()) << front;
  }
  RecordingCanvas back, front;
  DrawOrbit(back, 1.0, 210, 108, false, false);
  DrawOrbit(front, 1.0, 210, 108, true, false);
  // Every 3° segment is in one half only: solid in front, every other one behind.
  std::set<std::pair<long, long>> starts;
  auto key = [](QPointF p) { return std::pair{std::lround(p.x() * 1000), std::lround(p.y() * 1000)}; };
  const auto f = Lines(front), b = Lines(back);
  for (const auto& d : f) EXPECT_TRUE(starts.insert(key(d.path.elementAt(0))).second);
  for (const auto& d : b) EXPECT_TRUE(starts.insert(key(d.path.elementAt(0))).second);
  EXPECT_NEAR(double(f.size()), 59, 1);
  EXPECT_NEAR(double(b.size()), 30, 1);
  // The moon and the rocket come in from 0.75 and stay opposite: the rocket's window is in
  // one half, the moon in the other.
  RecordingCanvas early;
  DrawOrbit(early, 0.75, 210, 108, true, false);
  DrawOrbit(early, 0.75, 210, 108, false, false);
  for (const auto& d : early.drawn) EXPECT_EQ(d.kind, Drawn::Kind::Line);
  // Gone from 1.6, scene and front half alike.
  RecordingCanvas late;
  DrawOrbit(late, 1.6, 210, 108, true, true);
  EXPECT_TRUE(late.drawn.empty());
}

TEST(StarScenes, TheNearHalfOfTheOrbitCrossesTheLogoOnTheCard) {
  const SplashLook look = Tests::DarkLook("orbit");
  const QImage during = Tests::Frame(look, CardTime("orbit", 1.0));
  const QImage after = Tests::Frame(look, CardTime("orbit", 1.7));
  // The middle of the first near segment past the bottom (those start at 90° and every 3°
  // after) that lies on the logo's mark, its neighbours too.
  auto onMark = [](QPointF at) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        const QPointF p(int(at.x()) + dx + 0.5, int(at.y()) + dy + 0.5);
        if (!SplashCard::LogoPath().contains(QPointF((p.x() - 109.536) / 0.104, (p.y() - 7.536) / 0.104))) return false;
      }
    return true;
  };
  QPointF P;
  for (int start = 90; start < 180 && P.isNull(); start += 3)
    if (const QPointF at = OrbitPoint((start + 1.5) * Pi / 180, 210, 108); onMark(at)) P = at;
  ASSERT_FALSE(P.isNull());
  const uint32_t ring = ParseColor("#9FB2FF");
  bool ringSeen = false;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) {
      const QPoint at(int(P.x()) + dx, int(P.y()) + dy);
      // Without the orbit the logo is there, and the ring is drawn over it.
      EXPECT_TRUE(Tests::Near(after.pixel(at), look.tones[3], 40)) << at.x() << "," << at.y();
      ringSeen = ringSeen || Tests::Near(during.pixel(at), ring, 30);
    }
  EXPECT_TRUE(ringSeen);
}

TEST(StarScenes, TheNightSkyNeverEndsAndItsConstellationDrawsItselfIn) {
  // No intro fade to wait for, nothing at the very start, and no end.
  EXPECT_NE(Designs::DesignTable::Find("night"), nullptr);
  EXPECT_TRUE(Tests::RecordScene("night", 0).drawn.empty());
  for (double t : {0.5, 1.6, 5.0, 60.0}) EXPECT_FALSE(Tests::RecordScene("night", t).drawn.empty()) << t;
  auto constellation = [](double t) {
    RecordingCanvas c;
    DrawConstellation(c, t, 210, 108, White, false);
    return c;
  };
  EXPECT_TRUE(constellation(0.3).drawn.empty());
  const auto first = Lines(constellation(0.42));
  ASSERT_FALSE(first.empty());
  EXPECT_NEAR(first[0].path.elementAt(1).x, 210 + 52 * -0.55, 1e-9);
  EXPECT_NEAR(first[0].path.elementAt(1).y, 108 + 52 * -0.95, 1e-9);
  // All six lines whole and no sparkle left from 1.17.
  const RecordingCanvas done = constellation(1.2);
  EXPECT_EQ(Lines(done).size(), 6u);
  EXPECT_EQ(done.drawn.size(), 6u + 7u);
}

TEST(DriftPetScenes, TheGatheringShapesLandInARowAndThePetFaceHidesBelowThreeSteps) {
  const RecordingCanvas c = Tests::RecordScene("drift", 1.3);
  for (int i = 0; i < 16; ++i) {
    const QPointF target(Card.x() + 10 + i * (Card.width() - 20) / 15, Card.bottom() - 14 - 8 * (i % 2));
    bool found = false;
    for (const auto& d : c.drawn)
      found = found || (d.kind == Drawn::Kind::Path && std::hypot(d.bounds.center().x() - target.x(),
                                                                  d.bounds.center().y() - target.y()) < 0.01);
    EXPECT_TRUE(found) << i;
  }
  // The falling shapes are gone from 0.65: what is left is the glow and the sixteen.
  EXPECT_EQ(Tests::RecordScene("drift", 0.9).drawn.size(), 1u + 16u);

  struct Face {
    double alpha;
    bool drawn;
  } faces[] = {{0, false}, {2.9 / 255, false}, {3.01 / 255, true}, {1, true}};
  for (const auto& k : faces) {
    RecordingCanvas face;
    DrawPetFace(face, 100, 100, 57.2, 0, 0, k.alpha);
    EXPECT_EQ(!face.drawn.empty(), k.drawn) << k.alpha;
  }
  // Six paw prints pop in one after another; the last is gone by 0.95.
  auto paws = [](double t) {
    int n = 0;
    for (const auto& d : Tests::RecordScene("pet", t).drawn) n += d.kind == Drawn::Kind::Ellipse;
    return n / 5;
  };
  EXPECT_EQ(paws(0.3), 5);
  EXPECT_EQ(paws(0.36), 6);
  EXPECT_EQ(Tests::RecordScene("pet", 0.0).drawn.size(), 0u);
}

TEST(InkNeonScenes, TheSealComesDownFromLargeAndStampsOnTheLogo) {
  struct Size {
    double t, size;
  } sizes[] = {{0.9, 147.2}, {0.95, 92 * (1.6 - 0.6 * 0.25)}, {1.0, 92}, {1.06, 92 * 0.95}, {1.12, 92}};
  for (const auto& k : sizes) EXPECT_NEAR(InkSealSize(k.t), k.size, 1e-9) << k.t;
  RecordingCanvas before;
  DrawInkSeal(before, 0.899, false);
  EXPECT_TRUE(before.drawn.empty());
  for (auto [t, alpha] : {std::pair{0.9, 0.4}, std::pair{1.0, 1.0}}) {
    RecordingCanvas c;
    DrawInkSeal(c, t, false);
    ASSERT_FALSE(c.drawn.empty());
    EXPECT_NEAR((*c.drawn[0].fill >> 24) / 255.0, alpha, 0.005) << t;
    // The square turned by −3°: its bounds are S · (cos 3° + sin 3°) wide.
    const double S = InkSealSize(t);
    EXPECT_NEAR(c.drawn[0].bounds.width(), S * (std::cos(Pi / 60) + std::sin(Pi / 60)), 0.01) << t;
    EXPECT_NEAR(c.drawn[0].bounds.center().x(), 210, 1e-6);
  }
  // On the card the seal covers the logo's centre.
  const SplashLook look = Tests::DarkLook("ink");
  const QImage img = Tests::Frame(look, CardTime("ink", 1.1));
  EXPECT_TRUE(Tests::Near(img.pixel(180, 80), ParseColor("#E0483E"), 20));
}

TEST(InkNeonScenes, SkylineWindowsOnlyLightUpAndTheBrushCircleGrows) {
  auto windows = [](double lit) {
    RecordingCanvas c;
    DrawSkyline(c, Card, 9, 1, 1, lit, 1, 0, false);
    std::set<std::pair<long, long>> out;
    for (const auto& d : c.drawn)
      if (d.bounds.width() < 4) out.insert({std::lround(d.bounds.x() * 10), std::lround(d.bounds.y() * 10)});
    return out;
  };
  const auto some = windows(0.4), more = windows(0.8), all = windows(1);
  EXPECT_FALSE(some.empty());
  EXPECT_LT(some.size(), more.size());
  for (const auto& w : some) EXPECT_TRUE(more.count(w));
  for (const auto& w : more) EXPECT_TRUE(all.count(w));
  EXPECT_EQ(windows(0.8), more);
  // The brush circle: no segment at 0.35, all 48 from 0.95.
  auto segments = [](double t) {
    int n = 0;
    for (const auto& d : Lines(Tests::RecordScene("ink", t))) n += d.penWidth > 2.5;
    return n;
  };
  EXPECT_EQ(segments(0.35), 0);
  EXPECT_EQ(segments(1.0), 48);
  // Only the falling drop before 0.2.
  EXPECT_EQ(Tests::RecordScene("ink", 0.1).drawn.size(), 1u);
}

TEST(SketchScenes, TheUnderlineSitsUnderTheTitleAndTheCaptionTypesInPlace) {
  bool underline = false;
  for (const auto& d : Lines(Tests::RecordScene("note", 1.2)))
    if (std::abs(d.penWidth - 2.6) < 1e-9) {
      underline = true;
      EXPECT_NEAR(d.path.elementAt(0).x, 158, 1e-9);
      EXPECT_NEAR(d.path.elementAt(0).y, 209, 1e-9);
      EXPECT_NEAR(d.path.elementAt(1).y, 207, 1e-9);
    }
  EXPECT_TRUE(underline);

  struct Count {
    double t;
    int length, count;
  } counts[] = {{0.9, 20, 0}, {0.95, 20, 0}, {0.95 + 0.009 * 5 + 1e-4, 20, 5}, {0.95 + 0.009 * 5 - 1e-4, 20, 4},
                {2, 20, 20}, {1e12, 20, 20}, {std::numeric_limits<double>::quiet_NaN(), 20, 0}};
  for (const auto& k : counts) EXPECT_EQ(CaptionCount(k.t, k.length), k.count) << k.t;

  auto caption = [](double t) {
    for (const auto& d : Tests::RecordScene("blueprint", t).drawn)
      if (d.kind == Drawn::Kind::Text && d.bounds.top() > 230) return d;
    return Drawn{};
  };
  const Drawn three = caption(0.95 + 0.009 * 3 + 1e-4), six = caption(0.95 + 0.009 * 6 + 1e-4);
  EXPECT_EQ(three.text.size(), 3);
  EXPECT_EQ(six.text.size(), 6);
  EXPECT_TRUE(six.text.startsWith(three.text));
  EXPECT_NEAR(three.bounds.left(), six.bounds.left(), 1);
  EXPECT_TRUE(caption(0.94).text.isEmpty());
}

TEST(SkySketchScenes, EachSceneEndsAtItsTimeAndOnePicturePerFamily) {
  struct Case {
    const char* design;
    double drawn, picture;
  } cases[] = {{"orbit", 0.5, 1.0}, {"drift", 0.3, 1.1}, {"pet", 0.5, 1.1},
               {"ink", 0.5, 1.0},   {"neon", 0.5, 1.0},  {"note", 0.5, 1.0}, {"blueprint", 0.5, 1.05}};
  for (const auto& k : cases) {
    // The scene's key is the design's identifier, so the design's splash finds it.
    EXPECT_NE(Designs::DesignTable::Find(k.design), nullptr) << k.design;
    EXPECT_FALSE(Tests::RecordScene(k.design, k.drawn).drawn.empty()) << k.design;
    EXPECT_FALSE(Tests::RecordScene(k.design, 1.55, true).drawn.empty()) << k.design;
    EXPECT_TRUE(Tests::RecordScene(k.design, 1.6).drawn.empty()) << k.design;
    EXPECT_TRUE(Tests::RecordScene(k.design, 9).drawn.empty()) << k.design;
  }
  for (const char* design : {"orbit", "night", "drift", "pet", "ink", "neon", "note", "blueprint"}) {
    double t = 1.0;
    for (const auto& k : cases)
      if (std::string(k.design) == design) t = k.picture;
    for (bool light : {false, true}) {
      SplashLook look = Tests::DarkLook(design);
      look.light = light;
      const QImage img = Tests::Frame(look, CardTime(design, t));
      Tests::Shot(img, std::string("scene-") + design + (light ? "-light" : ""));
      EXPECT_TRUE(Tests::NotBlank(img)) << design;
      EXPECT_EQ(qAlpha(img.pixel(3, 3)), 0) << design;
    }
  }
}

}  // namespace
}  // namespace Pylonar::UI::Splash
