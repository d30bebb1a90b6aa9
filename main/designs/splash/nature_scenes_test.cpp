#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/splash/design_news.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"
#include "main/designs/splash/splash_test_frames.h"
#include "main/designs/splash/vector_shapes.h"
#include "testsupport/picture_check.h"

namespace Pylonar::UI::Splash {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

constexpr QRectF Card = SplashCard::CardRect;

std::vector<Drawn> Of(const RecordingCanvas& c, Drawn::Kind kind) {
  std::vector<Drawn> out;
  for (const auto& d : c.drawn)
    if (d.kind == kind) out.push_back(d);
  return out;
}

bool Near(QPointF a, QPointF b, double tolerance = 1e-6) {
  return std::hypot(a.x() - b.x(), a.y() - b.y()) < tolerance;
}
int AlphaOf(uint32_t argb) { return int(argb >> 24); }

TEST(NatureScenes, EachSceneDrawsUntilItsEndAndNotAfter) {
  struct Case {
    const char* design;
    bool light;
    double first, last, gone;  // drawn at `first` and `last`, nothing from `gone` on
  } cases[] = {{"cat", false, 0.1, 1.58, 1.6},    {"butterfly", true, 0.0, 1.5, 1.6}, {"ribbons", false, 0.1, 1.5, 1.6},
               {"snow", true, 0.1, 1.58, 1.6},    {"blossom", false, 0.1, 1.58, 1.6}, {"leaves", true, 0.1, 1.48, 1.5},
               {"camp", true, 0.0, 1.28, 1.3},    {"camp", false, 0.0, 1.68, 1.7},    {"crt", true, 0.0, 1.28, 1.3},
               {"crt", false, 0.0, 1.68, 1.7},    {"dan", true, 0.0, 1.68, 1.7},      {"dan", false, 0.0, 1.68, 1.7},
               {"sea", false, 0.03, 1.3, 1.4}};
  for (const auto& k : cases) {
    EXPECT_FALSE(Tests::RecordScene(k.design, k.first, k.light).drawn.empty()) << k.design << " " << k.first;
    EXPECT_FALSE(Tests::RecordScene(k.design, k.last, k.light).drawn.empty()) << k.design << " " << k.last;
    for (double t : {k.gone, k.gone + 0.5, 10.0})
      EXPECT_TRUE(Tests::RecordScene(k.design, t, k.light).drawn.empty()) << k.design << " " << t;
  }
  // The sea waits for its first wave; the blobs never end.
  for (double t : {0.0, 0.02}) EXPECT_TRUE(Tests::RecordScene("sea", t).drawn.empty()) << t;
  for (double t : {0.0, 1.6, 30.0}) EXPECT_FALSE(Tests::RecordScene("mesh", t, t > 1).drawn.empty()) << t;
}

TEST(CatScene, TheEyesBlinkAndTheCatFormsAroundThem) {
  const QPointF eyes[] = {{278.94, 98.475}, {289.06, 98.475}};
  // The eyes are the ellipses 4.83 z wide centred on the eye points (z: 1.7 before the cat shows).
  auto eyeHeights = [&](double t, double z) {
    std::vector<double> out;
    for (const auto& d : Of(Tests::RecordScene("cat", t), Drawn::Kind::Ellipse))
      if (std::abs(d.bounds.width() - 4.83 * z) < 1e-6)
        for (QPointF e : eyes)
          if (Near(d.bounds.center(), e, 1e-3)) out.push_back(d.bounds.height());
    return out;
  };
  struct Blink {
    double t, z, height;
  } blinks[] = {{0.3, 1.7, 5.75 * 1.7}, {0.44, 1.7, 5.75 * 1.7}, {0.5, 1.7, 0.575 * 1.7}, {0.56, 1.7 - 0.7 * 0.024, -1},
                {1.0, 1, 5.75}};
  for (const auto& b : blinks) {
    const double z = b.t < 0.5 || b.t == 0.5 ? 1.7 : 1 + 0.7 * (1 - EaseRamp(b.t, 0.5, 0.95));
    const auto heights = eyeHeights(b.t, z);
    ASSERT_EQ(heights.size(), 2u) << b.t;
    const double open = b.height < 0 ? 5.75 * z : b.height;
    for (double h : heights) EXPECT_NEAR(h, open, 1e-6) << b.t;
  }
  // The cat's body (its figure spans x 262.15-305.85, y 78.35-160) only from 0.5, whole at 0.95.
  auto body = [](double t) -> std::optional<Drawn> {
    for (const auto& d : Of(Tests::RecordScene("cat", t), Drawn::Kind::Path))
      if (d.fill && std::abs(d.bounds.left() - 262.15) < 0.5 && std::abs(d.bounds.bottom() - 160) < 0.5) return d;
    return std::nullopt;
  };
  EXPECT_FALSE(body(0.45));
  EXPECT_FALSE(body(0.5));
  ASSERT_TRUE(body(0.7));
  EXPECT_LT(AlphaOf(*body(0.7)->fill), 255);
  EXPECT_EQ(AlphaOf(*body(1.0)->fill), 255);
  EXPECT_NEAR(body(1.0)->bounds.top(), 78.35, 0.5);
  // The moon has settled at (324, 54) from 0.7: its glow is centred there and the crescent
  // keeps the circle's left and lower rims.
  for (double t : {0.7, 1.1}) {
    const RecordingCanvas c = Tests::RecordScene("cat", t);
    bool glow = false, crescent = false;
    for (const auto& d : c.drawn) {
      glow = glow || (d.kind == Drawn::Kind::Ellipse && d.fillKind == Designs::Brush::Kind::Radial &&
                      Near(d.bounds.center(), {324, 54}) && std::abs(d.bounds.width() - 108) < 1e-6);
      crescent = crescent || (d.kind == Drawn::Kind::Path && std::abs(d.bounds.left() - 309) < 0.05 &&
                              std::abs(d.bounds.bottom() - 69) < 0.05);
    }
    EXPECT_TRUE(glow) << t;
    EXPECT_TRUE(crescent) << t;
  }
}

TEST(ButterflyScene, TheLeadSettlesAndTheOthersLeave) {
  // Butterfly bodies are the only ellipses 27 box units tall (size/100 each); the lead is 46.
  auto bodies = [](double t) {
    std::vector<Drawn> out;
    for (const auto& d : Of(Tests::RecordScene("butterfly", t), Drawn::Kind::Ellipse))
      if (d.fillKind == Designs::Brush::Kind::Solid && d.bounds.height() > 3.6 && d.bounds.height() < 13)
        out.push_back(d);
    return out;
  };
  // The lead's body centre is (50, 44.5) of its box placed on (254, 58), turned −14°.
  QTransform lead;
  lead.translate(254, 58);
  lead.rotate(-14);
  lead.scale(0.46, 0.46);
  lead.translate(-50, -42);
  const QPointF rest = lead.map(QPointF(50, 44.5));
  for (double t : {1.15, 1.3, 1.5}) {
    const auto b = bodies(t);
    ASSERT_FALSE(b.empty()) << t;
    EXPECT_TRUE(Near(b.front().bounds.center(), rest, 1e-3)) << t << " " << b.front().bounds.center().x() << ","
                                                              << b.front().bounds.center().y();
    // The others are gone from 1.35.
    EXPECT_EQ(b.size(), t < 1.35 ? 16u : 1u) << t;
  }
  // At t = 0 every butterfly is out on the 247-unit radius (squashed to 0.75 vertically, plus
  // a 6-unit bob), outside the card's middle.
  for (const auto& d : bodies(0)) {
    const double dx = d.bounds.center().x() - 210, dy = d.bounds.center().y() - 108;
    EXPECT_GT(std::hypot(dx, dy), 0.75 * 247 - 12);
  }
  // Motes circle only between 0.45 and 1.2.
  auto motes = [](double t) {
    int n = 0;
    for (const auto& d : Of(Tests::RecordScene("butterfly", t), Drawn::Kind::Ellipse))
      n += std::abs(d.bounds.width() - 3.2) < 1e-6 && std::abs(d.bounds.height() - 3.2) < 1e-6;
    return n;
  };
  EXPECT_EQ(motes(0.45), 0);
  EXPECT_GT(motes(0.8), 0);
  EXPECT_EQ(motes(1.2), 0);
}

TEST(VectorShapes, PathDataCrescentAndButterfly) {
  // Q becomes a cubic with its controls two thirds of the way to the quadratic control point;
  // Z returns to the figure's start; further pairs after M are lines.
  const QPainterPath q = PathFromData("M0 0 Q30 60 90 0 Z M10 10 20 10 20 20");
  ASSERT_GE(q.elementCount(), 7);
  EXPECT_EQ(q.elementAt(1).type, QPainterPath::CurveToElement);
  EXPECT_TRUE(Near(q.elementAt(1), {20, 40}));
  EXPECT_TRUE(Near(q.elementAt(2), {50, 40}));
  EXPECT_TRUE(Near(q.elementAt(3), {90, 0}));
  EXPECT_TRUE(q.contains(QPointF(45, 20)));
  EXPECT_TRUE(Near(q.elementAt(q.elementCount() - 1), {20, 20}));
  EXPECT_EQ(q.elementAt(q.elementCount() - 2).type, QPainterPath::LineToElement);
  // Unknown letters, short commands and rubbish are skipped without harm.
  struct Bad {
    const char* text;
    int elements;  // 0: an empty path
  } bad[] = {{"", 0}, {"hello", 0}, {"C 1 2", 0}, {"M0 0 X 5 5 L10 0", 2}, {"M0 0 L5", 1}, {"M0 0 L1e1 0", 2}};
  for (const auto& b : bad) {
    const QPainterPath p = PathFromData(b.text);
    if (b.elements == 0) EXPECT_TRUE(p.isEmpty()) << b.text;
    else EXPECT_EQ(p.elementCount(), b.elements) << b.text;
  }
  EXPECT_TRUE(Near(PathFromData("M0 0 L1e1 0").elementAt(1), {10, 0}));

  // The crescent keeps the far side of the circle and loses the cut circle's middle.
  const QPainterPath moon = Crescent(100, 100, 20);
  EXPECT_TRUE(moon.contains(QPointF(82, 104)));
  EXPECT_FALSE(moon.contains(QPointF(100, 100)));
  EXPECT_FALSE(moon.contains(QPointF(108.4, 95.6)));
  EXPECT_NEAR(moon.boundingRect().left(), 80, 0.05);
  EXPECT_NEAR(moon.boundingRect().bottom(), 120, 0.05);

  // A butterfly: the two sides mirror each other about its body line; nothing when faint.
  RecordingCanvas c;
  DrawButterfly(c, 200, 100, 100, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}, 1, 0, 1);
  const auto wings = Of(c, Drawn::Kind::Path);
  ASSERT_EQ(wings.size(), 8u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(wings[size_t(i)].bounds.left() + wings[size_t(i + 4)].bounds.right(), 400, 1e-6) << i;
    EXPECT_LE(wings[size_t(i)].bounds.right(), 200 + 1e-6);
  }
  // Three colours: the fore wing runs through the middle one; the rim is the last darkened.
  EXPECT_EQ(wings[1].stops.size(), 3u);
  EXPECT_EQ(wings[0].stops.size(), 2u);
  EXPECT_EQ(*wings[2].stroke, uint32_t(153) << 24 | 0x0000A5u);
  RecordingCanvas faint;
  DrawButterfly(faint, 200, 100, 100, {0xFFFF0000u, 0xFF0000FFu}, 1, 0, 0.01);
  DrawButterfly(faint, 200, 100, 100, {}, 1, 0, 1);
  EXPECT_TRUE(faint.drawn.empty());
}

