/*
 * Checks the affix rolls and text panel of gear items, then the chest animation and the panels
 * that go with opening chests. Make builds items with chosen fields, and the roll tests compare
 * results with the pools and the Min and Max tables. The drawing tests read a RecordingCanvas, or
 * a real image for the beam. The results panel is driven by calling Step by hand, so its timing is
 * counted in ticks and needs no waiting.
 */
#include "main/play/adventure/art/adv_item_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QLabel>
#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/art/adv_chest_fx.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

struct ItemLines : ::testing::Test, Tests::WithKitApp {};

// The second field is the item's kind: 1 for weapons and slot + 2 otherwise, so slot 3 gets kind
// 5.
Item Make(int slot, int region, int rarity, int power = 1000, int seed = 5, bool setPiece = false) {
  return Item{slot, slot == 0 ? 1 : slot + 2, region, rarity, power, seed, setPiece};
}

TEST_F(ItemLines, AffixRolls) {
  // The last case has a slot beyond the pools: 9 falls back to pool 6, which has enough kinds for
  // rarity 3.
  const struct {
    Item item;
    size_t count;
  } cases[] = {{Make(0, 3, 0), 0}, {Make(0, 3, 1), 1}, {Make(0, 3, 4), 4}, {Make(3, 1, 4), 4}, {Make(4, 7, 2), 2},
               {Make(9, 0, 3), 3}};
  for (const auto& k : cases) {
    const auto rolled = AdvAffix::Roll(k.item);
    ASSERT_EQ(rolled.size(), k.count) << k.item.Printed();
    std::set<int> kinds;
    const auto& pool = AdvAffix::Pool(k.item.Slot);
    for (auto [kind, value] : rolled) {
      kinds.insert(kind);
      EXPECT_NE(std::find(pool.begin(), pool.end(), kind), pool.end()) << "kind " << kind << " from the slot's pool";
      // The same scaling as in Roll, applied to both ends of the range. The 0.5 and the cut to int
      // must match too, or values at the limits would fail.
      const double scale = (k.item.Region * 0.25 + 1) * (1 + k.item.Rarity * 0.15);
      EXPECT_GE(value, static_cast<int>(AdvAffix::Min[kind] * scale + 0.5));
      EXPECT_LE(value, static_cast<int>(AdvAffix::Max[kind] * scale + 0.5));
    }
    EXPECT_EQ(kinds.size(), rolled.size()) << "no kind twice";
  }
  // A slot 3 item of rarity 4 carries its whole pool.
  std::set<int> all;
  for (auto [kind, v] : AdvAffix::Roll(Make(3, 1, 4))) all.insert(kind);
  EXPECT_EQ(all, (std::set<int>{1, 2, 3, 4}));
  // The top of kind 3 (maximum 15) on a zone 7 legendary: 2.75 x 15 x 1.6 + 0.5, truncated.
  int top = 0;
  // The seed changes which kinds and amounts are drawn, so seeds are tried until the highest value
  // turns up; the loop stops early once it does.
  for (int seed = 0; seed < 400 && top < 66; ++seed)
    for (auto [kind, v] : AdvAffix::Roll(Make(0, 7, 4, 1000, seed)))
      if (kind == 3) top = std::max(top, v);
  EXPECT_EQ(top, 66);
}

TEST_F(ItemLines, SameItemSameLinesAndPowerChangesThem) {
  const Item item = Make(0, 2, 3);
  EXPECT_EQ(AdvAffix::Lines(item), AdvAffix::Lines(item));
  Item stronger = item;
  // Power enters the roll's seed times 31, so one point is enough to start a different random
  // sequence.
  stronger.Power += 1;
  EXPECT_NE(AdvAffix::Roll(item), AdvAffix::Roll(stronger));
}

TEST_F(ItemLines, BuildStacksNameSetAffixesAndHint) {
  AdvState s;
  s.HeroClass = 0;
  s.Pieces = 0b111 << 10;  // three pieces of zone 2
  // Copies the label texts out and then deletes the panel, which Build hands over without a
  // parent. A panel can therefore be passed in only once.
  auto texts = [](QWidget* panel) {
    std::vector<QString> out;
    for (auto* l : panel->findChildren<QLabel*>()) out.push_back(l->text());
    delete panel;
    return out;
  };
  EXPECT_TRUE(texts(AdvItemLines::Build(s, Make(1, 2, 0), true, true, 12.5)).empty()) << "rarity 0: nothing";
  const auto legend = texts(AdvItemLines::Build(s, Make(0, 2, 4), true, true, 12.5));
  EXPECT_EQ(legend.size(), 1u + 4u + 1u) << "name, four affixes, hint";
  // With affixes and hint both off, the set line is the only one left.
  const auto piece = texts(AdvItemLines::Build(s, Make(2, 2, 2, 500, 1, true), false, false, 12.5));
  ASSERT_EQ(piece.size(), 1u);
  EXPECT_TRUE(piece[0].contains("3/5")) << piece[0].toStdString();
}

