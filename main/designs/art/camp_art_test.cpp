/*
 * Checks the camp pictures in two ways: most tests record the shapes and look for the colours,
 * kinds and sizes that identify a flame, a lantern or a star, while the last two render images and
 * read single pixels. Recorded colours carry the opacity in their top byte, so shapes drawn faded
 * are matched by their lower 24 bits. The time and size values sit at or near the limits where the
 * drawing changes its look, and have to be revisited if those limits move.
 */
#include "main/designs/art/camp_art.h"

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

// Paths filled in the outer flame colour: the flames (embers are ellipses).
std::vector<Drawn> Flames(const RecordingCanvas& c) {
  std::vector<Drawn> out;
  for (const auto& d : c.FilledWith(CampArt::FlameOuter))
    if (d.kind == Drawn::Kind::Path) out.push_back(d);
  return out;
}
bool Has(const RecordingCanvas& c, uint32_t colour) { return !c.FilledWith(colour).empty(); }
// Ignores the alpha, since the glow's opacity depends on the fire's intensity.
int GlowDiscs(const RecordingCanvas& c) {
  int n = 0;
  for (const auto& d : c.drawn)
    if (d.fill && (*d.fill & 0x00FFFFFFu) == (CampArt::GlowColour & 0x00FFFFFFu)) ++n;
  return n;
}

TEST(CampArt, FireFollowsItsIntensity) {
  struct Case {
    double intensity;
    bool flame, glow;
    uint32_t logs;
  };
  // The intensity 0.15 is the edge itself: logs, embers and glow are there, but the flame needs
  // more than that.
  for (const Case& k : {Case{0, false, false, CampArt::UnlitLog}, Case{0.1, false, true, CampArt::LogColour},
                        Case{0.15, false, true, CampArt::LogColour}, Case{1, true, true, CampArt::LogColour}}) {
    RecordingCanvas c;
    CampArt::DrawFire(c, {50, 50}, 40, k.intensity, 0, 1, true);
    EXPECT_EQ(Flames(c).size(), k.flame ? 1u : 0u) << k.intensity;
    EXPECT_EQ(GlowDiscs(c) > 0, k.glow) << k.intensity;
    EXPECT_EQ(c.FilledWith(k.logs).size(), 2u) << "two crossed logs at " << k.intensity;
    bool smoke = false;
    // The smoke is a stroke at 0.55 of the fire's opacity, so it too is compared without its
    // alpha.
    for (const auto& d : c.drawn) smoke |= d.stroke && (*d.stroke & 0x00FFFFFFu) == (CampArt::Smoke & 0x00FFFFFFu);
    EXPECT_EQ(smoke, k.intensity == 0) << k.intensity;
    EXPECT_EQ(c.depth, 0);
  }
}

TEST(CampArt, AFullFlameIsSeventyEightHundredthsOfTheSizeHighAtRest) {
  RecordingCanvas c;
  CampArt::DrawFire(c, {100, 100}, 50, 1, 0, 1, false);  // sin(0) = 0: no flicker
  auto flames = Flames(c);
  ASSERT_EQ(flames.size(), 1u);
  // For a size of 50 the foot lies 3 above the centre, at 97, and the tip 39 above that, at 58.
  EXPECT_NEAR(flames[0].bounds.top(), 100 - 0.06 * 50 - 0.78 * 50, 0.01);
  EXPECT_NEAR(flames[0].bounds.bottom(), 100 - 0.06 * 50, 0.01);
  EXPECT_EQ(GlowDiscs(c), 0) << "no glow without the flag";
}

TEST(CampArt, FadedFiresAndTentsDrawNothing) {
  RecordingCanvas c;
  CampArt::DrawFire(c, {10, 10}, 20, 1, 0, 0.01, true);
  CampArt::DrawTent(c, {10, 10}, 20, true, 0.01, false, true);
  // Radius 0.5 and, on the next line, alpha 0.01 are the cut-offs themselves, which still count as
  // nothing.
  CampArt::Glow(c, {10, 10}, 0.5, CampArt::GlowColour, 1, 0.5);
  CampArt::Glow(c, {10, 10}, 20, CampArt::GlowColour, 0.01, 0.5);
  EXPECT_TRUE(c.drawn.empty());
  CampArt::DrawTent(c, {10, 10}, 20, false, 0.02, true, true);
  EXPECT_FALSE(c.drawn.empty());
}