TEST(CampScene, TheFireCatchesAfterTheSparkLands) {
  // The flame's foot lies on y = 144 − 0.06 · 55.2 at the fire's base x = 334.
  auto flames = [](double t) {
    int n = 0;
    for (const auto& d : Of(Tests::RecordScene("camp", t), Drawn::Kind::Path))
      n += std::abs(d.bounds.bottom() - (144 - 3.312)) < 1e-3 && d.bounds.left() < 334 && d.bounds.right() > 334;
    return n;
  };
  for (double t : {0.0, 0.2, 0.3}) EXPECT_EQ(flames(t), 0) << t;
  for (double t : {0.6, 1.0}) EXPECT_EQ(flames(t), 2) << t;
  // The spark (5 across) falls onto the base and is gone from 0.35; five embers (3.6) from 0.7.
  auto discs = [](double t, double size) {
    std::vector<QPointF> out;
    for (const auto& d : Of(Tests::RecordScene("camp", t), Drawn::Kind::Ellipse))
      if (std::abs(d.bounds.width() - size) < 1e-6) out.push_back(d.bounds.center());
    return out;
  };
  ASSERT_EQ(discs(0, 5).size(), 1u);
  EXPECT_TRUE(Near(discs(0, 5)[0], {334, 144 - 82.8}));
  EXPECT_TRUE(discs(0.35, 5).empty());
  EXPECT_TRUE(discs(0.7, 3.6).empty());
  const auto embers = discs(0.9, 3.6);
  ASSERT_EQ(embers.size(), 5u);
  for (const QPointF& e : embers) {
    EXPECT_LE(e.y(), 144 - 27.6 + 1e-6);
    EXPECT_GE(e.y(), 144 - 27.6 - 92);
  }
}

