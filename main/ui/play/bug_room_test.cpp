// The bug hunt's collection room and home-screen strip over a real game in the test's data
// folder, offscreen, on the fake clock.
#include "main/ui/play/bug_room.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QPainter>
#include <QRegularExpression>
#include <QTest>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/bugs/bug_labels.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "main/ui/play/bug_band.h"
#include "main/ui/play/bug_detail.h"
#include "main/ui/play/bug_share.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Play::Bugs::BugGame;

// Fixes the dice: a whole-number draw gives 0 and a fractional draw gives 0.99, so a roll in these
// tests comes out the same on each run.
struct Always final : Play::Bugs::BugRandom {
  int NextInt(int) override { return 0; }
  double NextDouble() override { return 0.99; }
};

class BugRoomTest : public ::testing::Test {
 protected:
  // Runs before each test body, because Qt aborts when a QWidget is constructed while no
  // QApplication exists.
  void SetUp() override {
    Tests::KitApp();
    fs::create_directories(Base::App::LogFolder());
  }
  // Builds a game whose two activity callbacks both answer with the one active flag and whose idle
  // time is 0. A null save leaves the game as constructed; otherwise the text must be valid JSON,
  // since parse throws on anything else. Each call names the same bugs-test.json file, so two
  // games in one test share that path.
  std::shared_ptr<BugGame> Game(const char* save = nullptr, bool active = false) {
    BugGame::Neighbours h;
    h.designCurrent = [active] { return active; };
    h.sessionOpen = [active] { return active; };
    h.idleMs = [] { return int64_t{0}; };
    auto game = std::make_shared<BugGame>(Base::Storage::DataFolder() / "bugs-test.json", std::move(h),
                                          std::make_unique<Always>());
    if (save) game->ImportJson(nlohmann::json::parse(save));
    return game;
  }
  // Showing the widget and processing events lets Qt run the pending layout before anything is
  // rendered. A new QImage holds undefined pixels, so it is cleared to transparent first;
  // otherwise the blank check and the pixel probes could read leftover memory. The PNG goes to a
  // shots folder under the working directory, for looking at by eye.
  static QImage Shot(QWidget* w, QSize size, const char* name) {
    w->resize(size);
    w->show();
    QCoreApplication::processEvents();
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    w->render(&img);
    fs::create_directories("shots");
    img.save(QString("shots/%1.png").arg(name));
    return img;
  }
  // Constructed with the fixture, so the fake clock is in place before SetUp and before any game
  // or widget of the test is made.
  Tests::ScopedFakeClock clock_;
};

// The sweep lasts 1400 ms of each 8000 ms round. At 8700 ms the round is 700 ms old, which gives
// 700 / 1400 = 0.5 again; 1399 is the last millisecond inside the sweep and 1400 already counts as
// outside.
TEST(BugRoomShine, SweepsForOneAndAHalfSecondsOfEveryEight) {
  struct Case {
    bool rarest;
    int64_t ms;
    double phase;
  } cases[] = {{false, 0, -1}, {true, 0, 0}, {true, 700, 0.5}, {true, 1399, 1399.0 / 1400}, {true, 1400, -1},
               {true, 7999, -1}, {true, 8700, 0.5}};
  for (const auto& k : cases) EXPECT_DOUBLE_EQ(BugRoom::ShinePhase(k.rarest, k.ms), k.phase) << k.ms;
}

TEST_F(BugRoomTest, AnEmptyLogOpensOnTheFirstCaseWithNothingCollected) {
  auto game = Game();
  QWidget* room = BugRoom::Build(game, 0, BugRoom::Ink{});
  const QImage shot = Shot(room, {968, 600}, "bug-room-empty");
  auto* count = room->findChild<TextBlock*>("CollectedCount");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->FullText(), "0 / 72");
  EXPECT_NE(room->findChild<QWidget*>("BigCase"), nullptr);
  // The anchors make the whole object name match, so a longer name that merely contains Case0 is
  // not counted.
  EXPECT_EQ(room->findChildren<QWidget*>(QRegularExpression("^Case[0-5]$")).size(), 6);
  EXPECT_TRUE(Tests::NotBlank(shot)) << "the room shows";
  // The light backdrop runs from a lightness of about 233 at the top to 213 at the bottom, while
  // the dark one starts near 34, so 180 tells the two looks apart clearly.
  EXPECT_EQ(QColor(shot.pixel(4, 300)).lightness() > 180, true) << "the light room's backdrop";
  delete room;
}

