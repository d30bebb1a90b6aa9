/*
 * Pins down how a hero picture is built and drawn, from the saved state to the canvas. LookOf
 * turns an AdvState into a Look, AdvHeroPic composes key grids and pixels for a class and frame,
 * and Draw puts the result on a RecordingCanvas whose entries the tests read back. Helpers build
 * looks, filter recorded shapes by kind and turn grid indexes into cells. The last test paints
 * through a real QPainter instead, saves a picture and counts painted pixels.
 */
#include "main/play/adventure/art/adv_hero.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>

#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

struct Heroes : ::testing::Test, Tests::WithKitApp {};

// Only the weapon, the first of the five slots, is worn. A code is region * 5 + rarity, so regions
// 0 to 7 with rarities 0 to 4 fill 0 to 39 and 40 is left to mean an empty slot.
AdvHero::Look LookWith(int cls, int weaponRegion, int weaponRarity, int enhance, bool cape = true) {
  return AdvHero::Look(cls, {weaponRegion, 0, 0, 0, 0}, {weaponRarity, 0, 0, 0, 0}, {weaponRegion * 5 + weaponRarity, 40, 40, 40, 40},
                       cape, enhance, 0xFF112233u, 0xFF445566u);
}

// The pointers lead into c.drawn, so the canvas must outlive the result and must not be drawn on
// in between.
std::vector<const Drawn*> Of(const RecordingCanvas& c, Drawn::Kind kind) {
  std::vector<const Drawn*> out;
  for (const auto& d : c.drawn)
    if (d.kind == kind) out.push_back(&d);
  return out;
}

// Where a key sits in a composed grid of class c.
std::vector<QPoint> CellsOf(const std::string& keys, int cls, char key) {
  // The grid is one string stored row by row: with a width of 20, index 45 is column 5 of row 2.
  std::vector<QPoint> out;
  const int w = AdvHero::GridWidth(cls);
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) out.emplace_back(static_cast<int>(i) % w, static_cast<int>(i) / w);
  return out;
}

TEST_F(Heroes, LooksFromTheState) {
  // Without a state every slot is empty, and the class is still clamped: 5 becomes 2 and -1
  // becomes 0.
  const auto none = AdvHero::LookOf(nullptr, 5);
  EXPECT_EQ(none.Class, 2);
  EXPECT_EQ(none.Codes, (std::array<int, 5>{40, 40, 40, 40, 40}));
  EXPECT_FALSE(none.Cape);
  EXPECT_EQ(AdvHero::LookOf(nullptr, -1).Class, 0);

  AdvState s;
  // Weapons are kept per class, so this one shows only for class 1. Region 3 with rarity 4 gives
  // code 3 * 5 + 4 = 19.
  s.Weapons[1] = Item{0, 1, 3, 4, 100, 1, false};
  // Region 9 is beyond the last drawn one and is clamped to 7: 7 * 5 + 2 = 37.
  s.Gear[2] = Item{2, 4, 9, 2, 50, 2, false};
  s.Enhance[0] = 7;
  const auto look = AdvHero::LookOf(&s, 1);
  EXPECT_EQ(look.Codes, (std::array<int, 5>{19, 40, 37, 40, 40})) << "region 9 is drawn as region 7";
  EXPECT_TRUE(look.Glow());
  EXPECT_TRUE(look.Cape);
  EXPECT_EQ(look.CapeColor, 0xFFE0A526u) << "the golden cape without a cape decoration";
  EXPECT_EQ(look.Enhance, 7);
  // The key must tell the looks of two classes apart even when they come from the same state.
  EXPECT_NE(look.Key, AdvHero::LookOf(&s, 0).Key);
}