TEST(CrtScene, TheLineOpensThenTheBandFillsTheScreen) {
  auto line = [](double t, bool light = false) -> std::optional<Drawn> {
    for (const auto& d : Tests::RecordScene("crt", t, light).drawn)
      if (d.kind == Drawn::Kind::Rect && d.fill && (*d.fill & 0xFFFFFF) == 0xFFFFFF &&
          std::abs(d.bounds.height() - 3) < 1e-6)
        return d;
    return std::nullopt;
  };
  // At t = 0 only the dark screen; the line runs x 30-390 on y = 170 once spread, gone at 0.6.
  EXPECT_EQ(Tests::RecordScene("crt", 0).drawn.size(), 1u);
  for (double t : {0.35, 0.45}) {
    const auto l = line(t);
    ASSERT_TRUE(l) << t;
    EXPECT_NEAR(l->bounds.left(), 30, 1e-6);
    EXPECT_NEAR(l->bounds.right(), 390, 1e-6);
    EXPECT_NEAR(l->bounds.center().y(), 170, 1e-6);
    EXPECT_EQ(AlphaOf(*l->fill), 255);
  }
  EXPECT_LT(line(0.2)->bounds.width(), 360);
  EXPECT_FALSE(line(0.6));
  // Scanlines only once the band opens (0.35), every 4 units.
  auto rows = [](double t) {
    int n = 0;
    for (const auto& d : Tests::RecordScene("crt", t).drawn) n += d.kind == Drawn::Kind::Rect && d.bounds.height() == 2;
    return n;
  };
  EXPECT_EQ(rows(0.35), 0);
  EXPECT_GT(rows(0.6), 2);
  // Edge strips at full strength: ⌊70/3⌋ = 23 at the rim down to ⌊11/3⌋ = 3 innermost.
  std::vector<int> left;
  for (const auto& d : Tests::RecordScene("crt", 1.25).drawn)
    if (d.kind == Drawn::Kind::Rect && d.bounds.width() == 6 && d.bounds.height() == 300 && d.bounds.left() < 60)
      left.push_back(AlphaOf(*d.fill));
  EXPECT_EQ(left, (std::vector<int>{23, 19, 15, 11, 7, 3}));
}