TEST(CampArt, AGlowsAlphasAreCutNotRoundedAndItsColoursOwnAlphaIsIgnored) {
  struct Case {
    double opacity, factor;
    uint32_t colour;
    int inner, middle;
  } cases[] = {{0.5, 0.3, CampArt::GlowColour, 127, 38},     {1.4, 0.3, CampArt::GlowColour, 255, 107},
               {0.4, 0.4, CampArt::Lantern, 102, 40},        {0.6, 0.3, CampArt::SceneGlow, 153, 45},
               {0.012, 0.3, CampArt::SceneGlow, 3, 0},       {0.5, -1, CampArt::GlowColour, 127, 0},
               {0.5, 0.3, CampArt::GlowColour & 0x40FFFFFFu, 127, 38}, {std::nan(""), 0.3, CampArt::GlowColour, 0, 0}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    CampArt::Glow(c, {50, 50}, 0.51, k.colour, k.opacity, k.factor);
    ASSERT_EQ(c.drawn.size(), 1u) << k.opacity;
    const auto& stops = c.drawn[0].stops;
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_EQ(int(stops[0].second >> 24), k.inner) << k.opacity;
    EXPECT_EQ(int(stops[1].second >> 24), k.middle) << k.opacity;
    EXPECT_EQ(stops[2].second >> 24, 0u);
    EXPECT_EQ(stops[1].first, 0.55);
    for (const auto& s : stops) EXPECT_EQ(s.second & 0xFFFFFFu, k.colour & 0xFFFFFFu);
  }
  RecordingCanvas just;
  CampArt::Glow(just, {50, 50}, 0.51, CampArt::GlowColour, 0.0101, 0.3);
  EXPECT_EQ(just.drawn.size(), 1u) << "just above both cut-offs";
}

TEST(CampArt, BackdropStaysInItsBandAndShowsDayOrNight) {
  for (bool light : {true, false}) {
    RecordingCanvas c;
    CampArt::DrawBackdrop(c, {800, 1000}, light);
    EXPECT_LE(c.Extent().bottom(), 201) << "the band is at most 200 high (and its 1-unit fade seam)";
    int stars = 0;
    // Stars are the ellipses less than 3 wide, at diameters of 2.6 and 1.8. The discs of the sun,
    // clouds and moon are far larger.
    for (const auto& d : c.drawn) stars += d.kind == Drawn::Kind::Ellipse && d.bounds.width() < 3;
    EXPECT_EQ(Has(c, 0xFFFFD35Au), light) << "the sun";
    EXPECT_EQ(Has(c, 0xFFF3EBC8u), !light) << "the moon";
    EXPECT_EQ(stars, light ? 0 : 10);
  }
  RecordingCanvas low;
  CampArt::DrawBackdrop(low, {800, 300}, false);
  // At this height the cap of 200 does not apply: 0.32 × 300 = 96, plus the seam.
  EXPECT_LE(low.Extent().bottom(), 0.32 * 300 + 1);
}

TEST(CampArt, ConnectingSceneLightsItsFireThenItsTent) {
  struct Moment {
    double t;
    bool flame, sparks, tentLit;
  };
  // The moments fall into different stages: embers alone, a growing fire before the tent lights at
  // 1.8 s, and everything lit.
  for (const Moment& m : {Moment{0.3, false, false, false}, Moment{1.5, true, true, false},
                          Moment{2.0, true, true, true}}) {
    RecordingCanvas c;
    CampArt::DrawConnectScene(c, m.t, false, -1);
    EXPECT_EQ(!Flames(c).empty(), m.flame) << m.t;
    int sparks = 0;
    for (const auto& d : c.drawn)
      sparks += d.kind == Drawn::Kind::Ellipse && d.fill && (*d.fill & 0x00FFFFFFu) == (CampArt::FlameInner & 0x00FFFFFFu);
    EXPECT_EQ(sparks == 4, m.sparks) << m.t;
    EXPECT_EQ(Has(c, CampArt::DoorLit), m.tentLit) << m.t;
    EXPECT_EQ(c.clips, 1);
    EXPECT_EQ(c.depth, 0) << "the clip is popped";
  }
}

