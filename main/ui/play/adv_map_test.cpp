// The area map: which areas glow, carry the current ring or the hunt ring, and take the cleared
// sprite, drawn on a recording canvas; the labels' current style; every area opens its window.
#include "main/ui/play/adv_map.h"

#include <gtest/gtest.h>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/adventure/adv_data.h"
#include "main/kit/kit_test_app.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/adv_records_kit.h"
#include "main/ui/play/adv_records_testing.h"

namespace Pylonar::UI {
namespace {

// Checks the drawing by what reaches a recording canvas, and the labels and hit boxes on the real
// panel.
struct AdvMapTest : ::testing::Test, Tests::WithKitApp {
  // Per area of a row: glow, current ring, hunt ring, and whether the cleared sprite is drawn.
  struct Area {
    bool glow = false, ring = false, hunt = false;
    // Lets whole rows be compared as vectors in one expectation.
    bool operator==(const Area&) const = default;
  };
  static std::vector<Area> Areas(const Play::AdvState& s, int first) {
    Tests::RecordingCanvas c;
    // A width of 400 gives each area 100 units, so a centre divided by 100 and cut to a whole
    // number is its index: 150 gives 1.
    const QRectF bounds(0, 0, 400, AdvMapRow::Height);
    AdvMapRow::Draw(c, bounds, s, first, 4);
    std::vector<Area> out(4);
    for (const auto& d : c.drawn) {
      if (d.kind != Tests::Drawn::Kind::Ellipse) continue;
      const int i = static_cast<int>(d.bounds.center().x() / 100);
      const double side = d.bounds.width();
      // The marks are told apart by size and by fill or outline: a filled 32 is the glow, an
      // outlined 36 the current ring, an outlined 40 the hunt ring. A change of these sizes in
      // Draw has to be made here too.
      if (d.fill && side == 32) out[static_cast<size_t>(i)].glow = true;
      if (d.stroke && side == 36) out[static_cast<size_t>(i)].ring = true;
      if (d.stroke && side == 40) out[static_cast<size_t>(i)].hunt = true;
      EXPECT_NEAR(d.bounds.center().y(), 0.55 * AdvMapRow::Height, 1e-9);
    }
    return out;
  }
};

TEST_F(AdvMapTest, CurrentAreaAndHuntRingsAndTheGlowOfClearedAreas) {
  Play::AdvState s;
  s.HeroClass = 0;
  s.Zone = 2;
  s.HuntZone = 5;
  // Zone 2 clears areas 0 and 1 and puts the ring on 2. Hunting zone 5 is the second area of the
  // second row, 5 - 4 = 1.
  EXPECT_EQ(Areas(s, 0), (std::vector<Area>{{true, false, false}, {true, false, false}, {false, true, false}, {}}));
  EXPECT_EQ(Areas(s, 4), (std::vector<Area>{{}, {false, false, true}, {}, {}}));

  // The last boss beaten: every area glows, none is current.
  s.Ascended = true;
  // The zone stays at 7, so without the ascended flag area 7 would carry the ring and have no
  // glow.
  s.Zone = 7;
  s.HuntZone = -1;
  for (int first : {0, 4}) EXPECT_EQ(Areas(s, first), std::vector<Area>(4, Area{true, false, false})) << first;
  EXPECT_EQ(AdvMapRow::Reached(s), 8);
}

TEST_F(AdvMapTest, ThePathIsDashedBetweenTheFirstAndLastCentres) {
  Play::AdvState s;
  Tests::RecordingCanvas c;
  AdvMapRow::Draw(c, QRectF(0, 0, 400, 46), s, 0, 4);
  ASSERT_FALSE(c.drawn.empty());
  // The path has to be the first thing drawn, under everything else, so it is looked for at the
  // front.
  const auto& line = c.drawn.front();
  ASSERT_EQ(line.kind, Tests::Drawn::Kind::Line);
  // The centres of the outer areas: 400 / 8 = 50 and 7 * 400 / 8 = 350.
  EXPECT_DOUBLE_EQ(line.bounds.left(), 50);
  EXPECT_DOUBLE_EQ(line.bounds.right(), 350);
  EXPECT_EQ(line.dashes, (std::vector<double>{2, 2})) << "3 on, 3 off at width 1.5";
  EXPECT_EQ(line.cap, Designs::Pen::Cap::Round);
}

TEST_F(AdvMapTest, LabelsMarkTheCurrentAreaAndEveryAreaOpensItsWindow) {
  Play::AdvState s;
  s.HeroClass = 0;
  s.Zone = 3;
  std::vector<int> opened;
  int refreshed = 0;
  std::unique_ptr<QWidget> map(AdvMap::Panel(
      s, true, [&](int a) { opened.push_back(a); }, [&] { ++refreshed; }));
  std::vector<int> current;
  for (auto* t : map->findChildren<TextBlock*>("advMapName"))
    if (t->property("current").toBool()) current.push_back(t->property("area").toInt());
  EXPECT_EQ(current, std::vector<int>{3});
  for (auto* hit : map->findChildren<AdvBox*>("advMapArea")) Tests::ReleaseOn(hit);
  // The boxes are found in the order they were created, so the numbers also show that each box
  // carries its own area.
  EXPECT_EQ(opened, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(refreshed, 8);

  s.Ascended = true;
  // The zone is still 3, yet no label may be marked once the story is over. The empty callbacks
  // are accepted, as nothing is released here.
  map.reset(AdvMap::Panel(s, true, {}, {}));
  for (auto* t : map->findChildren<TextBlock*>("advMapName")) EXPECT_FALSE(t->property("current").toBool());
}

}  // namespace
}  // namespace Pylonar::UI