TEST(DanScene, TheBandCarriesTenFlowersAndTheLargeFlowerOpens) {
  const RecordingCanvas c = Tests::RecordScene("dan", 1.0);
  // Small flower centres (the inner disc, 1.8 · 16.2/24 across its radius) on y = 39.
  std::vector<double> xs;
  double bandTop = 1e9, bandBottom = -1e9;
  for (const auto& d : c.drawn) {
    if (d.kind == Drawn::Kind::Ellipse && std::abs(d.bounds.width() - 2 * 1.8 * 0.675) < 1e-6) {
      EXPECT_NEAR(d.bounds.center().y(), 39, 1e-6);
      xs.push_back(d.bounds.center().x());
    }
    if (d.kind == Drawn::Kind::Rect && d.bounds.width() == 380 && d.bounds.height() < 6) {
      bandTop = std::min(bandTop, d.bounds.top());
      bandBottom = std::max(bandBottom, d.bounds.bottom());
    }
  }
  ASSERT_EQ(xs.size(), 10u);
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], 34.4 + 37.8 * double(i), 1e-6);
  EXPECT_NEAR(bandTop, 30, 1e-6);
  EXPECT_NEAR(bandBottom, 48.5, 1e-6);  // the last stripe's half-unit overlap
  EXPECT_EQ(c.clipPaths.back().boundingRect(), QRectF(20, 30, 380, 18));
  // The band wipes in from the left.
  const RecordingCanvas early = Tests::RecordScene("dan", 0.1);
  EXPECT_LT(early.clipPaths.back().boundingRect().width(), 380);
  // The large flower on (330, 108): its centre disc (5.2 · 4) whole at 1.1, none before 0.45 + 0.35·0.65.
  auto largeCentre = [](double t) {
    for (const auto& d : Of(Tests::RecordScene("dan", t), Drawn::Kind::Ellipse))
      if (Near(d.bounds.center(), {330, 108}) && d.bounds.width() > 10) return d.bounds.width();
    return 0.0;
  };
  EXPECT_EQ(largeCentre(0.45 + 0.35 * 0.65), 0);
  EXPECT_NEAR(largeCentre(1.1), 2 * 20.8, 1e-6);
}

