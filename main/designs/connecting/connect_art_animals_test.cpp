/*
 * Checks the scenes' timing and positions at chosen moments, mostly by calling DrawLayer with a
 * set time and reading what the installed RecordingArt noted. Shapes that the scenes paint
 * themselves, such as paws, hearts and tails, are checked by counting pixels on a canvas. One test
 * builds real panels and moves a fake clock instead, to cover the creation time, the success clock
 * and the hidden animation.
 */
#include "main/designs/connecting/connect_art_animals.h"

#include <QGraphicsOpacityEffect>
#include <gtest/gtest.h>

#include "main/designs/connecting/designs.h"
#include "main/designs/connecting/recording_art_test.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/fake_clock.h"

namespace {

using namespace Pylonar;
using namespace Pylonar::UI;

// The painters are global, so the destructor puts the defaults back; otherwise later tests would
// draw through this fixture's recorder.
struct AnimalsTest : Tests::WithKitApp, ::testing::Test {
  Tests::ScopedFakeClock clock;
  std::shared_ptr<Tests::RecordingArt> art = std::make_shared<Tests::RecordingArt>();
  // One pixel is one scene unit, as Draw applies no scale, so the coordinates in the tests are
  // those of the scene code.
  QImage canvas{220, 240, QImage::Format_ARGB32_Premultiplied};
  AnimalsTest() { ConnectArt::Install(art); }
  ~AnimalsTest() override { ConnectArt::Install(nullptr); }
  void Draw(const std::string& design, int layer, double t, bool terminal = false) {
    // Clears the pixels but not the recorded calls, which is why tests empty the art's lists
    // before they look at a second frame.
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    SceneArgs a;
    a.design = design;
    a.t = t;
    a.terminal = terminal;
    ConnectArtAnimals::DrawLayer(p, layer, a);
  }
  int Ink() {
    int n = 0;
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x) n += qAlpha(canvas.pixel(x, y)) > 30;
    return n;
  }
};

TEST_F(AnimalsTest, HasTheSevenSceneDesignsAndWhatTheRenderersCover) {
  for (const char* d : {Designs::Bounce, Designs::Yarn, Designs::Chevron, Designs::Arc, Designs::Sprite,
                        Designs::Seasonal, Designs::Route, "styled-test", "season2-test"})
    EXPECT_TRUE(ConnectArtAnimals::Has(std::string(d))) << d;
  for (const char* d : {Designs::Default, Designs::Blossom, "Bounce"}) EXPECT_FALSE(ConnectArtAnimals::Has(std::string(d))) << d;
  EXPECT_FALSE(ConnectArtAnimals::Has(std::nullopt));
}

TEST_F(AnimalsTest, StyleArtHidesTheAnimationAndDrawsTheFrontSceneWithTheClock) {
  // Made with new because the panel becomes its parent and deletes it.
  auto* anim = new QWidget;
  ConnectArtAnimals panel("styled-test", anim, false);
  auto* fx = dynamic_cast<QGraphicsOpacityEffect*>(anim->graphicsEffect());
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->opacity(), 0);
  EXPECT_EQ(panel.SceneClock(), -1);
  clock->Advance(1500);
  Tests::Render(&panel);
  ASSERT_FALSE(art->scenes.empty());
  EXPECT_DOUBLE_EQ(art->scenes.back().t, 1.5);
  EXPECT_DOUBLE_EQ(art->scenes.back().clockSeconds, -1);
  panel.StartClock();
  int64_t first = panel.SceneClock();
  clock->Advance(700);
  // The second start must change nothing: the scene then reports 0.7 s since the first one, where
  // a restarted clock would give 0.
  panel.StartClock();
  EXPECT_EQ(panel.SceneClock(), first);
  art->scenes.clear();
  Tests::Render(&panel);
  ASSERT_FALSE(art->scenes.empty());
  EXPECT_DOUBLE_EQ(art->scenes.back().clockSeconds, 0.7);
  // A design without a style art keeps its animation visible.
  auto* anim2 = new QWidget;
  ConnectArtAnimals plain(Designs::Bounce, anim2, false);
  EXPECT_EQ(anim2->graphicsEffect(), nullptr);
}

TEST_F(AnimalsTest, MonitorRocketCirclesThenDivesIntoTheScreen) {
  Draw(Designs::Arc, 1, 0);  // the arc design's front layer is the default rocket
  ASSERT_EQ(art->rockets.size(), 1u);
  EXPECT_NEAR(art->rockets[0].centre.x(), -14, 1e-9);
  EXPECT_NEAR(art->rockets[0].centre.y(), 100, 1e-9);
  art->rockets.clear();
  Draw(Designs::Arc, 1, 2.8);  // the dive begins where the circle ends
  EXPECT_NEAR(art->rockets[0].centre.x(), -14, 1e-9);
  EXPECT_DOUBLE_EQ(art->rockets[0].size, 26);
  EXPECT_DOUBLE_EQ(art->rockets[0].angle, 90);
  art->rockets.clear();
  // Just short of 4.2, because at 4.2 the round wraps and the rocket is back on its ellipse.
  Draw(Designs::Arc, 1, 4.1999999);
  EXPECT_NEAR(art->rockets[0].centre.x(), 110, 1e-4);
  EXPECT_NEAR(art->rockets[0].size, 4, 1e-4);
  EXPECT_NEAR(art->rockets[0].opacity, 0, 1e-4);
  // A design that a renderer covers but paints nothing for gets the rocket too.
  art->rockets.clear();
  // The recorder notes the scene but reports nothing painted, so one scene and one rocket are
  // expected from the same frame.
  Draw("season2-test", 1, 0.5);
  EXPECT_EQ(art->scenes.size(), 1u);
  EXPECT_DOUBLE_EQ(art->scenes[0].top, 34);
  EXPECT_EQ(art->rockets.size(), 1u);
}

