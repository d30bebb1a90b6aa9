/*
 * Checks the scene's motion and its repeatability, mostly by reading the list of shapes a
 * recording canvas collects. The times used, 0 and 0.2, fall on different steps of both the wing
 * beat and the fireflies' blinking. A final rendered picture confirms that sky and ground end up
 * in their places.
 */
#include "main/play/bugs/art/bug_connect_scene.h"

#include <gtest/gtest.h>

#include <QFile>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play::Bugs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

class BugConnectSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    QFile sheet(BugSprites::SheetAsset);
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    BugSprites::ReplaceSheet(QImage::fromData(sheet.readAll(), "PNG"));
  }
  // Finds the bug as the first image drawn. The pointer leads into the recording's own list, so
  // the recording must outlive it.
  static const Drawn* Sprite(const RecordingCanvas& c) {
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image) return &d;
    return nullptr;
  }
};

int Glows(const RecordingCanvas& c) {
  int n = 0;  // the lit fireflies' four neighbours, at 0.35
  // Counts fills by their opacity byte, 0.35 × 255 cut to 89. The stars and the net's mesh use
  // other opacities, so they are not counted.
  for (const auto& d : c.drawn) n += d.fill && (*d.fill >> 24) == uint32_t(0.35 * 255);
  return n;
}

TEST_F(BugConnectSceneTest, TheBugFliesItsFigureOfEightAndFlapsEveryEighthOfASecond) {
  EXPECT_EQ(BugConnectScene::Path(0, {70, 58}), QPointF(70, 58));
  const QPointF net = BugConnectScene::Path(-0.55, {70, 58});
  EXPECT_NEAR(net.x(), 70 + 42 * std::sin(-0.605), 1e-12);
  EXPECT_NEAR(net.y(), 58 + 14 * std::sin(-1.21), 1e-12);

  RecordingCanvas still, flapped;
  BugConnectScene::Draw(still, 0, false);
  BugConnectScene::Draw(flapped, 0.2, false);
  ASSERT_NE(Sprite(still), nullptr);
  ASSERT_NE(Sprite(flapped), nullptr);
  EXPECT_NEAR(Sprite(still)->bounds.center().x(), 70 * 1.375, 1.5) << "the bug at (70, 58) at t = 0";
  EXPECT_NEAR(Sprite(still)->bounds.center().y(), 58 * 1.375, 1.5);
  // Trunc(8 × 0.2) is 1, an odd step, so the wings are squeezed to 0.55; at t = 0 the step is even
  // and the width is full.
  EXPECT_NEAR(Sprite(flapped)->bounds.width(), 0.55 * Sprite(still)->bounds.width(), 0.01) << "squeezed at t = 0.2";
  EXPECT_EQ(still.depth, 0);
}

TEST_F(BugConnectSceneTest, FirefliesBlinkInTurnAndOnlyTheSignFollowsTheTerminalFlag) {
  RecordingCanvas start, later;
  BugConnectScene::Draw(start, 0, false);
  BugConnectScene::Draw(later, 0.2, false);
  // Each lit firefly has four halo pixels. At t = 0 numbers 0 and 3 are dark, leaving 3 × 4 = 12;
  // at 0.2 the step is 1 and just number 2 is dark, giving 4 × 4 = 16.
  EXPECT_EQ(Glows(start), 12) << "fireflies 1, 2 and 4 lit at t = 0, firefly 0 dark";
  EXPECT_EQ(Glows(later), 16) << "one in three dark in the next step";

  RecordingCanvas again, terminal;
  BugConnectScene::Draw(again, 0, false);
  BugConnectScene::Draw(terminal, 0, true);
  EXPECT_EQ(Tests::Shapes(start), Tests::Shapes(again)) << "one time, one frame";
  const auto a = Tests::Shapes(start), b = Tests::Shapes(terminal);
  size_t same = 0;
  while (same < std::min(a.size(), b.size()) && a[same] == b[same]) ++same;
  // The monitor mark is the last thing drawn and takes 36 fills, so the two lists must agree up to
  // fewer than 40 entries from the end of the first.
  EXPECT_GT(same, a.size() - 40) << "everything before the sign's mark is the same";
  EXPECT_NE(a, b);

  const QImage shot = Tests::RenderPicture([](Designs::Canvas& c) { BugConnectScene::Draw(c, 1.3, false); },
                                           QSize(220, 199), 0xFF000000u, "bug-connect-scene");
  EXPECT_NE(shot.pixel(5, 5), shot.pixel(5, 190)) << "sky above, ground below";
}

}  // namespace
}  // namespace Pylonar::Play::Bugs