TEST(SeaScene, WavesRiseInTurnAndBubblesStayUnderTheSurface) {
  // The back layer rises first; the front one last, each settling after an overshoot.
  const SeaState early{0.15, 1, Card};
  EXPECT_GT(SeaRise(0, early), SeaRise(1, early));
  EXPECT_NEAR(SeaRise(2, early), 0, 1e-12);
  double peak = 0;
  for (double t = 0.3; t < 0.9; t += 0.01) peak = std::max(peak, SeaRise(2, {t, 1, Card}));
  EXPECT_GT(peak, 1.02);
  EXPECT_NEAR(SeaRise(2, {0.9, 1, Card}), 1, 1e-12);
  // The middle layer runs the other way: 0.01 s later each surface is the same wave shifted,
  // left for the back and front layers and right for the middle one.
  for (int a = 0; a < 3; ++a) {
    const SeaState s0{0.9, 1, Card}, s1{0.91, 1, Card};
    const double v = (a + 4) * 0.01 * Card.width() / (2 * Pi * (1.1 + 0.35 * a));
    auto error = [&](double shift) {
      double e = 0;
      for (double x = 60; x < 360; x += 10) e += std::abs(SeaWaveY(x, a, s1) - SeaWaveY(x - shift, a, s0));
      return e;
    };
    const double forward = error(a == 1 ? v : -v), backward = error(a == 1 ? -v : v);
    EXPECT_LT(forward, 1e-9) << a;
    EXPECT_GT(backward, 1) << a;
  }
  // Every bubble drawn lies at least 5 units under the front surface at its x.
  for (double t : {0.6, 0.9}) {
    int bubbles = 0;
    const SeaState s{t, 1 - EaseRamp(t, 0.95, 1.4), Card};
    for (const auto& d : Tests::RecordScene("sea", t).drawn)
      if (d.kind == Drawn::Kind::Ellipse && !d.fill && d.stroke) {
        ++bubbles;
        EXPECT_GE(d.bounds.center().y(), SeaWaveY(d.bounds.center().x(), 2, s) + 5 - 1e-9) << t;
      }
    EXPECT_GT(bubbles, 0) << t;
  }
  // Three wave bodies, each closed along the bottom of the card.
  int bodies = 0;
  for (const auto& d : Of(Tests::RecordScene("sea", 0.8), Drawn::Kind::Path))
    bodies += d.fill && std::abs(d.bounds.bottom() - 320) < 1e-6 && std::abs(d.bounds.left() - 20) < 1e-6;
  EXPECT_EQ(bodies, 3);
}

