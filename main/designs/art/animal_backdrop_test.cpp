// The window's backdrop layer: when the look wants it, and the animal designs' seeded extras.
#include "main/designs/art/animal_backdrop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QPainter>

#include "main/designs/art/animal_art.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "testsupport/picture_check.h"

namespace Pylonar::Designs {
namespace {

// Two drawings count as the same when their shapes have equal bounds in the same order; colours
// aren't compared.
std::vector<QRectF> Bounds(const Tests::RecordingCanvas& r) {
  std::vector<QRectF> out;
  for (const auto& d : r.drawn) out.push_back(d.bounds);
  return out;
}

TEST(AnimalBackdrop, WantedForPaintedAnimalAndWashedDesignsOnly) {
  // Lends a cover test that accepts one design in the light look alone. The paint and mini
  // functions stay empty, which WantedFor never notices.
  AnimalBackdrop::SetUpperLayers({.covers = [](const std::string& d, bool light) { return d == "washed" && light; }});
  struct {
    const char* design;
    bool light, wanted;
  } cases[] = {{AnimalArt::Cat, true, true},     {AnimalArt::Dog, false, true},   {AnimalArt::Space, true, true},
               {AnimalArt::Butterfly, false, true}, {"arcade", false, true},     {DesignTable::Sky, true, true},
               {DesignTable::Neon, false, true}, {"washed", true, true},        {"washed", false, false},
               {"default", false, false},        {"Cat", true, false}};
  for (const auto& c : cases) EXPECT_EQ(AnimalBackdrop::WantedFor(c.design, c.light), c.wanted) << c.design;
  // The lent layers are static and outlive this test, so they are taken back for the tests that
  // follow.
  AnimalBackdrop::SetUpperLayers({});
}

TEST(AnimalBackdrop, TheExtrasAreTheSameOnEveryPaintAndStayInTheirBands) {
  for (const char* d : {AnimalArt::Cat, AnimalArt::Dog, AnimalArt::Space, AnimalArt::Butterfly})
    for (bool light : {true, false}) {
      // Two separate canvases get the same call. A generator carried over from the first call to
      // the second would make their bounds differ.
      Tests::RecordingCanvas a, b;
      AnimalBackdrop::DrawExtras(a, {900, 1000}, d, light);
      AnimalBackdrop::DrawExtras(b, {900, 1000}, d, light);
      EXPECT_EQ(Bounds(a), Bounds(b)) << d << light;
      EXPECT_EQ(a.depth, 0);
    }
  Tests::RecordingCanvas motes, stars, catLight;
  AnimalBackdrop::DrawExtras(motes, {900, 1000}, AnimalArt::Space, true);
  ASSERT_EQ(motes.drawn.size(), 40u);
  // On a height of 1000 the motes' band is cut to min(h, 260), so no centre may lie lower.
  for (const auto& d : motes.drawn) EXPECT_LE(d.bounds.center().y(), 260);
  AnimalBackdrop::DrawExtras(stars, {900, 1000}, AnimalArt::Space, false);
  ASSERT_EQ(stars.drawn.size(), 161u) << "160 stars and a shooting star";
  // A deepest star below 900 of 1000 shows that the 260 limit doesn't apply in the dark look.
  double lowest = 0;
  for (const auto& d : stars.drawn) lowest = std::max(lowest, d.bounds.center().y());
  EXPECT_GT(lowest, 900) << "the dark-look stars cover the whole height";
  AnimalBackdrop::DrawExtras(catLight, {900, 1000}, AnimalArt::Cat, true);
  EXPECT_TRUE(catLight.drawn.empty()) << "the cat design has no extras in the light look";
  // The dog's prints climb from the bottom left.
  Tests::RecordingCanvas paws;
  AnimalBackdrop::DrawExtras(paws, {900, 600}, AnimalArt::Dog, false);
  ASSERT_EQ(paws.drawn.size(), 8u);
  // The first print is placed at 600 - 52 = 548. The margin of 3 is there because the tilted paw's
  // bounds need not be centred on that point.
  EXPECT_NEAR(paws.drawn[0].bounds.center().y(), 548, 3);
  EXPECT_LT(paws.drawn[7].bounds.center().y(), paws.drawn[0].bounds.center().y());
  // A cat tile in the light look still draws its crescent, in the second moon colour.
  Tests::RecordingCanvas tile;
  AnimalBackdrop::DrawMiniExtras(tile, {120, 60}, AnimalArt::Cat, true);
  // Three stars and the crescent, which is drawn last and is therefore the one back() returns
  // below.
  ASSERT_EQ(tile.drawn.size(), 4u);
  // The opacity becomes alpha by cutting off the fraction: 255 × 0.9 = 229.5 gives 229.
  EXPECT_EQ(tile.drawn.back().fill, (AnimalBackdrop::MoonLight & 0x00FFFFFFu) | (uint32_t(255 * 0.9) << 24));
}

TEST(AnimalBackdrop, TheControlPaintsNothingBelowWidth10AndTheDesignAboveIt) {
  Tests::KitApp();
  // The look is shared by the whole program, and paintEvent reads it at each render. The last line
  // of the test puts the default design back.
  UI::Look::Set(AnimalArt::Butterfly, UI::Look::Dark);
  AnimalBackdrop backdrop;
  // 9 is the widest whole width that paintEvent still refuses.
  backdrop.resize(9, 200);
  QImage narrow(backdrop.size(), QImage::Format_ARGB32_Premultiplied);
  narrow.fill(Qt::transparent);
  // DrawChildren alone leaves out the widget's own window background, so a pixel that isn't
  // transparent can only come from painting.
  backdrop.render(&narrow, QPoint(), QRegion(), QWidget::DrawChildren);
  int painted = 0;
  for (int y = 0; y < narrow.height(); ++y)
    for (int x = 0; x < narrow.width(); ++x) painted += qAlpha(narrow.pixel(x, y)) != 0;
  EXPECT_EQ(painted, 0) << "not even the wash";
  backdrop.resize(600, 300);
  QImage wide(backdrop.size(), QImage::Format_ARGB32_Premultiplied);
  // An opaque ground colour, so that a changed pixel shows that something was drawn there.
  wide.fill(0xFF1A2230u);
  backdrop.render(&wide, QPoint(), QRegion(), QWidget::DrawChildren);
  std::filesystem::create_directories("shots");
  wide.save("shots/animal-backdrop.png");
  // At width 600 the butterfly's centre is at x = 600 - 150 = 450.
  EXPECT_NE(wide.pixel(450, 88), 0xFF1A2230u) << "the butterfly at (W - 150, 88)";
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
}

}  // namespace
}  // namespace Pylonar::Designs