TEST_F(Heroes, CapeCellsFlutterAndRest) {
  // Frame 7 is the resting pose, which has no cape cells at all.
  EXPECT_TRUE(AdvHero::CapeCells(0, 7).empty());
  const auto still = AdvHero::CapeCells(0, 0), flutter = AdvHero::CapeCells(0, 2);
  auto leftOf = [](const std::vector<AdvHero::CapeCell>& cells, int row) {
    // 99 lies right of any cell, so a row without cape cells would return 99 and fail the
    // comparisons below.
    int left = 99;
    for (const auto& c : cells)
      if (c.y == row) left = std::min(left, c.x);
    return left;
  };
  // Anchor (top 9, right 2): row i starts at 1 - i / 2.
  EXPECT_EQ(leftOf(still, 9), 1);
  // Row 14 is i = 5, and 1 - 5 / 2 in whole numbers is -1: the cape may reach left of the sprite's
  // own columns.
  EXPECT_EQ(leftOf(still, 14), -1);
  EXPECT_EQ(leftOf(flutter, 13), leftOf(still, 13) - 1) << "the two bottom rows reach one further left";
  EXPECT_EQ(leftOf(flutter, 14), -2);
  EXPECT_EQ(leftOf(flutter, 12), leftOf(still, 12));
  for (const auto& c : still)
    if (c.y == 14) {
      EXPECT_TRUE(c.edge) << "the bottom row is all edge";
    }
}