TEST(FallingScenes, DriftCountsAndTheHeroLeafLanding) {
  // Every blossom petal is out by 1.0: five flower petals and 48 drifting ones, gradient-filled,
  // and the seven front-layer petals have a glow under them.
  auto gradients = [](const RecordingCanvas& c) {
    int n = 0;
    for (const auto& d : Of(c, Drawn::Kind::Path)) n += d.fillKind == Designs::Brush::Kind::Linear;
    return n;
  };
  EXPECT_EQ(gradients(Tests::RecordScene("blossom", 1.0)), 5 + 48);
  EXPECT_LT(gradients(Tests::RecordScene("blossom", 0.1)), 5 + 48);
  int front = 0;
  for (int i = 0; i < 48; ++i) front += PetalLayer(i) == 2;
  EXPECT_EQ(front, 7);
  // Leaves: items 3, 7, 11 … are motes, so 27 leaves (14 back, 7 middle, 6 front) and the hero.
  int layers[3] = {};
  for (int i = 0; i < 36; ++i)
    if (i % 4 != 3) ++layers[LeafLayer(i)];
  EXPECT_EQ(layers[0], 14);
  EXPECT_EQ(layers[1], 7);
  EXPECT_EQ(layers[2], 6);
  const RecordingCanvas leaves = Tests::RecordScene("leaves", 1.0);
  int leafFills = 0;
  for (const auto& d : Of(leaves, Drawn::Kind::Path)) leafFills += d.fillKind == Designs::Brush::Kind::Linear;
  EXPECT_EQ(leafFills, 4 + 27 + 1);  // rays, leaves, hero
  // The hero leaf's glow comes down from above the card and rests at (247.44, 64.32) from 0.85.
  auto heroGlow = [](double t) -> std::optional<QPointF> {
    for (const auto& d : Of(Tests::RecordScene("leaves", t), Drawn::Kind::Ellipse))
      if (std::abs(d.bounds.width() - 64) < 1e-6) return d.bounds.center();
    return std::nullopt;
  };
  EXPECT_FALSE(heroGlow(0.1));
  ASSERT_TRUE(heroGlow(0.2));
  EXPECT_LT(heroGlow(0.2)->y(), 40);
  for (double t : {0.85, 1.2}) EXPECT_TRUE(Near(*heroGlow(t), {247.44, 64.32}, 1e-6)) << t;
}

TEST(RibbonScene, RibbonsStartInTurnAndSparksBurstOnce) {
  auto ribbons = [](double t) {
    int n = 0;
    for (const auto& d : Of(Tests::RecordScene("ribbons", t), Drawn::Kind::Path))
      n += d.fillKind == Designs::Brush::Kind::Linear;
    return n / 2;  // colour and core
  };
  struct Count {
    double t;
    int n;
  } counts[] = {{0.02, 0}, {0.03, 1}, {0.12, 2}, {0.5, 5}, {1.0, 2}, {1.13, 0}};
  for (const auto& k : counts) EXPECT_EQ(ribbons(k.t), k.n) << k.t;
  // No pulse before 0.4; ten sparks (six dots, four stars) only while 0.6 < t < 1.25.
  auto dots = [](double t) {
    int n = 0;
    for (const auto& d : Of(Tests::RecordScene("ribbons", t), Drawn::Kind::Ellipse))
      n += std::abs(d.bounds.width() - 3.6) < 1e-6;
    return n;
  };
  EXPECT_EQ(dots(0.6), 0);
  EXPECT_EQ(dots(0.9), 6);
  EXPECT_EQ(dots(1.25), 0);
  for (const auto& d : Tests::RecordScene("ribbons", 0.4).drawn) EXPECT_NE(d.fillKind, Designs::Brush::Kind::Radial);
}