TEST_F(AnimalsTest, TerminalRocketWaitsThenTakesOffAlongItsCurve) {
  Draw(Designs::Sprite, 1, 0.5, true);
  ASSERT_EQ(art->rockets.size(), 1u);
  EXPECT_NEAR(art->rockets[0].centre.y(), 111, 1e-9);
  EXPECT_DOUBLE_EQ(art->rockets[0].size, 14);
  EXPECT_EQ(art->scenes.back().lift, 16.5);
  art->rockets.clear();
  // The flight ends 2.2 s into the 3.2 s round, so 2.5 falls in the pause.
  Draw(Designs::Sprite, 1, 2.5, true);  // after the flight only stars
  EXPECT_TRUE(art->rockets.empty());
}

TEST_F(AnimalsTest, YarnAnimalSitsJumpsAndLandsOnTheMonitor) {
  Draw(Designs::Yarn, 1, 0.7);
  ASSERT_EQ(art->seated.size(), 1u);
  EXPECT_EQ(art->seated[0], QPointF(206, 185));
  art->seated.clear();
  // Halfway through the jump, which runs from 0.7 to 1.05: the eased way is 0.75 and the lift is
  // at its full 30.
  Draw(Designs::Yarn, 1, 0.875);
  QPointF straight = QPointF(206, 185) + (QPointF(172, 36) - QPointF(206, 185)) * 0.75;
  EXPECT_NEAR(art->seated[0].x(), straight.x(), 1e-9);
  EXPECT_NEAR(art->seated[0].y(), straight.y() - 30, 1e-9);
  art->seated.clear();
  Draw(Designs::Yarn, 1, 1.05);
  EXPECT_EQ(art->seated[0], QPointF(172, 36));
  EXPECT_GT(Ink(), 100);  // the hanging tail
}

TEST_F(AnimalsTest, YarnPawTapsTheTerminalFrom1Point2Seconds) {
  // The window surrounds the fully stretched paw at (17, 131) and leaves out its resting place at
  // (34, 162). At t = 2.4 the tap is over and the paw is in its pause.
  auto pawInk = [&] {
    int n = 0;
    for (int y = 120; y < 150; ++y)
      for (int x = 5; x < 30; ++x) n += qAlpha(canvas.pixel(x, y)) > 30;
    return n;
  };
  Draw(Designs::Yarn, 1, 1.1, true);
  EXPECT_EQ(pawInk(), 0);
  Draw(Designs::Yarn, 1, 1.6, true);  // fully out at (17, 131)
  EXPECT_GT(pawInk(), 60);
  Draw(Designs::Yarn, 1, 2.4, true);
  EXPECT_EQ(pawInk(), 0);
  EXPECT_FALSE(art->faces.empty());
}

TEST_F(AnimalsTest, BouncePawsAndHeartsComeInOnTime) {
  // At 0.45 the paws' phase is still 0 and the hearts haven't begun, so the layer must be empty.
  Draw(Designs::Bounce, 1, 0.45);
  EXPECT_EQ(Ink(), 0);
  Draw(Designs::Bounce, 1, 0.75);
  // Paws on the edge at y0 = 35 at full opacity, around x = 150 +- 13.
  EXPECT_GT(qAlpha(canvas.pixel(137, 35)), 240);
  Draw(Designs::Bounce, 1, 1.3);
  int heart = 0;
  // At t = 1.3 the heart has risen about 1.5 from its start, which centres it near (180, 2.5),
  // well away from the paws at y = 35.
  for (int y = 0; y < 12; ++y)
    for (int x = 172; x < 188; ++x) heart += qAlpha(canvas.pixel(x, y)) > 30;
  EXPECT_GT(heart, 20);
}

TEST_F(AnimalsTest, ChevronFlyerLandsAndTheTerminalHasNoCompanion) {
  // The flight lasts 1.8 s, so this is the first perched frame, at the curve's end point for the
  // terminal.
  Draw(Designs::Chevron, 1, 1.8, true);
  ASSERT_EQ(art->winged.size(), 1u);
  EXPECT_NEAR(art->winged[0].x(), 84, 1e-9);
  EXPECT_NEAR(art->winged[0].y(), 44.5, 1e-9);
  art->winged.clear();
  Draw(Designs::Chevron, 1, 0.4, false);
  EXPECT_EQ(art->winged.size(), 2u);  // companion and flyer
}

}  // namespace
