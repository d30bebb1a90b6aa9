/*
 * Checks the case's geometry with plain numbers and its painting through a recording canvas, which
 * lists the shapes and clips that Draw issues. Most checks count or compare entries of that list,
 * so they depend on the order and number of drawing calls, not just on the look. The last test
 * paints real pixels and samples a few places whose content follows from the geometry.
 */
#include "main/play/bugs/art/bug_case.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QFile>
#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play::Bugs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

constexpr int Legend = 12;  // a tier-4 kind of the first group

// Builds a log with one like entry for each given kind. An empty list still yields a map, just
// without entries, so the pointer in the log is set either way.
BugLog Caught(std::initializer_list<int> kinds) {
  auto entries = std::make_shared<BugLog::Entries>();
  for (int k : kinds) (*entries)[k] = BugEntry{1, 10, 1700000000000, "", 0};
  BugLog log;
  log.Caught = entries;
  return log;
}

std::vector<int> Group(int index) { return BugLabels::GroupIds(index); }

// Recognises a corner piece by its linear gradient of three stops; the shadows along the backing's
// edges have two. Giving another part three stops would upset this count.
int CornerPieces(const RecordingCanvas& c) {
  int n = 0;
  for (const auto& d : c.drawn) n += d.fillKind == Designs::Brush::Kind::Linear && d.stops.size() == 3;
  return n;
}

class BugCaseTest : public ::testing::Test {
 protected:
  // The sprites are cut from a sheet, so it must be loaded before anything is drawn. The CaseGeo
  // test does without this fixture because it is arithmetic alone.
  void SetUp() override {
    Tests::KitApp();
    QFile sheet(BugSprites::SheetAsset);
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly)) << "the packaged sheet";
    BugSprites::ReplaceSheet(QImage::fromData(sheet.readAll(), "PNG"));
    ASSERT_NE(BugSprites::Sheet(), nullptr);
  }
};

// At a drawn width of 268 the large case has scale 1. Its grid then spans 10 to 258 across and 11
// to 227 down, which is why (3, 3) and (260, 230) miss while (257.9, 226.9) still hits the last
// cell.
TEST(CaseGeo, MeasuresCellsAndHitsTheFirstCellOnASharedEdge) {
  const CaseGeo large(4, 3, true), small(4, 3, false);
  EXPECT_EQ(large.Width(), 268);
  EXPECT_EQ(large.Height(), 238);
  EXPECT_EQ(small.Width(), 216);
  EXPECT_EQ(small.Height(), 174);
  EXPECT_EQ(large.CellRect(5, 268), QRectF(72, 83, 62, 72));
  EXPECT_EQ(large.CellRect(5, 536), QRectF(144, 166, 124, 144)) << "scales with the drawn width";
  struct Case {
    QPointF p;
    int hit;
  } cases[] = {{{72.1, 84}, 5},        {{71.9, 84}, 4},   {{72, 84}, 4} /* the edge of 4 and 5 */,
               {{72.1, 83}, 1} /* the top edge of 5 is also the bottom edge of 1 */,
               {{3, 3}, -1},           {{260, 230}, -1},  {{257.9, 226.9}, 11}};
  for (const auto& k : cases) EXPECT_EQ(large.HitTest(k.p, 268), k.hit) << k.p.x() << "," << k.p.y();
}

TEST_F(BugCaseTest, CornerPiecesComeWithTheFirstCatchAndTheGrainWithTheSeed) {
  const auto kinds = Group(0);
  RecordingCanvas none, one;
  BugCase::Draw(none, CaseGeo(4, 3, true), kinds, Caught({}), {0, 0}, 268, nullptr, false, -1, 3);
  BugCase::Draw(one, CaseGeo(4, 3, true), kinds, Caught({kinds[4]}), {0, 0}, 268, nullptr, false, -1, 3);
  EXPECT_EQ(CornerPieces(none), 0);
  EXPECT_EQ(CornerPieces(one), 4);
  EXPECT_EQ(none.depth, 0);

  auto grain = [&](int seed, bool large) {
    RecordingCanvas c;
    BugCase::Draw(c, CaseGeo(4, 3, large), kinds, Caught({}), {0, 0}, 268, nullptr, false, -1, seed);
    std::vector<QRectF> out;
    // The grain starts at entry 2, after the shadow and the frame's fill. The counts come from
    // Draw's formula: (268 + 238) × 0.9 gives 455 streaks for a large case and (216 + 174) × 0.9
    // gives 351 for a small one. A new shape drawn before the grain would shift this range.
    for (size_t i = 2; i < 2 + (large ? 455u : 351u); ++i) out.push_back(c.drawn[i].bounds);
    return out;
  };
  EXPECT_EQ(grain(3, true), grain(3, true));
  EXPECT_NE(grain(3, true), grain(11, true));
  EXPECT_EQ(grain(11, false).size(), 351u);
}