TEST(BlobAndSnowScenes, BlobsDriftForeverAndTheFlakeGrowsItsBranches) {
  // At t = 0 only the four large blobs, at their home fractions plus their sine offsets.
  const auto start = Of(Tests::RecordScene("mesh", 0), Drawn::Kind::Ellipse);
  ASSERT_EQ(start.size(), 4u);
  EXPECT_TRUE(Near(start[0].bounds.center(), {20 + 380 * 0.2, 20 + 300 * 0.24}, 1e-6));
  EXPECT_NEAR(start[0].bounds.width(), 2 * 0.45 * 380, 1e-6);
  EXPECT_EQ(Of(Tests::RecordScene("mesh", 20), Drawn::Kind::Ellipse).size(), 7u);

  // Arms (width 2) and side branches (1.6): no branch before the arm passes 0.42 R.
  auto lines = [](double t, double width) {
    int n = 0;
    for (const auto& d : Of(Tests::RecordScene("snow", t), Drawn::Kind::Line)) n += d.penWidth == width;
    return n;
  };
  EXPECT_EQ(lines(0.25, 2), 0);
  EXPECT_EQ(lines(0.3, 2), 2);
  EXPECT_EQ(lines(0.3, 1.6), 0);
  EXPECT_EQ(lines(1.0, 2), 6);
  EXPECT_EQ(lines(1.0, 1.6), 24);
  // Far and middle flakes are discs of 0.8-1.8 and 1.6-3.2; near ones only soft glows.
  for (const auto& d : Of(Tests::RecordScene("snow", 0.9), Drawn::Kind::Ellipse))
    if (d.fillKind == Designs::Brush::Kind::Solid) {
      EXPECT_GE(d.bounds.width(), 1.6 - 1e-6);
      EXPECT_LE(d.bounds.width(), 6.4 + 1e-6);
    }
}

TEST(NatureScenes, OnePicturePerScene) {
  struct Case {
    const char* design;
    double t;
    bool light;
  } cases[] = {{"cat", 1.0, false},     {"butterfly", 1.2, true}, {"camp", 1.0, true},    {"crt", 0.4, false},
               {"dan", 1.1, true},      {"sea", 0.9, true},       {"blossom", 1.0, true}, {"leaves", 0.9, false},
               {"ribbons", 0.5, false}, {"mesh", 0.8, true},      {"snow", 1.0, true}};
  for (const auto& k : cases) {
    SplashLook look = Tests::DarkLook(k.design);
    look.light = k.light;
    if (k.light) look.tones = {0xFFEEF1F5, 0xFFFFFFFF, 0xFFD3D9E2, 0xFF0F141C, 0xFF3B6FE0};
    const double card = (DesignNews::HasLongSplash(k.design) ? k.t / 0.6 : k.t) + 0.05;
    const QImage img = Tests::Frame(look, card);
    Tests::Shot(img, std::string("scene-") + k.design);
    EXPECT_TRUE(Tests::NotBlank(img)) << k.design;
    EXPECT_EQ(qAlpha(img.pixel(3, 3)), 0) << k.design;
  }
  // The power-on line is white across the screen's middle.
  SplashLook crt = Tests::DarkLook("crt");
  const QImage on = Tests::Frame(crt, 0.45);
  EXPECT_TRUE(Tests::RegionIs(on, QRect(40, 169, 40, 2), Qt::white, 30));
}

}  // namespace
}  // namespace Pylonar::UI::Splash
