// The plant design's painter: the plant by growth (offscreen pictures for what shows, the
// recording canvas for sizes and places), the can and its drops, the step markers and the
// title marks.
#include "main/play/plant/art/plant_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <QImage>
#include <QWidget>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/play/plant/plant.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"

namespace Pylonar::Play {

using namespace Designs;
namespace {

using Play::Plant;
using Tests::Drawn;
using Tests::RecordingCanvas;

uint32_t Colour(std::string_view text) { return *UI::Ui::ParseColour(std::string(text)); }

int PixelsOf(const QImage& img, uint32_t argb) {
  const QColor want = QColor::fromRgba(argb);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor px = img.pixelColor(x, y);
      if (px.alpha() > 250 && std::abs(px.red() - want.red()) + std::abs(px.green() - want.green()) +
                                      std::abs(px.blue() - want.blue()) <= 12)
        ++n;
    }
  return n;
}

QImage PlantPicture(double growth, int month, const std::string& name) {
  return Tests::RenderPicture([&](Canvas& c) { PlantArt::DrawPlant(c, {10, 10}, 100, growth, 0, 1, month); },
                              {120, 150}, 0xFF202020u, name);
}

RecordingCanvas Record(double growth, int month = 4) {
  RecordingCanvas r;
  PlantArt::DrawPlant(r, {0, 0}, 100, growth, 8, 1, month);
  EXPECT_EQ(r.depth, 0) << growth;
  return r;
}

size_t Filled(const RecordingCanvas& r, uint32_t colour) { return r.FilledWith(colour).size(); }

TEST(PlantArt, WhatEachGrowthShows) {
  Tests::KitApp();
  const uint32_t petal = Colour(Plant::SpringPetal);
  struct Case {
    double growth;
    bool seed, leaf, bud, petals;
  };
  for (const Case& c : std::vector<Case>{{0, true, false, false, false},
                                         {1, false, true, false, false},
                                         {3, false, true, true, false},
                                         {4, false, true, false, true}}) {
    const QImage img = PlantPicture(c.growth, 4, "plant-growth-" + std::to_string(int(c.growth)));
    EXPECT_EQ(PixelsOf(img, PlantArt::SeedColor) > 0, c.seed) << c.growth;
    EXPECT_EQ(PixelsOf(img, PlantArt::LeafColor) > 0, c.leaf) << c.growth;
    EXPECT_EQ(PixelsOf(img, PlantArt::BudColor) > 0, c.bud) << c.growth;
    EXPECT_EQ(PixelsOf(img, petal) > 0, c.petals) << c.growth;
    EXPECT_GT(PixelsOf(img, PlantArt::PotColor), 500) << c.growth;
  }
}

TEST(PlantArt, ShapesAlongTheGrowth) {
  const double h = 130, gy = 0.67 * h;
  // Pot, rim and soil, then a full seed; nothing at all of the plant below 0.
  EXPECT_EQ(Record(-1).drawn.size(), 3u);
  const RecordingCanvas seed = Record(0);
  ASSERT_EQ(seed.drawn.size(), 4u);
  EXPECT_EQ(Filled(seed, PlantArt::SeedColor), 1u);

  // At 0.35 the seed is gone and the sprout stands 0.07 h high with two small leaves.
  RecordingCanvas sprout;
  PlantArt::DrawPlant(sprout, {0, 0}, 100, 0.35, 0, 1, 4);
  EXPECT_EQ(Filled(sprout, PlantArt::SeedColor), 0u);
  EXPECT_EQ(Filled(sprout, PlantArt::LeafColor), 2u);
  size_t stems = 0;
  for (const Drawn& d : sprout.drawn)
    if (d.stroke == PlantArt::StemColor) {
      ++stems;
      EXPECT_NEAR(d.bounds.bottom(), gy, 0.01);
      EXPECT_NEAR(d.bounds.height(), 0.07 * h, 0.01);
    }
  EXPECT_EQ(stems, 1u);

  // Stage 3: four leaves and the whole bud; 3.5: the bud at half strength beside half-grown
  // petals; 4 and above: the flower without a bud.
  const uint32_t petal = Colour(Plant::SpringPetal);
  const RecordingCanvas bud = Record(3);
  EXPECT_EQ(Filled(bud, PlantArt::LeafColor), 4u);
  EXPECT_EQ(Filled(bud, PlantArt::BudColor), 1u);
  EXPECT_EQ(Filled(bud, petal), 0u);
  const RecordingCanvas opening = Record(3.5);
  EXPECT_EQ(Filled(opening, (PlantArt::BudColor & 0x00FFFFFFu) | (127u << 24)), 1u);
  EXPECT_EQ(Filled(opening, petal), 6u);
  const RecordingCanvas flower = Record(4);
  EXPECT_EQ(Filled(flower, PlantArt::BudColor), 0u);
  EXPECT_EQ(Filled(flower, petal), 6u);
  EXPECT_EQ(Shapes(Record(9)), Shapes(flower));
  // Half-grown petals are half as long as full ones.
  const double full = flower.FilledWith(petal)[0].bounds.height(), half = opening.FilledWith(petal)[0].bounds.height();
  EXPECT_NEAR(half / full, 0.5, 0.01);
}

TEST(PlantArt, WinterPetalsAreOutlined) {
  Tests::KitApp();
  for (int month = 1; month <= 12; ++month) {
    const bool winter = month == 12 || month <= 2;
    const RecordingCanvas r = Record(4, month);
    size_t outlined = 0;
    for (const Drawn& d : r.drawn) outlined += d.stroke == PlantArt::PetalEdge;
    EXPECT_EQ(outlined, winter ? 6u : 0u) << month;
  }
  // Four times enlarged, so that the thin outline covers whole pixels.
  auto enlarged = [](int month, const std::string& name) {
    return Tests::RenderPicture(
        [month](Canvas& c) {
          Pushed pushed(c);
          pushed.Transform(QTransform::fromScale(4, 4));
          PlantArt::DrawPlant(c, {10, 10}, 100, 4, 0, 1, month);
        },
        {480, 600}, 0xFF202020u, name);
  };
  const QImage winter = enlarged(1, "plant-winter"), spring = enlarged(4, "plant-spring");
  EXPECT_GT(PixelsOf(winter, PlantArt::PetalEdge), 0);
  EXPECT_EQ(PixelsOf(spring, PlantArt::PetalEdge), 0);
}

TEST(PlantArt, LeavesDropsAndCan) {
  RecordingCanvas leaves;
  PlantArt::DrawLeaf(leaves, {0, 0}, 0.5, 0, 1);
  EXPECT_TRUE(leaves.drawn.empty());
  PlantArt::DrawLeaf(leaves, {0, 0}, 0.51, 0, 1);
  EXPECT_EQ(leaves.drawn.size(), 1u);

  struct Case {
    double fill;
    size_t shapes;
    uint32_t first;  // the drop's fill, else its outline
  };
  for (const Case& c : std::vector<Case>{{1, 1, PlantArt::WaterColor},
                                         {0.5, 2, PlantArt::WaterColor},
                                         {0, 1, (PlantArt::WaterColor & 0x00FFFFFFu) | (114u << 24)}}) {
    RecordingCanvas r;
    PlantArt::DrawDrop(r, {50, 50}, 26, c.fill, 1);
    ASSERT_EQ(r.drawn.size(), c.shapes) << c.fill;
    EXPECT_EQ(r.drawn[0].fill.value_or(r.drawn[0].stroke.value_or(0)), c.first) << c.fill;
    // The 22 × 26 box's point (11, 15) sits on the centre: the drop spans 4..18 × 2..24.
    EXPECT_NEAR(r.drawn[0].path.boundingRect().left(), 50 - 7, 0.01);
    EXPECT_NEAR(r.drawn[0].path.boundingRect().top(), 50 - 13, 0.01);
  }
  RecordingCanvas can;
  PlantArt::DrawCan(can, {0, 0}, 60, 0);
  EXPECT_EQ(can.depth, 0);
  EXPECT_EQ(can.drawn.size(), 4u);
  EXPECT_EQ(can.drawn.back().bounds, QRectF(55, 8, 6, 6));  // the sprinkler head
}

TEST(PlantArt, ConnectingSceneWatersThePlant) {
  // The can swings from 19° at t = 0; its five drops stand at p = 0, 0.2 ... 0.8, the first
  // one on the point below the tilted sprinkler head.
  RecordingCanvas r;
  PlantArt::DrawConnectScene(r, 0, false, 0);
  EXPECT_EQ(r.depth, 0);
  const double a = 19 * std::numbers::pi / 180;
  const QPointF start(49.8 + 43.4 * std::cos(a) + 26.6 * std::sin(a), 97.4 + 43.4 * std::sin(a) - 26.6 * std::cos(a) + 4);
  std::vector<QPointF> drops;
  for (const Drawn& d : r.drawn)
    if (d.fill && (*d.fill & 0x00FFFFFFu) == (PlantArt::WaterColor & 0x00FFFFFFu) && d.bounds.width() < 8)
      drops.push_back(QPointF(d.bounds.center().x(), d.bounds.top() + 13.0 / 26 * 8));
  ASSERT_EQ(drops.size(), 5u);
  EXPECT_NEAR(drops[0].x(), start.x(), 0.01);
  EXPECT_NEAR(drops[0].y(), start.y(), 0.01);
  EXPECT_NEAR(drops[2].x(), start.x() + (124 - start.x()) * 0.4, 0.01);
  // A new plant is shown at stage 2 at least: four leaves and no seed.
  EXPECT_EQ(Filled(r, PlantArt::LeafColor), 4u);
  EXPECT_EQ(Filled(r, PlantArt::SeedColor), 0u);
  // The terminal shows a prompt on the pot instead of a screen.
  RecordingCanvas shell;
  PlantArt::DrawConnectScene(shell, 0, true, 0);
  auto glyph = [](const RecordingCanvas& c, Drawn::Kind kind) {
    size_t n = 0;
    for (const Drawn& d : c.drawn) n += d.kind == kind && d.stroke == PlantArt::GlyphColor;
    return n;
  };
  EXPECT_EQ(glyph(r, Drawn::Kind::Rect), 1u);
  EXPECT_EQ(glyph(shell, Drawn::Kind::Rect), 0u);
  EXPECT_EQ(glyph(shell, Drawn::Kind::Path), 2u);
}

TEST(PlantArt, MiniAndStepMarkers) {
  // The tile shows at least stage 2, the flower from stage 4 on.
  auto mini = [](int growth) {
    RecordingCanvas r;
    PlantArt::DrawMini(r, {100, 70}, growth);
    return r;
  };
  RecordingCanvas stage2;
  PlantArt::DrawPlant(stage2, {50 - 0.21 * 70, 70 - 1.3 * 0.42 * 70 - 2}, 0.42 * 70, 2, 0, 1);
  EXPECT_EQ(Shapes(mini(0)), Shapes(stage2));
  EXPECT_EQ(Shapes(mini(15)), Shapes(stage2));
  EXPECT_NEAR(mini(0).Extent().bottom(), 68, 0.01);
  EXPECT_EQ(mini(300).FilledWith(Colour(Plant::FlowerColours(0).centre)).size(), 1u);

  // Done: a full drop; current: an outlined one pulsing between 14.72 and 17.28; pending: a
  // faint outline.
  auto step = [](int index, double t) {
    RecordingCanvas r;
    PlantArt::DrawStepMark(r, {20, 20}, index, 1, t);
    return r;
  };
  EXPECT_EQ(step(0, 0).drawn[0].fill, PlantArt::WaterColor);
  EXPECT_EQ(step(2, 0).drawn[0].stroke, (PlantArt::WaterColor & 0x00FFFFFFu) | (91u << 24));
  const double rest = step(1, 0).drawn[0].path.boundingRect().height();
  const double big = step(1, std::numbers::pi / 8).drawn[0].path.boundingRect().height();
  const double small = step(1, 3 * std::numbers::pi / 8).drawn[0].path.boundingRect().height();
  EXPECT_NEAR(big / rest, 1.08, 1e-6);
  EXPECT_NEAR(small / rest, 0.92, 1e-6);
  EXPECT_EQ(step(1, 0).drawn.size(), 2u);
}

TEST(PlantArt, TitleMarksShowThePlantAndItsPoints) {
  Tests::KitApp();
  auto marks = PlantArt::TitleMarks(42);
  ASSERT_EQ(marks.size(), 2u);
  auto drawn = marks[0]->findChildren<Designs::Drawn*>();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0]->sizeHint(), QSize(36, 47));
  auto texts = marks[1]->findChildren<UI::TextBlock*>();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->FullText(), "42점");
  EXPECT_EQ(texts[1]->FullText(), QString::fromStdString(Plant::Label(42)));
  for (QWidget* w : marks) delete w;
}

}  // namespace
}  // namespace Pylonar::Play