TEST_F(BugRoomTest, PickingASmallCaseShowsItLargeAndCatchesRebuildTheRoom) {
  auto game = Game(R"({"v":2,"minutes":2,"count":0})", true);
  QWidget* room = BugRoom::Build(game, 0, BugRoom::Ink{});
  Shot(room, {968, 600}, "bug-room-pick");
  auto* third = room->findChild<QWidget*>("Case2");
  ASSERT_NE(third, nullptr);
  QTest::mouseClick(third, Qt::RightButton, {}, QPoint(20, 20));
  QCoreApplication::processEvents();
  EXPECT_NE(room->findChild<QWidget*>("Case2"), nullptr) << "a right click changes nothing";
  QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(20, 20));
  // Outside a running event loop processEvents leaves deleteLater requests pending, so they are
  // delivered here by hand and the next shot holds no widgets waiting for deletion. The pointer
  // third may dangle from here on and must not be used again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  const QImage after = Shot(room, {968, 600}, "bug-room-case-3");
  EXPECT_TRUE(Tests::NotBlank(after));
  delete room;
}

TEST_F(BugRoomTest, TheStripsBarFillsDuringEachMinuteOfPlay) {
  // After the first roll, 19 minutes banked and half a minute gone: (0.5 + 19) / 20.
  auto game = Game(R"({"v":2,"minutes":19,"count":4})", true);
  // The part minute is measured from the last tick, so moving that tick back 30 000 ms adds the
  // half minute without a game tick that could change the 19 banked minutes.
  game->LastTickMs = clock_->TickMs() - 30000;
  QWidget home;
  auto* band = new BugBand(game, &home);
  band->setGeometry(0, 0, 420, 62);
  EXPECT_TRUE(band->Active());
  EXPECT_DOUBLE_EQ(band->Fill(), 0.975);
  const QImage shot = Shot(&home, {420, 62}, "bug-band-active");
  EXPECT_TRUE(Tests::NotBlank(shot));

  auto idle = Game(R"({"v":2,"minutes":2,"count":0})", false);
  BugBand resting(idle);
  EXPECT_FALSE(resting.Active());
  EXPECT_DOUBLE_EQ(resting.Fill(), 2.0 / 3) << "only the banked minutes over 3 before the first roll";
}

