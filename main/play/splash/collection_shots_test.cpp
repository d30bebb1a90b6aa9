/*
 * Checks the bug, fossil and fish scenes and the shots cut for them. The sprite classes hold their
 * sheets as shared state, so the tests that cut a shot first install a painted sheet, or none, and
 * then ask for the shot. Each scene is examined in two ways: Record lists the drawing calls with
 * their bounds, and Render gives pixels to compare. The last test drops the sheets and looks at
 * the shots again.
 */
#include "main/play/splash/collection_shots.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include <gtest/gtest.h>

#include "main/designs/splash/splash_test_frames.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/fish/art/fish_sprites.h"

namespace Pylonar::Play::Splash {

using namespace UI::Splash;
namespace {

constexpr double Cx = 210, Cy = 108;
const QRectF Card = UI::SplashCard::CardRect;

// Keeps the drawing order, so back() is the image drawn last and on top.
std::vector<Tests::Drawn> Images(const Tests::RecordingCanvas& c) {
  std::vector<Tests::Drawn> out;
  std::copy_if(c.drawn.begin(), c.drawn.end(), std::back_inserter(out),
               [](const Tests::Drawn& d) { return d.kind == Tests::Drawn::Kind::Image; });
  return out;
}

// Runs a paint routine on a fresh recorder and expects its depth back at 0, so each recorded scene
// gets this check as well.
template <typename Paint>
Tests::RecordingCanvas Record(Paint paint) {
  Tests::RecordingCanvas c;
  paint(c);
  EXPECT_EQ(c.depth, 0);
  return c;
}

template <typename Paint>
QImage Render(Paint paint) {
  Tests::KitApp();
  QImage img(420, 340, QImage::Format_ARGB32_Premultiplied);
  // An opaque black ground makes the sampled colours independent of uninitialised memory.
  img.fill(Qt::black);
  QPainter p(&img);
  Designs::PainterCanvas c(p);
  paint(c);
  return img;
}

// A sheet of `size` in one colour with the cell `cell` in another.
QImage Sheet(QSize size, const QRect& cell, QColor rest, QColor mark) {
  QImage img(size, QImage::Format_ARGB32);
  img.fill(rest);
  QPainter p(&img);
  p.fillRect(cell, mark);
  return img;
}

TEST(BugScene, TheBugFliesInAndSettlesInTheCase) {
  Tests::KitApp();
  // Kind 7 is the seventh cell of the first row: 6 * 47 = 282.
  const QRect cell(282, 0, 47, 43);
  // The sheet below is painted for this rectangle, so the test stops if the sprite class places
  // the cell elsewhere.
  ASSERT_EQ(Play::Bugs::BugSprites::Cell(7), cell);
  Play::Bugs::BugSprites::ReplaceSheet(Sheet({12 * 47, 6 * 50}, cell, Qt::blue, Qt::red));
  const BugShot shot = BugShotNow();
  ASSERT_EQ(shot.bug.size(), cell.size());
  EXPECT_TRUE(Tests::Near(shot.bug.pixel(20, 20), 0xFFFF0000u));

  EXPECT_EQ(DisplayCaseX(Card, Cx), 274);
  // The case is 100 units wide and this card ends at 320: 320 - 14 - 100 = 206.
  EXPECT_EQ(DisplayCaseX(QRectF(20, 20, 300, 300), Cx), 206);  // kept 14 units inside the edge
  const auto at = [&](double t) {
    return Record([&](Tests::RecordingCanvas& c) { DrawBugScene(c, Card, t, Cx, Cy, false, shot); });
  };
  // In flight only the bug is drawn; it starts up and left, outside the card.
  EXPECT_EQ(Images(at(0.1)).size(), 1u);
  EXPECT_NEAR(Images(at(0.0)).front().bounds.center().x(), -10, 1);
  const auto settled = Images(at(0.9));
  // back() and the index below need the list to be filled, so a wrong count ends the test.
  ASSERT_EQ(settled.size(), 3u);  // two shadows and the bug
  // The bug settles in the middle of the case: 274 + 100 / 2 = 324 across and 70.5 + 75 / 2 = 108
  // down.
  EXPECT_NEAR(settled.back().bounds.center().x(), 324, 1);
  EXPECT_NEAR(settled.back().bounds.center().y(), 108, 1);
  EXPECT_TRUE(at(1.6).drawn.empty());

  const QImage frame = Render([&](Designs::Canvas& c) { DrawBugScene(c, Card, 1.1, Cx, Cy, false, shot); });
  Tests::Shot(frame, "bug-1.1");
  // Seven units below the bug's centre, where the red of the painted cell must show.
  EXPECT_TRUE(Tests::Near(frame.pixel(324, 115), 0xFFFF0000u, 20));
  // The case's panel lies inside (274, 70.5, 100, 75); its frame just inside the edge.
  EXPECT_TRUE(Tests::Near(frame.pixel(360, 135), 0xFFF3EAD7u, 30)) << std::hex << frame.pixel(360, 135);
  EXPECT_TRUE(Tests::Near(frame.pixel(276, 110), 0xFF734A2Au, 30)) << std::hex << frame.pixel(276, 110);
}

TEST(BugScene, AMissingSheetLeavesTheBugOutAndTheRestDrawn) {
  Tests::KitApp();
  // A null image stands for a sheet that could not be loaded.
  Play::Bugs::BugSprites::ReplaceSheet(QImage());
  const BugShot shot = BugShotNow();
  EXPECT_TRUE(shot.bug.isNull());
  const auto c = Record([&](Tests::RecordingCanvas& rc) { DrawBugScene(rc, Card, 1.0, Cx, Cy, true, shot); });
  EXPECT_TRUE(Images(c).empty());
  // Backdrop, case and the pin's three discs.
  EXPECT_EQ(std::count_if(c.drawn.begin(), c.drawn.end(),
                          [](const Tests::Drawn& d) { return d.kind == Tests::Drawn::Kind::Ellipse; }),
            3);
}

TEST(FossilScene, PiecesComeOutUnderTheBrush) {
  Tests::KitApp();
  FossilShot shot;
  for (int k = 0; k < 7; ++k) {
    // Entry k is the fossil with k of its six pieces out, so entry 0 is all cover. The other six
    // share one colour and can be told apart only by their cache keys.
    shot.revealed[static_cast<size_t>(k)] = QImage(40, 30, QImage::Format_ARGB32);
    shot.revealed[static_cast<size_t>(k)].fill(k == 0 ? QColor::fromRgba(FossilCover) : QColor(230, 220, 200));
  }
  // Each image is created and filled in the loop, so each has a cache key of its own. Filling one
  // later would change its key and break the comparisons below.
  for (auto& next : shot.next) next = QImage(40, 30, QImage::Format_ARGB32), next.fill(Qt::white);
  EXPECT_EQ(DigSiteAt(Card, Cx, Cy), QPointF(240, 60));
  EXPECT_EQ(DigSiteAt(QRectF(20, 20, 300, 300), Cx, Cy), QPointF(160, 60));

  const auto keys = [&](double t) {
    std::vector<qint64> out;
    for (const auto& d : Images(Record([&](Tests::RecordingCanvas& c) { DrawFossilScene(c, Card, t, Cx, Cy, false, shot); })))
      out.push_back(d.image);
    return out;
  };
  // Buried whole up to 0.2 (the next piece's layer has no alpha yet), all six out from 0.95.
  EXPECT_EQ(keys(0.1), std::vector<qint64>{shot.revealed[0].cacheKey()});
  EXPECT_EQ(keys(0.2), std::vector<qint64>{shot.revealed[0].cacheKey()});
  // Two pieces are out and the third is appearing: its layer is drawn over the picture that has
  // two.
  EXPECT_EQ(keys(0.5), (std::vector<qint64>{shot.revealed[2].cacheKey(), shot.next[2].cacheKey()}));
  EXPECT_EQ(keys(0.95), std::vector<qint64>{shot.revealed[6].cacheKey()});
  EXPECT_EQ(keys(1.2), std::vector<qint64>{shot.revealed[6].cacheKey()});
  EXPECT_EQ(FossilPieces(0.2), 0);
  EXPECT_EQ(FossilPieces(0.95), 6);

  // An empty shot draws the site without any fossil image and serves as the reference for the
  // cover.
  const QImage buried = Render([&](Designs::Canvas& c) { DrawFossilScene(c, Card, 0.2, Cx, Cy, false, FossilShot{}); });
  const QImage early = Render([&](Designs::Canvas& c) { DrawFossilScene(c, Card, 0.2, Cx, Cy, false, shot); });
  const QImage late = Render([&](Designs::Canvas& c) { DrawFossilScene(c, Card, 1.1, Cx, Cy, false, shot); });
  Tests::Shot(late, "fossil-1.1");
  // The sprite's box: (240 + 50, 60 + 33 + 3, 40, 30); the brush sits at its left end at 0.2.
  EXPECT_NE(early.pixel(320, 115), buried.pixel(320, 115));
  // 0xE6DCC8 is the (230, 220, 200) that the revealed pieces were filled with.
  EXPECT_TRUE(Tests::Near(late.pixel(320, 115), 0xFFE6DCC8u, 6)) << std::hex << late.pixel(320, 115);
  EXPECT_TRUE(Record([&](Tests::RecordingCanvas& c) { DrawFossilScene(c, Card, 1.6, Cx, Cy, false, shot); }).drawn.empty());
}

TEST(FishScene, TheBobberLandsAndTheFishLeaps) {
  Tests::KitApp();
  EXPECT_EQ(BobberAt(Card, 0, Cx, Cy), QPointF(10, 10));
  const QPointF landed = BobberAt(Card, 0.4, Cx, Cy);
  EXPECT_DOUBLE_EQ(landed.x(), 92);
  EXPECT_NEAR(landed.y(), 114, 1.5);

  // Kind 2 is the second cell of the atlas, so it starts at x = 50; its height is asked from the
  // sprite class.
  const QRect cell(50, 0, 50, Play::Fish::FishSprites::SizeOf(2, false).height());
  Play::Fish::FishSprites::UseAtlases(Sheet({500, 670}, cell, Qt::transparent, Qt::green), std::nullopt);
  const FishShot shot = FishShotNow();
  ASSERT_EQ(shot.fish.size(), cell.size());
  const auto at = [&](double t, const FishShot& s) {
    return Record([&](Tests::RecordingCanvas& c) { DrawFishScene(c, Card, t, Cx, Cy, false, s); });
  };
  // At 0.9 the fish has not leapt yet, so no image may be recorded.
  EXPECT_TRUE(Images(at(0.9, shot)).empty());
  const auto leap = Images(at(1.2, shot));
  // Ends the test on an empty list, since the checks below read its first entry.
  ASSERT_EQ(leap.size(), 1u);
  EXPECT_NEAR(leap[0].bounds.width(), 72, 2);  // turned a little, so a little wider
  // Half way up the arc: 118 units right of the bobber, 86 above the water's start.
  EXPECT_NEAR(leap[0].bounds.center().x(), 92 + 118, 2);
  EXPECT_NEAR(leap[0].bounds.center().y(), 134 - 86, 2);
  EXPECT_TRUE(at(1.6, shot).drawn.empty());

  // Without the atlas the vector fish takes the sprite's place.
  Play::Fish::FishSprites::UseAtlases(std::nullopt, std::nullopt);
  const FishShot none = FishShotNow();
  EXPECT_TRUE(none.fish.isNull());
  const auto vector = at(1.2, none);
  EXPECT_TRUE(Images(vector).empty());
  // At 1.5 the leap is over; the extra calls at 1.2 are the vector fish's shapes.
  EXPECT_GT(vector.drawn.size(), at(1.5, none).drawn.size());
  const QImage frame = Render([&](Designs::Canvas& c) { DrawFishScene(c, Card, 1.2, Cx, Cy, false, none); });
  Tests::Shot(frame, "fish-1.2");
  // The same point as the sprite's centre above: 92 + 118 = 210 and 134 - 86 = 48.
  EXPECT_TRUE(Tests::Near(frame.pixel(210, 48), 0xFFF28C38u, 40)) << std::hex << frame.pixel(210, 48);
  Tests::Shot(Render([&](Designs::Canvas& c) { DrawFishScene(c, Card, 0.6, Cx, Cy, false, none); }), "fish-0.6");
}

// The program drops the sheets right after taking the shots: the shots keep their cells, and the
// next request reads the sheets anew instead of the ones the shots were cut from.
TEST(CollectionShots, OutliveTheSheetsTheyWereCutFrom) {
  Tests::KitApp();
  const QRect bugCell = Play::Bugs::BugSprites::Cell(7);
  // The 3 extra units of width, here and in the atlas below, give the painted sheets sizes by
  // which a sheet read anew can be told from them.
  const QImage bugs = Sheet({12 * 47 + 3, 6 * 50}, bugCell, Qt::blue, Qt::red);
  Play::Bugs::BugSprites::ReplaceSheet(bugs);
  const QRect fishCell(50, 0, 50, Play::Fish::FishSprites::SizeOf(2, false).height());
  const QImage fish = Sheet({503, 670}, fishCell, Qt::transparent, Qt::green);
  Play::Fish::FishSprites::UseAtlases(fish, std::nullopt);
  const BugShot bugShot = BugShotNow();
  const FishShot fishShot = FishShotNow();

  // The shots must be taken before this point; from here on they may rely only on their own
  // pixels.
  Play::Bugs::BugSprites::Forget();
  Play::Fish::FishSprites::Forget();
  EXPECT_TRUE(Tests::Near(bugShot.bug.pixel(20, 20), 0xFFFF0000u));
  EXPECT_TRUE(Tests::Near(fishShot.fish.pixel(20, 20), 0xFF00FF00u));
  const QImage* bugSheet = Play::Bugs::BugSprites::Sheet();
  const QImage* atlas = Play::Fish::FishSprites::Atlas(false);
  // No sheet at all is accepted too, as only keeping the one handed in would be wrong.
  EXPECT_TRUE(!bugSheet || bugSheet->size() != bugs.size()) << "the sheet handed in was kept";
  EXPECT_TRUE(!atlas || atlas->size() != fish.size()) << "the atlas handed in was kept";
}

}  // namespace
}  // namespace Pylonar::Play::Splash