TEST_F(Heroes, GridOverlaysMarksAndOutline) {
  for (int cls = 0; cls < 3; ++cls) {
    for (int f = 0; f < 8; ++f) {
      const auto px = AdvHeroPic::Pixels(cls, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {40, 40, 40, 40, 40}, f);
      ASSERT_EQ(px.size(), static_cast<size_t>(AdvHero::SpriteWidth(cls) * AdvHero::SpriteHeight(cls)));
      // The outline keeps the border ring one pixel wide: the corners stay empty.
      EXPECT_EQ(px[0], 0u);
    }
  }
  // The resting pose holds the weapon one row lower than the standing one.
  const auto stand = CellsOf(AdvHeroPic::Keys(0, {2, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0), 0, 'W');
  const auto rest = CellsOf(AdvHeroPic::Keys(0, {2, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 7), 0, 'W');
  ASSERT_FALSE(stand.empty());
  // Rows count downwards, so the smallest y is the top of the weapon and a larger one means it is
  // held lower.
  int standTop = 99, restTop = 99;
  for (auto p : stand) standTop = std::min(standTop, p.y());
  for (auto p : rest) restTop = std::min(restTop, p.y());
  EXPECT_EQ(restTop, standTop + 1);
  // A rare weapon (rarity 3, swung level in pose 5) gets its J mark at the rightmost weapon cell
  // and Y marks on every other cell of its top row.
  const std::string plain = AdvHeroPic::Keys(0, {2, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, 5);
  // Same class, region and frame as the plain grid, so differences between the two come from the
  // rarity alone.
  const std::string rare = AdvHeroPic::Keys(0, {2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, 5);
  auto weapon = CellsOf(plain, 0, 'W');
  // The strict comparison keeps the first cell found in a column. As cells come row by row, that
  // is the topmost of the rightmost ones, where the mark is expected.
  QPoint right = weapon[0];
  for (auto p : weapon)
    if (p.x() > right.x()) right = p;
  EXPECT_EQ(rare[static_cast<size_t>(right.y() * AdvHero::GridWidth(0) + right.x())], 'J');
  EXPECT_FALSE(CellsOf(rare, 0, 'Y').empty());
  EXPECT_TRUE(CellsOf(plain, 0, 'J').empty()) << "rarity 1 is unmarked";
  // Frames run from 0 to 7; 8 is the first one refused.
  EXPECT_THROW(AdvHeroPic::Pixels(0, {}, {}, {40, 40, 40, 40, 40}, 8), std::out_of_range);
}

TEST_F(Heroes, GearColoursFollowTheLookCode) {
  const auto bare = AdvHeroPic::Pixels(0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {40, 40, 40, 40, 40}, 0);
  // Code 17 is region 3 with rarity 2 (3 * 5 + 2), matching the two arrays before it.
  const auto worn = AdvHeroPic::Pixels(0, {0, 3, 0, 0, 0}, {0, 2, 0, 0, 0}, {40, 17, 40, 40, 40}, 0);
  size_t differ = 0;
  // Each comparison adds 0 or 1. Both pictures are of the same class and so of equal size, which
  // lets one index serve both.
  for (size_t i = 0; i < bare.size(); ++i) differ += bare[i] != worn[i];
  EXPECT_GT(differ, 10u) << "the body piece recolours the torso";
}

// Before any gear the three classes tell apart at a glance: each wears its own colour, the
// one most of its picture shows.
TEST_F(Heroes, TheThreeClassesLookApartWithNothingWorn) {
  std::array<uint32_t, 3> main{};
  for (int cls = 0; cls < 3; ++cls) {
    // Pixels of value 0 are the empty ones and are left out, or the background could win the
    // count.
    std::map<uint32_t, int> count;
    for (uint32_t p : AdvHeroPic::Pixels(cls, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {40, 40, 40, 40, 40}, 0))
      if (p) ++count[p];
    main[static_cast<size_t>(cls)] =
        std::max_element(count.begin(), count.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  }
  EXPECT_NE(main[0], main[1]);
  EXPECT_NE(main[1], main[2]);
  EXPECT_NE(main[0], main[2]);
  // The archer holds an upright bow (its string a column of cells), the knight a slanted sword.
  auto tallestColumn = [](int cls) {
    // Counts the weapon cells in each column whether or not they touch. An upright string piles up
    // in one column, while a slanted blade leaves only a cell or two in each.
    std::map<int, int> perColumn;
    for (QPoint p : CellsOf(AdvHeroPic::Keys(cls, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0), cls, 'W')) ++perColumn[p.x()];
    int most = 0;
    for (auto [x, n] : perColumn) most = std::max(most, n);
    return most;
  };
  EXPECT_GE(tallestColumn(1), 5);
  EXPECT_LE(tallestColumn(0), 2);
}

TEST_F(Heroes, DrawGlowCapeFlashAndSparkle) {
  {
    // At an opacity of 0.01 nothing at all is recorded, not even the cape.
    RecordingCanvas c;
    AdvHero::Draw(c, LookWith(0, 0, 4, 0), 0, 10, 10, 2, false, false, 0.01, 0);
    EXPECT_TRUE(c.drawn.empty());
  }
  {
    RecordingCanvas c;
    AdvHero::Draw(c, LookWith(0, 0, 4, 0), 0, 10, 10, 2, false, false, 0.3, 0);
    EXPECT_TRUE(Of(c, Drawn::Kind::Ellipse).empty()) << "no glow at 0.3";
    RecordingCanvas bright;
    AdvHero::Draw(bright, LookWith(0, 0, 4, 0), 0, 10, 10, 2, false, false, 1, 0);
    ASSERT_EQ(Of(bright, Drawn::Kind::Ellipse).size(), 1u);
    EXPECT_EQ(Of(bright, Drawn::Kind::Ellipse)[0]->fillKind, Designs::Brush::Kind::Radial);
  }
  // Finds the sparkle as the first filled rectangle that isn't white. The look has no cape, whose
  // rectangles would be mistaken for it. The entry is returned as a copy because the canvas ends
  // with the call.
  auto sparkOf = [](int enhance, int frame, bool mirror, bool flash) -> std::optional<Drawn> {
    RecordingCanvas c;
    AdvHero::Draw(c, LookWith(0, 0, 1, enhance, false), frame, 0, 0, 1, mirror, flash, 1, 0);
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Rect && d.fill && (*d.fill & 0xFFFFFFu) != 0xFFFFFFu) return d;
    return std::nullopt;
  };
  EXPECT_FALSE(sparkOf(4, 0, false, false));
  ASSERT_TRUE(sparkOf(5, 0, false, false));
  EXPECT_EQ(*sparkOf(5, 0, false, false)->fill, AdvHero::SparkForged);
  // The sprite is 26 columns wide, so W - 2 is 24; mirrored, that column becomes 26 - 1 - 24 = 1.
  EXPECT_EQ(sparkOf(5, 0, false, false)->bounds, QRectF(24, 3, 1, 1)) << "column W - 2, row 3";
  EXPECT_EQ(*sparkOf(10, 0, false, false)->fill, AdvHero::SparkMaster);
  EXPECT_EQ(sparkOf(5, 0, true, false)->bounds, QRectF(1, 3, 1, 1)) << "column 1 when mirrored";
  EXPECT_FALSE(sparkOf(5, 7, false, false)) << "none while resting";
  EXPECT_FALSE(sparkOf(5, 0, false, true)) << "none while flashing";

  RecordingCanvas flash;
  // Enhancement 0 gives no sparkle, so the rectangles recorded here belong to the cape. The second
  // image is the flash laid over the hero at half opacity.
  AdvHero::Draw(flash, LookWith(0, 0, 1, 0), 2, 0, 10, 1, false, true, 1, 0);
  const auto images = Of(flash, Drawn::Kind::Image);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_DOUBLE_EQ(images[1]->opacity, 0.5);
  EXPECT_EQ(images[0]->bounds.top(), 9) << "frame 2 stands one pixel higher";
  for (const auto* r : Of(flash, Drawn::Kind::Rect)) EXPECT_EQ(*r->fill, 0xFFFFFFFFu) << "a white cape";
  EXPECT_EQ(flash.depth, 0);
}

TEST_F(Heroes, DrawFitScales) {
  RecordingCanvas small, large;
  AdvHero::DrawFit(small, LookWith(0, 0, 0, 0, false), QRectF(0, 0, 10, 10));
  AdvHero::DrawFit(large, LookWith(0, 0, 0, 0, false), QRectF(0, 0, 80, 80));
  // The scale is a whole number and never drops below 1, so in a box of 10 the picture keeps its
  // 26 pixels and overhangs.
  EXPECT_EQ(Of(small, Drawn::Kind::Image)[0]->bounds.width(), 26);
  // Scale 4 makes the picture 104 wide in a box of 80, so the width doesn't limit the scale; 18
  // rows * 4 = 72 still fit the height.
  EXPECT_EQ(Of(large, Drawn::Kind::Image)[0]->bounds.width(), 26 * 4);
}

TEST_F(Heroes, ThreeHeroesOnScreen) {
  // Each hero takes 26 * 6 = 156 pixels and a gap of 10, so they start at 10, 176 and 342 and the
  // last ends at 498 of 508.
  QImage shot(3 * 26 * 6 + 40, 18 * 6 + 20, QImage::Format_ARGB32_Premultiplied);
  shot.fill(0xFF30364Au);
  {
    // The inner block ends the painter before the image is saved and its pixels are read.
    QPainter p(&shot);
    Designs::PainterCanvas c(p);
    for (int cls = 0; cls < 3; ++cls) {
      // Codes must agree with the regions and rarities: for class 1 the weapon is region 2, rarity
      // 3, so 2 * 5 + 3 = 13. Enhancements 0, 5 and 10 show no sparkle, the forged one and the
      // master one.
      const auto look = AdvHero::Look(cls, {cls * 2, 3, 5, 1, 6}, {4 - cls, 2, 3, 1, 2},
                                      {cls * 2 * 5 + 4 - cls, 17, 28, 6, 32}, true, 5 * cls, 0xFFC8283Cu, 0xFF7A1424u);
      AdvHero::Draw(c, look, cls == 2 ? 6 : 0, 10 + cls * (26 * 6 + 10), 10, 6, false, false, 1, 0.2);
    }
  }
  // QImage::save doesn't create folders, so the folder has to exist first.
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(PYLONAR_SHOTS "/adventure-heroes.png");
  // Each hero fills its own box with more than the background.
  for (int cls = 0; cls < 3; ++cls) {
    int painted = 0;
    for (int y = 10; y < 10 + 18 * 6; ++y)
      for (int x = 10 + cls * 166; x < 10 + cls * 166 + 26 * 6; ++x) painted += shot.pixel(x, y) != 0xFF30364Au;
    // A fifth of the 156 * 108 box, 3369 pixels, must differ from the background.
    EXPECT_GT(painted, 26 * 18 * 36 / 5) << "hero " << cls;
  }
}

}  // namespace
}  // namespace Pylonar::Play