TEST_F(BugRoomTest, TheDetailPictureZoomsAboutThePointerAndPansOnlyWithinItself) {
  QWidget host;
  auto* z = new BugDetail::Zoomer(3, std::nullopt);
  z->setParent(&host);
  z->setGeometry(0, 0, 376, 240);
  // One step multiplies the zoom by 1.25. Keeping the pointer's spot fixed needs a pan of pointer
  // × (1 − zoom): 100 × −0.25 = −25 across and 120 × −0.25 = −30 down.
  z->Turn({100, 120}, 1);
  EXPECT_DOUBLE_EQ(z->Zoom(), 1.25);
  EXPECT_EQ(z->Pan(), QPointF(-25, -30)) << "the point under the pointer stays put";
  z->Turn({100, 120}, 20);
  EXPECT_DOUBLE_EQ(z->Zoom(), 4);
  z->Turn({100, 120}, 1);
  EXPECT_DOUBLE_EQ(z->Zoom(), 4) << "no further than 4";
  // At zoom 4 the picture is 1504 wide in a view of 376, so a horizontal pan between −1128 and 0
  // keeps the view covered from edge to edge.
  EXPECT_GE(z->Pan().x(), 376 - 4 * 376);
  EXPECT_LE(z->Pan().x(), 0);
  z->Turn({5, 5}, -40);
  EXPECT_DOUBLE_EQ(z->Zoom(), 1);
  EXPECT_EQ(z->Pan(), QPointF(0, 0)) << "zooming out snaps home";
  QTest::mousePress(z, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(z, QPoint(90, 90));
  QTest::mouseRelease(z, Qt::LeftButton, {}, QPoint(90, 90));
  EXPECT_EQ(z->Pan(), QPointF(0, 0)) << "no drag at zoom 1";
  // Zooming about the corner leaves the pan at 0, so the drag of 40 to the right and down that
  // follows asks for +40 and has to be cut back to 0.
  z->Turn({0, 0}, 3);  // zoom ≈ 1.95 about the corner
  QTest::mousePress(z, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(z, QPoint(90, 90));
  QTest::mouseRelease(z, Qt::LeftButton, {}, QPoint(90, 90));
  EXPECT_EQ(z->Pan(), QPointF(0, 0)) << "never right of or below its home";
}

TEST_F(BugRoomTest, TheDetailOfAKindNotCaughtShowsItsHintAndNoRows) {
  auto game = Game();
  // Kind ids run from 1 to 72, so 0 and 73 are the nearest wrong values on either side.
  EXPECT_THROW(BugDetail::Build(0, game->Current()), std::invalid_argument);
  EXPECT_THROW(BugDetail::Build(73, game->Current()), std::invalid_argument);
  // Build returns a widget without a parent, so the test has to own it.
  std::unique_ptr<QWidget> detail(BugDetail::Build(5, game->Current()));
  auto* name = detail->findChild<TextBlock*>("BugName");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->FullText(), Play::Bugs::BugLabels::UnknownName);
  EXPECT_NE(detail->findChild<TextBlock*>("BugHint"), nullptr);
  const QImage shot = Shot(detail.get(), {388, 420}, "bug-detail-uncaught");
  EXPECT_TRUE(Tests::NotBlank(shot));
}

TEST_F(BugRoomTest, TheSharePictureUsesTheLightColoursAndItsFileIsReplacedOnASecondSave) {
  auto game = Game();
  const QImage picture = BugShare::Render(2, game->Current());
  EXPECT_EQ(picture.size(), QSize(1080, 1350));
  EXPECT_TRUE(Tests::NotBlank(picture));
  // The light look's backdrop at the top corner, the case's wood in the middle band.
  EXPECT_EQ(QColor(picture.pixel(4, 4)).rgb(), QColor::fromRgba(BugRoom::Ink{}.Top()).rgb());
  // The case is drawn from x 60, so this point lies four pixels inside its left edge, at half the
  // picture's height. The backdrop's lightness is above 200 all the way down, so a value under 140
  // cannot come from it.
  EXPECT_LT(QColor(picture.pixel(64, 675)).lightness(), 140);
  fs::create_directories("shots");
  picture.scaled(432, 540).save("shots/bug-share.png");

  const QString path = QString::fromStdString((Base::Storage::DataFolder() / "share.png").string());
  QString why;
  ASSERT_TRUE(BugShare::Write(picture, path, &why)) << why.toStdString();
  // Writes a different page to the path that already exists, which must succeed without removing
  // the old file first.
  ASSERT_TRUE(BugShare::Write(BugShare::Render(0, game->Current()), path, &why)) << why.toStdString();
  EXPECT_EQ(QImage(path).size(), QSize(1080, 1350));
  // The folder named no is not created by the writer, so opening the file fails and the reason
  // must be filled in.
  EXPECT_FALSE(BugShare::Write(picture, QString::fromStdString((Base::Storage::DataFolder() / "no" / "x.png").string()), &why));
  EXPECT_FALSE(why.isEmpty()) << "the reason is given";
  EXPECT_TRUE(BugShare::SuggestedName().endsWith(".png"));
}

}  // namespace
}  // namespace Pylonar::UI