TEST_F(BugCaseTest, PlatesOnlyForLargeCasesAndOnlyAsFarAsTheLabelsGo) {
  const auto kinds = Group(0);
  std::vector<CaseLabel> labels = {{"abc", "x"}, {"defgh", "y"}, {"ijklmn", "z"}};
  auto texts = [&](bool large) {
    RecordingCanvas c;
    BugCase::Draw(c, CaseGeo(4, 3, large), kinds, Caught({kinds[0]}), {0, 0}, 268, &labels, false, -1, 3);
    int n = 0;
    for (const auto& d : c.drawn) n += d.kind == Drawn::Kind::Text;
    return n;
  };
  EXPECT_EQ(texts(true), 6) << "three plates of two lines";
  EXPECT_EQ(texts(false), 0);
  EXPECT_EQ(BugCase::NameSize("abcde"), 6.6);
  EXPECT_EQ(BugCase::NameSize("abcdef"), 5.8);
  EXPECT_EQ(BugCase::NameSize("abcdefg"), 5.8);
  EXPECT_EQ(BugCase::NameSize("abcdefgh"), 5);
  EXPECT_EQ(BugCase::NameSize("장수풍뎅이"), 6.6) << "counted in characters, not bytes";
}

TEST_F(BugCaseTest, TheShineSweepsAcrossOnlyWhileItRuns) {
  const auto kinds = Group(0);
  ASSERT_EQ(BugKinds::Find(Legend)->Tier, 4);
  auto clips = [&](double shine) {
    RecordingCanvas c;
    BugCase::Draw(c, CaseGeo(4, 3, true), kinds, Caught({Legend}), {0, 0}, 268, nullptr, false, shine, 3);
    return c.clips;
  };
  // Draw itself clips twice, and DrawShine adds a third clip for the one caught tier-4 kind. Both
  // ends of the range, 0 and 1, count as running.
  EXPECT_EQ(clips(-1), 2) << "the backing's and the glass's";
  EXPECT_EQ(clips(1.2), 2);
  EXPECT_EQ(clips(0), 3);
  EXPECT_EQ(clips(1), 3);

  // For this box the band's top edge covers 80 to 88 at the start and 170 to 178 at the end. The
  // bottom edge is shifted left, so the path's right bound is the top right corner, and taking off
  // the band's width of 8 gives the top left one.
  const QRectF box(100, 0, 50, 50);
  RecordingCanvas start, end;
  BugCase::DrawShine(start, Legend, box, 0);
  BugCase::DrawShine(end, Legend, box, 1);
  EXPECT_LE(start.clipPaths[0].boundingRect().right(), box.left()) << "at 0 the band lies left of the box";
  EXPECT_GE(end.clipPaths[0].boundingRect().right() - 0.16 * box.width(), box.right())
      << "at 1 its top edge lies right of the box";
}

TEST_F(BugCaseTest, ALargeLitCaseOnScreen) {
  const auto kinds = Group(0);
  auto labels = BugLabels::CaseLabels(0, Caught({kinds[0], kinds[1], kinds[5], Legend}));
  QImage shot(560, 520, QImage::Format_ARGB32_Premultiplied);
  shot.fill(0xFFFFFFFFu);
  {
    QPainter p(&shot);
    Designs::PainterCanvas c(p);
    BugCase::Draw(c, CaseGeo(4, 3, true), kinds, Caught({kinds[0], kinds[1], kinds[5], Legend}), {12, 12}, 536,
                  &labels, true, 0.5, 3);
  }
  std::filesystem::create_directories("shots");
  shot.save("shots/bug-case-large.png");
  // The frame's wood at the left edge, the backing inside, white beyond the shadow.
  const QColor frame = shot.pixelColor(14, 200), backing = shot.pixelColor(36, 469);
  EXPECT_LT(frame.lightness(), 140) << frame.name().toStdString();
  EXPECT_GT(backing.lightness(), 170) << backing.name().toStdString();
  EXPECT_EQ(shot.pixel(555, 515), 0xFFFFFFFFu);
  int coloured = 0;  // the caught sprites' own colours inside the first cell
  const QRectF cell = CaseGeo(4, 3, true).CellRect(0, 536).translated(12, 12);
  for (int y = int(cell.top()); y < int(cell.bottom()); ++y)
    for (int x = int(cell.left()); x < int(cell.right()); ++x) coloured += shot.pixelColor(x, y).saturation() > 120;
  EXPECT_GT(coloured, 200);
}

}  // namespace
}  // namespace Pylonar::Play::Bugs