TEST_F(ItemLines, ChestAnimation) {
  const Spr& chest = AdvData::Sprites().ChestSprite();
  // Whole-number scale that keeps the chest within 44 pixels, but never below 1 for a wider
  // sprite.
  const int k = std::max(1, 44 / chest.Width);
  const QRectF bounds(0, 0, 412, 130);
  // The pointers lead into the canvas, which must still exist when they are read.
  auto images = [](const RecordingCanvas& c) {
    std::vector<const Drawn*> out;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image) out.push_back(&d);
    return out;
  };
  // Without a best chest only the resting chest, whatever the progress.
  RecordingCanvas rest;
  AdvChestFx::Draw(rest, bounds, 0.8, std::nullopt, false);
  ASSERT_EQ(rest.drawn.size(), 1u);
  // Centred on 206, half of 412, with its bottom at 0.92 * 130 = 119.6 before rounding to whole
  // pixels.
  EXPECT_EQ(rest.drawn[0].bounds,
            QRectF(std::nearbyint(206 - k * chest.Width / 2.0), std::nearbyint(0.92 * 130 - k * chest.Height), k * chest.Width,
                   k * chest.Height));
  AdvChest::Opened legend{0, Make(0, 1, 4), 4, true, 0, false};
  // Reads the dimming layer: if the first shape drawn covers the whole bounds, its alpha from 0 to
  // 1, otherwise 0. The layer has to be drawn first to be seen here.
  auto dim = [&](double t) -> double {
    RecordingCanvas c;
    AdvChestFx::Draw(c, bounds, t, legend, false);
    const auto& first = c.drawn.front();
    return first.bounds == bounds && first.fill ? (*first.fill >> 24) / 255.0 : 0;
  };
  // Alpha is stored in 256 steps, so 0.45 can't come back exactly.
  EXPECT_NEAR(dim(0.51), 0.45, 0.01);
  EXPECT_EQ(dim(0.40), 0);
  EXPECT_EQ(dim(0.62), 0);
  // At the end the item stands above the chest at full opacity.
  RecordingCanvas end;
  AdvChestFx::Draw(end, bounds, 1, legend, false);
  const auto shown = images(end);
  ASSERT_EQ(shown.size(), 2u);
  // y grows downwards, so a bottom smaller than the chest's top means the item is clear above it.
  EXPECT_LT(shown[1]->bounds.bottom(), shown[0]->bounds.top());
  EXPECT_DOUBLE_EQ(shown[1]->opacity, 1);

  QImage shot(412, 130, QImage::Format_ARGB32_Premultiplied);
  shot.fill(0xFF1B1E2Cu);
  {
    // The painter must be finished before the image is saved and read.
    QPainter p(&shot);
    Designs::PainterCanvas c(p);
    AdvChestFx::Draw(c, bounds, 0.8, legend, true);
  }
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(PYLONAR_SHOTS "/adventure-chest.png");
  EXPECT_NE(shot.pixel(206, 20), 0xFF1B1E2Cu) << "the beam above the chest";
  EXPECT_EQ(shot.pixel(5, 5), 0xFF1B1E2Cu) << "the corner stays dark";
}

TEST_F(ItemLines, ResultsRevealRowsThenTypeAndCount) {
  AdvState s;
  // The legendary is second in the opened list, yet its row is expected last.
  const std::vector<AdvChest::Opened> opened = {{0, Make(1, 0, 2), 2, false, 0, false},
                                                {0, Make(0, 3, 4), 4, true, 0, false},
                                                {0, Make(2, 0, 1), 1, false, 0, false}};
  AdvChestFx::ResultsPanel panel(s, opened, 3, false);
  ASSERT_EQ(panel.Rows(), 3);
  auto labels = [](QWidget* w) { return w->findChildren<QLabel*>(); };
  // The legendary is shown last, in the large title.
  EXPECT_EQ(labels(panel.Row(2))[0]->font().pixelSize(), 15);
  EXPECT_EQ(labels(panel.Row(0))[0]->font().pixelSize(), 13);
  // Waiting times rounded up to ticks of 45 ms: 204 / 45 = 4 and 464 / 45 = 10. The rows therefore
  // appear after steps 4, 8 and 18.
  const int64_t ticks160 = (160 + 44) / 45, ticks420 = (420 + 44) / 45;
  for (int i = 0; i < ticks160; ++i) panel.Step();
  EXPECT_EQ(panel.Revealed(), 1);
  for (int i = 0; i < ticks160; ++i) panel.Step();
  EXPECT_EQ(panel.Revealed(), 2);
  for (int i = 0; i < ticks420 - 1; ++i) panel.Step();
  EXPECT_EQ(panel.Revealed(), 2) << "the best row waits 420 ms";
  panel.Step();
  EXPECT_EQ(panel.Revealed(), 3);
  // Taken right at the reveal, so that the text three steps later can be seen to have changed.
  const QString typedStart = labels(panel.Row(2))[0]->text();
  for (int i = 0; i < 3; ++i) panel.Step();
  EXPECT_NE(labels(panel.Row(2))[0]->text(), typedStart) << "the legendary's name types out";
  // Enough further steps for the counter to reach the total of 3.
  for (int i = 0; i < 60; ++i) panel.Step();
  EXPECT_TRUE(panel.Counter().contains("3")) << panel.Counter().toStdString();
}

TEST_F(ItemLines, PityPanel) {
  AdvState s;
  s.LegendPity = 139;
  // The panel comes without an owner, so the test deletes it.
  QWidget* nearly = AdvChestFx::PityPanel(s);
  EXPECT_TRUE(nearly->findChildren<QLabel*>()[0]->text().contains("1"));
  delete nearly;
}

}  // namespace
}  // namespace Pylonar::Play