TEST(CampArt, TerminalSessionsGetASignAndOthersALantern) {
  RecordingCanvas term, desk;
  CampArt::DrawConnectScene(term, 2, true, 0.3);
  CampArt::DrawConnectScene(desk, 2, false, 0.3);
  // Found by its size of 14 × 16, because its opacity pulses with the time and its exact colour
  // changes.
  auto lantern = [](const RecordingCanvas& c) {
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Rect && d.bounds.size() == QSizeF(14, 16)) return true;
    return false;
  };
  EXPECT_TRUE(Has(term, CampArt::BoardColour));
  EXPECT_FALSE(lantern(term));
  EXPECT_TRUE(lantern(desk));
  int ink = 0;
  for (const auto& d : term.drawn) ink += d.stroke == CampArt::SignInk;
  EXPECT_EQ(ink, 2) << "the chevron and the underscore";
  EXPECT_FALSE(Has(desk, CampArt::BoardColour));
}

TEST(CampArt, StepMarkersBurnWhenDoneAndLieDeadWhenPending) {
  RecordingCanvas done, now, pending;
  CampArt::DrawStepMark(done, {20, 20}, 0, 1, 0.7);
  // Gives an intensity of 0.22, not far above the 0.15 at which a flame starts, so a flame exists
  // but has to be tiny.
  CampArt::DrawStepMark(now, {20, 20}, 1, 1, 3.1416 / 10);  // the brightest kindling: sin(5t) = 1
  CampArt::DrawStepMark(pending, {20, 20}, 2, 1, 0.7);
  ASSERT_EQ(Flames(done).size(), 1u);
  ASSERT_EQ(Flames(now).size(), 1u);
  EXPECT_LT(Flames(now)[0].bounds.height(), 0.1 * Flames(done)[0].bounds.height()) << "at most a tiny flame";
  EXPECT_TRUE(Flames(pending).empty());
  for (const auto& d : pending.drawn) {
    // Most shapes have a fill, but the smoke has a stroke alone, so one of the two has to supply
    // the colour.
    uint32_t argb = d.fill ? *d.fill : *d.stroke;
    // 0.45 × 255 is 114.75, cut to 114. The one added allows for rounding.
    EXPECT_LE(argb >> 24, uint32_t(0.45 * 255) + 1);
  }
}

TEST(CampArt, SceneRendersTheNightCampOnAnImage) {
  Tests::KitApp();
  QImage img(440, 398, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    // Two pixels to a unit turn the 220 × 199 scene into the 440 × 398 image. The enclosing block
    // ends the painter before the image is saved and read.
    p.scale(2, 2);
    PainterCanvas c(p);
    CampArt::DrawConnectScene(c, 2.5, false, -1);
  }
  std::filesystem::create_directories("shots");
  img.save("shots/camp_scene.png");
  QColor sky = img.pixelColor(220, 10);
  EXPECT_LT(sky.red(), 40);
  EXPECT_GT(sky.blue(), sky.red());
  EXPECT_EQ(img.pixelColor(2, 2).alpha(), 0) << "the rounded corner stays clear";
  // The fire burns orange above its logs (the flame's middle is the inner flame).
  QColor fire = img.pixelColor(int(2 * 145.2), int(2 * (161.2 - 0.06 * 48 - 0.1 * 48)));
  EXPECT_GT(fire.red(), 200);
  EXPECT_GT(fire.red(), fire.blue() + 80);
  // Unit (10, 190) lies below the ground line at 159.2, where the fill is opaque, so the colour
  // can be compared exactly.
  QColor ground = img.pixelColor(20, 380);
  EXPECT_EQ(ground, QColor::fromRgba(CampArt::Ground));
}

TEST(CampArt, BackdropAndMiniRenderDayAndNight) {
  Tests::KitApp();
  std::filesystem::create_directories("shots");
  for (bool light : {true, false}) {
    QImage img(600, 400, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(CampArt::BaseColour(light)));
    {
      QPainter p(&img);
      PainterCanvas c(p);
      CampArt::DrawBackdrop(c, {600, 400}, light);
      // Declared after the painter and its canvas, so it is undone before they are destroyed.
      Pushed corner(c);
      corner.Transform(QTransform::fromTranslate(20, 300));
      CampArt::DrawMini(c, {140, 66}, light);
    }
    img.save(QString("shots/camp_backdrop_%1.png").arg(light ? "light" : "dark"));
    QColor top = img.pixelColor(5, 2);
    if (light) EXPECT_GT(top.blue(), 200);
    else EXPECT_LT(top.red() + top.green(), 80);
    // The band ends near 129 in a picture 400 high and the small preview starts at 300, so the row
    // at 200 has to keep the colour the image was filled with.
    EXPECT_EQ(img.pixelColor(300, 200), QColor::fromRgba(CampArt::BaseColour(light))) << "nothing under the band";
  }
}

}  // namespace
}  // namespace Pylonar::Designs
