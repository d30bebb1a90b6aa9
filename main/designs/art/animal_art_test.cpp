// The animal designs' painters on a recording canvas (wings, eyes, gradients, marks, step
// markers) and one offscreen picture of them.
#include "main/designs/art/animal_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/style_art.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "testsupport/picture_check.h"

namespace Pylonar::Designs {
namespace {

constexpr uint32_t White = 0xFFFFFFFFu;

// The butterfly is drawn about (50, 50) at size 100, and the bounds of its path shapes alone are
// joined, so strokes or discs of other kinds don't widen the result. The depth check shows that
// each push on the canvas was popped again.
QRectF Wings(double flap) {
  Tests::RecordingCanvas r;
  AnimalArt::DrawButterfly(r, {50, 50}, 100, AnimalArt::WingsA(), flap, 0, 1);
  EXPECT_EQ(r.depth, 0);
  // A null QRectF joined with a rectangle gives that rectangle, so the box starts at the first
  // wing and is not stretched to the origin.
  QRectF box;
  for (const auto& d : r.drawn)
    if (d.kind == Tests::Drawn::Kind::Path) box = box.united(d.bounds);
  return box;
}

TEST(AnimalArt, TheWingsOpenBetween8PercentAndFullWidth) {
  // 0.08 is the lower limit of the flap and 1 the upper. The exact comparisons below hold because
  // 0 and -3 are raised to 0.08 and 2 is lowered to 1 before anything is drawn.
  const QRectF open = Wings(1), shut = Wings(0.08);
  EXPECT_GT(open.width(), 80);
  EXPECT_EQ(Wings(0), shut);
  EXPECT_EQ(Wings(-3), shut);
  EXPECT_EQ(Wings(2), open);
  EXPECT_NEAR(shut.width(), open.width() * 0.08, 0.5);
  EXPECT_NEAR(open.center().x(), 50, 0.5) << "the two sides mirror about the body";
}

TEST(AnimalArt, TheCatsEyesGlintOnlyWhileMoreThanHalfOpen) {
  // Counts the shapes filled with pure white, which in this face are the glints, one for each eye.
  // A blink of 0 is a fully open eye and 1 a closed one.
  auto glints = [](double blink) {
    Tests::RecordingCanvas r;
    AnimalArt::DrawCatFace(r, {50, 50}, 100, blink, 0);
    return r.FilledWith(White).size();
  };
  EXPECT_EQ(glints(0), 2u);
  EXPECT_EQ(glints(0.55), 2u);
  // The limit lies between 0.55 and 5/9. An opening of 1 - 0.9 × blink is 0.505 at the first and
  // 0.5 at the second, and exactly half open no longer counts.
  EXPECT_EQ(glints(5.0 / 9.0), 0u);
  EXPECT_EQ(glints(1), 0u);
  // A blink beyond 1 gives the same count as a closed eye.
  EXPECT_EQ(glints(7), 0u);
}

TEST(AnimalArt, GradientStopsAndTheOutlineOfTheLastColour) {
  // Two and four colours are spread evenly, but the middle one of three sits at 0.55, not at 0.5.
  // A single colour gives one stop at 0.
  struct {
    std::vector<uint32_t> colours;
    std::vector<double> at;
  } cases[] = {{{0xFF112233u}, {0}},
               {{0xFF112233u, 0xFF445566u}, {0, 1}},
               {{1, 2, 3}, {0, 0.55, 1}},
               {{1, 2, 3, 4}, {0, 1.0 / 3, 2.0 / 3, 1}}};
  for (const auto& c : cases) {
    const Brush b = AnimalArt::Gradient(c.colours, 0.9);
    // This has to be an ASSERT: the loop below indexes the stops by the expected count.
    ASSERT_EQ(b.stops.size(), c.at.size());
    for (size_t i = 0; i < c.at.size(); ++i) EXPECT_DOUBLE_EQ(b.stops[i].first, c.at[i]);
    EXPECT_TRUE(b.absolute);
    EXPECT_EQ(b.end, QPointF(100, 80));
    EXPECT_DOUBLE_EQ(b.opacity, 0.9);
  }
  // The pending butterfly step: two copies of the pending colour, outlined 65 % darker.
  Tests::RecordingCanvas r;
  // Step 3 with step 1 current is still to come, so it is drawn in the pending colour passed here.
  AnimalArt::ButterflyStep(r, {20, 20}, 3, 1, 0xFFC8C8C8u, 0);
  const uint32_t outline = 0xFF828282u;  // 200 × 0.65 = 130
  bool found = false;
  // Alpha is masked off on both sides, so the match rests on the colour and not on the opacity of
  // the stroke. One matching outline is enough.
  for (const auto& d : r.drawn)
    if (d.stroke) found |= (*d.stroke & 0x00FFFFFFu) == (outline & 0x00FFFFFFu);
  EXPECT_TRUE(found);
}

TEST(AnimalArt, TheCatDrawsItsTailOnlyWhenAsked) {
  Tests::RecordingCanvas with, without;
  AnimalArt::DrawCat(with, {27, 80}, 80, 0xFF806040u, 0xFF30F060u, 1, 1, true);
  AnimalArt::DrawCat(without, {27, 80}, 80, 0xFF806040u, 0xFF30F060u, 1, 1, false);
  // The two calls differ in the last argument alone, so the one extra shape is the tail.
  EXPECT_EQ(with.drawn.size(), without.drawn.size() + 1);
  EXPECT_TRUE(with.drawn[0].stroke.has_value()) << "the tail is stroked first, behind the body";
  EXPECT_EQ(with.depth, 0);
  // The foot point is the design point (27, 80) whatever the height.
  Tests::RecordingCanvas small;
  AnimalArt::DrawCat(small, {100, 40}, 40, 0xFF806040u, 0xFF30F060u, 0, 1, false);
  // With no tail, the first shape recorded is one that stands on the foot point, so its lower edge
  // must be at y = 40 for a height of 40 as well.
  EXPECT_NEAR(small.drawn[0].bounds.bottom(), 40, 0.01);
}

TEST(AnimalArt, MarksHaveTheirFixedSizesAndUnknownIdsGetButterflies) {
  // Widgets are built below, and Qt needs its application object before the first QWidget.
  Tests::KitApp();
  struct {
    std::string id;
    int w, h;
  } marks[] = {{AnimalArt::Cat, 20, 27}, {AnimalArt::Dog, 38, 30}, {AnimalArt::Space, 30, 21},
               {AnimalArt::Butterfly, 34, 26}, {"Cat", 34, 26}, {"nothing", 34, 26}};
  for (const auto& m : marks) {
    const auto look = AnimalArt::MarkOf(m.id);
    EXPECT_EQ(QSize(look.width, look.height), QSize(m.w, m.h)) << m.id;
    // The holder owns the drawn child found below, so both go at the end of each round.
    std::unique_ptr<QWidget> holder(AnimalArt::Mark(m.id));
    auto* drawn = holder->findChild<QWidget*>("animalMark");
    ASSERT_NE(drawn, nullptr);
    // The room is made smaller than any of the marks, to show that the size hint doesn't follow
    // it.
    holder->resize(10, 10);
    EXPECT_EQ(drawn->sizeHint(), QSize(m.w, m.h)) << "whatever the room";
  }
  // A mis-cased id draws the two butterflies: wing paths with gradients.
  Tests::RecordingCanvas r;
  AnimalArt::DrawMark(r, "Cat", QRectF(0, 0, 34, 26), false);
  int gradients = 0;
  for (const auto& d : r.drawn) gradients += d.fillKind == Brush::Kind::Linear;
  EXPECT_EQ(gradients, 8) << "two wings a side, two butterflies";
  // The cat's colours follow the look at each render.
  Tests::RecordingCanvas light, dark;
  AnimalArt::DrawMark(light, AnimalArt::Cat, QRectF(0, 0, 20, 27), true);
  AnimalArt::DrawMark(dark, AnimalArt::Cat, QRectF(0, 0, 20, 27), false);
  EXPECT_NE(light.drawn[1].fill, dark.drawn[1].fill);
  // The animal designs' marks reach the title through the dispatcher.
  auto given = StyleArt::MarksFor(AnimalArt::Dog);
  ASSERT_EQ(given.size(), 1u);
  // The mark comes back as a plain pointer with no parent to delete it, so the test does.
  delete given[0];
}

TEST(AnimalArt, TheCurrentPawHopsThreeUnitsAndSwellsTo16) {
  auto paw = [](int index, int current, double t) {
    Tests::RecordingCanvas r;
    AnimalArt::PawStep(r, {50, 50}, index, current, 0xFFFF8800u, 0x55FFFFFFu, t);
    // This is an EXPECT because ASSERT returns without a value and can't be used in a lambda that
    // returns one.
    EXPECT_EQ(r.drawn.size(), 1u);
    return r.drawn[0];
  };
  // At t = π/12, sin(6t) is 1, the top of the hop; at t = 0 the paw is at rest with size 14.
  const auto rest = paw(2, 2, 0), hop = paw(2, 2, M_PI / 12);
  const double scale = hop.bounds.height() / rest.bounds.height();
  EXPECT_NEAR(scale, 16.0 / 14.0, 1e-6);
  // The paw's centre (design point 12, 12) moves up by 3.
  const QPointF restCentre = rest.bounds.center(), hopCentre = hop.bounds.center();
  // Scaling about y = 50 also scales the distance of the bounds' centre from it, so that is worked
  // out before the 3 are taken off. A centre at 50.7 would go to 50 + 0.7 × 16/14 - 3 = 47.8.
  EXPECT_NEAR(hopCentre.y() - 50, (restCentre.y() - 50) * scale - 3, 1e-6);
  EXPECT_EQ(paw(1, 2, 0.3).bounds, rest.bounds) << "a reached paw stands still";
  // The opacity is folded into the alpha: 0x55 is 85, and 85 × 0.8 = 68 = 0x44.
  EXPECT_EQ(paw(3, 2, 0).fill, 0x44FFFFFFu) << "pending: the pending colour at 0.8";
  EXPECT_EQ(paw(1, 2, 0).fill, 0xFFFF8800u);
}

TEST(AnimalArt, CaterpillarAndChrysalisSteps) {
  auto step = [](int index, int current, double t) {
    Tests::RecordingCanvas r;
    AnimalArt::ButterflyStep(r, {50, 50}, index, current, 0x55FFFFFFu, t);
    EXPECT_EQ(r.depth, 0);
    return r;
  };
  EXPECT_EQ(step(0, 0, 0).drawn.size(), 6u) << "four segments, head and eye";
  // With -1 as the current step, step 0 is still ahead and so pending.
  EXPECT_EQ(step(0, -1, 0).drawn.size(), 5u) << "a pending caterpillar has no eye";
  // The current caterpillar breathes: at sin(5t) = 0 it is squeezed to 0.82 about its head;
  // at |sin(5t)| = 1 it is stretched to full width with its middle humped up by 2.
  const auto squeezed = step(0, 0, 0), humped = step(0, 0, M_PI / 10), plain = step(0, 1, 0);
  EXPECT_NEAR(squeezed.drawn[0].bounds.width(), plain.drawn[0].bounds.width() * 0.82, 1e-9);
  EXPECT_NEAR(humped.drawn[0].bounds.width(), plain.drawn[0].bounds.width(), 1e-9);
  // Shape 1 is a middle segment and rises by 2, while shape 0 at the end keeps its height, as the
  // next check shows.
  EXPECT_NEAR(humped.drawn[1].bounds.center().y(), plain.drawn[1].bounds.center().y() - 2, 1e-9);
  EXPECT_NEAR(humped.drawn[0].bounds.center().y(), plain.drawn[0].bounds.center().y(), 1e-9);
  // A chrysalis that is not current hangs straight: its shell is symmetric about x = 50.
  const auto still = step(1, 2, 0.4);
  EXPECT_NEAR(still.drawn[0].bounds.center().x(), 50, 1e-9);
  // The current chrysalis sways, so at t = 0.2 its shell is off the centre line.
  EXPECT_NE(step(1, 1, 0.2).drawn[0].bounds.center().x(), 50);
}

TEST(AnimalArt, PicturesOfTheFigures) {
  Tests::KitApp();
  QImage img(360, 120, QImage::Format_ARGB32_Premultiplied);
  img.fill(0xFF203040u);
  {
    // The inner block ends the painter before the image is saved and read.
    QPainter p(&img);
    PainterCanvas c(p);
    AnimalArt::DrawCat(c, {30, 100}, 80, 0xFFF2B36Bu, 0xFF5BE08Au, 0.5, 1, true);
    AnimalArt::DrawCatFace(c, {110, 60}, 70, 0, 5);
    AnimalArt::DrawDogFace(c, {190, 60}, 70, -4, 6);
    AnimalArt::DrawDogPeek(c, {270, 100}, 70);
    AnimalArt::DrawButterfly(c, {330, 50}, 50, AnimalArt::WingsA(), 1, -10, 1);
    AnimalArt::DrawPaw(c, {330, 100}, 20, 0xFFF6C48Fu, 18, 1);
  }
  // QImage::save doesn't create folders, so the folder has to exist first.
  std::filesystem::create_directories("shots");
  img.save("shots/animal-figures.png");
  EXPECT_TRUE(Tests::NotBlank(img));
  // (95, 55) lies left of the face's centre at (110, 60), on plain fur. Alpha is masked off, so
  // the colour alone is compared.
  EXPECT_EQ(QColor(img.pixel(95, 55)).rgb() & 0xFFFFFFu, 0xF2B36Bu) << "the cat face's head";
  EXPECT_EQ(QColor(img.pixel(2, 2)).rgb() & 0xFFFFFFu, 0x203040u);
}

}  // namespace
}  // namespace Pylonar::Designs
