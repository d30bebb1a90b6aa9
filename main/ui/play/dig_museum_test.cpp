// The fossil museum, its exhibits, the detail view and the home-screen strip over a real game
// in the test's data folder, offscreen, on the fake clock.
#include "main/kit/qt_text.h"
#include "main/ui/play/dig_museum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/storage.h"
#include "main/play/dig/dig_save.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/dig_band.h"
#include "main/ui/play/dig_detail.h"
#include "main/ui/play/dig_exhibits.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Play::Fossils::DigEntry;
using Play::Fossils::DigGame;
using Play::Fossils::DigLog;
namespace DigKinds = Play::Fossils::DigKinds;

// A random source that gives the lowest value each time, so a dig in these tests has one possible
// outcome.
struct First final : Play::Fossils::DigRandom {
  int NextInt(int) override { return 0; }
  double NextDouble() override { return 0; }
};

// The day key that the fake localNow reports; a log with Day set to it counts as today's.
constexpr int Today = 20240307;

// A log with the listed kinds complete.
DigLog Completed(std::initializer_list<int> ids) {
  DigLog log;
  auto found = std::make_shared<DigLog::Entries>();
  // A full mask has one bit per piece: three pieces give (1 << 3) - 1 = 7. Each id must be a known
  // kind, since the result of Find is used unchecked.
  for (int id : ids) (*found)[id] = DigEntry{(1 << DigKinds::Find(id)->Pieces) - 1, 1700000000000, ""};
  log.Found = found;
  return log;
}

class DigMuseumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    fs::create_directories(Base::App::LogFolder());
  }
  // The flag answers both for the design and for the session, and the idle time is 0, so it alone
  // decides whether the game counts as running. The log goes in as save JSON, so a test can start
  // from any progress without replaying digs.
  std::shared_ptr<DigGame> Game(const DigLog& log = {}, bool active = false) {
    DigGame::Neighbours h;
    h.designCurrent = [active] { return active; };
    h.sessionOpen = [active] { return active; };
    h.idleMs = [] { return int64_t{0}; };
    h.localNow = [] { return DigGame::LocalNow{12, 4, Today}; };
    auto game = std::make_shared<DigGame>(Base::Storage::DataFolder() / "dig-test.json", std::move(h), std::make_unique<First>());
    game->ImportJson(Play::Fossils::DigSave::ToJson(log));
    return game;
  }
  static QImage Shot(QWidget* w, QSize size, const char* name) {
    w->resize(size);
    w->show();
    // Layouts settle only once the widget is shown and its events have run; the clicks and scroll
    // ranges that tests use afterwards depend on it.
    QCoreApplication::processEvents();
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before the widget draws on it.
    img.fill(0);
    w->render(&img);
    fs::create_directories("shots");
    img.save(QString("shots/%1.png").arg(name));
    return img;
  }
  // Deferred deletes are sent by hand because processEvents leaves them waiting outside a running
  // event loop. The first round runs a posted rebuild and the second deletes the hall it replaced;
  // until then findChild could return a widget of the old hall.
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }
  // A missing text block gives a marker instead of a null access, so the failure message shows
  // what was not found.
  static QString TextOf(QWidget* root, const char* name) {
    auto* t = root->findChild<TextBlock*>(name);
    return t ? t->FullText() : QString("<none>");
  }
  Tests::ScopedFakeClock clock_;
};

TEST_F(DigMuseumTest, ANewGameOpensOnTheFirstEraWithTheOthersLocked) {
  auto game = Game();
  // The root has no parent, so the test owns it.
  std::unique_ptr<QWidget> root(DigMuseum::Build(game, HallInk{}));
  const QImage shot = Shot(root.get(), {968, 600}, "dig-museum-new");
  EXPECT_TRUE(Tests::NotBlank(shot));
  EXPECT_EQ(DigMuseum::ShownEra(root.get()), 1);
  for (int e = 2; e <= 4; ++e) {
    auto* tab = root->findChild<QWidget*>(QString("EraTab%1").arg(e));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->findChild<TextBlock*>("EraCount")->FullText(), Tr("잠김"));
  }
  // Fourteen cases, rarity 0 first, three to a row.
  auto* grid = root->findChild<QWidget*>("CaseGrid");
  ASSERT_NE(grid, nullptr);
  auto* layout = static_cast<QGridLayout*>(grid->layout());
  EXPECT_EQ(layout->count(), 14);
  // Fourteen cases in threes fill four rows and put two in a fifth, so cell (4, 2) stays empty.
  EXPECT_EQ(layout->rowCount(), 5);
  EXPECT_EQ(layout->itemAtPosition(0, 0)->widget()->objectName(), "Case1");
  EXPECT_EQ(layout->itemAtPosition(4, 1)->widget()->objectName(), "Case14");
  EXPECT_EQ(layout->itemAtPosition(4, 2), nullptr);
  EXPECT_NE(root->findChild<QWidget*>("DiggingHere"), nullptr);

  // Each locked era tells how many complete fossils it needs; the shown tab does nothing.
  for (auto [era, needed] : {std::pair{2, 8}, {3, 18}, {4, 30}}) {
    QTest::mouseClick(root->findChild<QWidget*>(QString("EraTab%1").arg(era)), Qt::LeftButton, {}, QPoint(10, 10));
    // The tab answers the click at once, but the old hall goes only here; without this its
    // CaseGrid would still be found.
    Settle();
    EXPECT_EQ(DigMuseum::ShownEra(root.get()), era);
    EXPECT_TRUE(TextOf(root.get(), "LockedText").contains(QString::number(needed))) << era;
    EXPECT_EQ(root->findChild<QWidget*>("CaseGrid"), nullptr);
  }
  Shot(root.get(), {968, 600}, "dig-museum-locked");
  QTest::mouseClick(root->findChild<QWidget*>("EraTab4"), Qt::LeftButton, {}, QPoint(10, 10));
  Settle();
  EXPECT_NE(root->findChild<QWidget*>("LockedNote"), nullptr) << "clicking the shown tab rebuilds nothing";
}

TEST_F(DigMuseumTest, ItOpensOnTheNextDigsEraAndTheDigButtonChoosesTheShownOne) {
  // Eight complete fossils of era 1 open era 2, which has the smaller share found.
  DigLog log = Completed({1, 2, 3, 4, 5, 6, 7, 8});
  log.Era = 3;  // chosen but still locked: the automatic choice
  auto game = Game(log, true);
  int detail = 0;
  // The callback takes the place of the modal detail view, whose event loop would block the test.
  std::unique_ptr<QWidget> root(DigMuseum::Build(game, HallInk{true}, [&](int id) { detail = id; }));
  Shot(root.get(), {968, 600}, "dig-museum-era-2-dark");
  EXPECT_EQ(DigMuseum::ShownEra(root.get()), 2);
  EXPECT_TRUE(TextOf(root.get(), "StatusLine2").contains(QString::fromStdString(DigKinds::EraName(2))));

  QTest::mouseClick(root->findChild<QWidget*>("EraTab1"), Qt::LeftButton, {}, QPoint(10, 10));
  Settle();
  auto* dig = root->findChild<QWidget*>("DigHere");
  ASSERT_NE(dig, nullptr) << "era 1 is not where the next dig happens";
  QTest::mouseClick(dig, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(game->Current().Era, 3) << "a right click does nothing";
  QTest::mouseClick(dig, Qt::LeftButton, {}, QPoint(5, 5));
  // SetEra is followed by a notice and a posted rebuild, so the hall shows the new choice only
  // after this.
  Settle();
  EXPECT_EQ(game->Current().Era, 1);
  EXPECT_EQ(DigMuseum::ShownEra(root.get()), 1);
  EXPECT_NE(root->findChild<QWidget*>("DiggingHere"), nullptr);
  EXPECT_TRUE(TextOf(root.get(), "StatusLine2").contains(QString::fromStdString(DigKinds::EraName(1))));

  // The plinth and the cases open the detail of their kind.
  QTest::mouseClick(root->findChild<QWidget*>("StarPlinth"), Qt::LeftButton, {}, QPoint(50, 50));
  // Era 1 has kinds 1 to 14 in its cases and kind 15 as its star.
  EXPECT_EQ(detail, 15);
  QTest::mouseClick(root->findChild<QWidget*>("Case7"), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(detail, 7);
}

TEST_F(DigMuseumTest, ADigRebuildsOnTheSameEraKeepingTheScrollPositions) {
  auto game = Game({}, true);
  std::unique_ptr<QWidget> root(DigMuseum::Build(game, HallInk{}));
  // Only 420 high, so that the cases overflow and there is a range to scroll in.
  Shot(root.get(), {968, 420}, "dig-museum-short");
  Settle();
  auto areas = root->findChildren<QScrollArea*>();
  ASSERT_EQ(areas.size(), 2);
  // The star's area comes first in the hall, so the second one holds the cases.
  QScrollBar* right = areas[1]->verticalScrollBar();
  ASSERT_GT(right->maximum(), 40) << "the cases do not fit a short hall";
  // Moving the bar stores 40 in the museum's state, from which the rebuilt hall takes it back.
  right->setValue(40);
  EXPECT_EQ(TextOf(root.get(), "StatusLine1"), Q(Base::Lang::TrFormat("다음 발굴까지 {0}분", 5)));
  // The first dig costs 5 minutes, so this credit pays for it exactly and leaves 0; the next one
  // costs 30.
  game->Credit(5, "desk");  // the first dig ever
  Settle();
  // Settle has deleted the old areas, which makes the earlier pointers invalid, so they are looked
  // up again. Finding exactly two means that no old one remains.
  areas = root->findChildren<QScrollArea*>();
  ASSERT_EQ(areas.size(), 2);
  EXPECT_EQ(areas[1]->verticalScrollBar()->value(), 40);
  EXPECT_EQ(TextOf(root.get(), "StatusLine1"), Q(Base::Lang::TrFormat("다음 발굴까지 {0}분", 30)));
  EXPECT_TRUE(TextOf(root.get(), "MuseumTotal").startsWith(Q(Base::Lang::TrFormat("화석 {0} / {1}", 1, 60))));
}

TEST_F(DigMuseumTest, TheStatusBarsShareAndTheCappedDay) {
  DigLog first;
  first.Minutes = 3;
  auto a = Game(first, true);
  std::unique_ptr<QWidget> ra(DigMuseum::Build(a, HallInk{}));
  // The first dig costs 5 minutes and a later one 30, hence 3 / 5 here and 15 / 30 below.
  EXPECT_DOUBLE_EQ(ra->findChild<HallBar*>("StatusBar")->Progress(), 3.0 / 5);
  DigLog later = first;
  later.Digs = 4;
  later.Minutes = 15;
  auto b = Game(later, true);
  std::unique_ptr<QWidget> rb(DigMuseum::Build(b, HallInk{}));
  EXPECT_DOUBLE_EQ(rb->findChild<HallBar*>("StatusBar")->Progress(), 0.5);
  DigLog capped = later;
  capped.Day = Today;
  // Eight digs today reach the cap. The 15 banked minutes are still there, yet the bar must be
  // empty.
  capped.Today = 8;
  auto c = Game(capped, true);
  std::unique_ptr<QWidget> rc(DigMuseum::Build(c, HallInk{}));
  EXPECT_DOUBLE_EQ(rc->findChild<HallBar*>("StatusBar")->Progress(), 0);
  EXPECT_EQ(TextOf(rc.get(), "StatusLine1"), Tr("오늘의 발굴을 마쳤어요"));
  EXPECT_EQ(TextOf(rc.get(), "StatusLine2"), Tr("내일 다시 발굴할 수 있어요."));
}

TEST(DigExhibits, LightsGlowsAndMeasures) {
  Tests::KitApp();
  // One breath: 0 and 12000 ms are the same point and 6000 is the peak. At 3000 the strength is
  // 0.865, and 92.6 is cut to 92. Without an entry the time has no influence.
  struct Light {
    bool entry;
    int64_t ms;
    int alpha;
  } lights[] = {{true, 0, 91}, {true, 12000, 91}, {true, 6000, 94}, {true, 3000, 92}, {false, 6000, 26}};
  for (const Light& l : lights) EXPECT_EQ(DigExhibits::PlinthLightAlpha(l.entry, l.ms), l.alpha) << l.ms;
  // Kind 11 has three pieces, so mask 1 is a part of it and mask 7 the complete fossil.
  const auto& three = *DigKinds::Find(11);
  EXPECT_EQ(DigExhibits::CaseGlowAlpha(three, DigEntry{1, 0, ""}), 38);
  EXPECT_EQ(DigExhibits::CaseGlowAlpha(three, DigEntry{7, 0, ""}), 127);
  EXPECT_EQ(DigExhibits::CaseGlowAlpha(three, std::nullopt), 0);

  Plinth plinth(*DigKinds::Find(15), std::nullopt, false, false, HallInk{});
  // 380 / 1.55 = 245.2 and 160 / 1.3 = 123.1, both cut to whole pixels.
  EXPECT_EQ(plinth.sizeHint(), QSize(380, 245));
  GlassCase glass(three, std::nullopt, false);
  EXPECT_EQ(glass.sizeHint(), QSize(160, 123));
  // A plinth breathes (repaints) only with a found star.
  plinth.show();
  EXPECT_FALSE(plinth.Breathing());
  Plinth found(*DigKinds::Find(15), DigEntry{1, 0, ""}, false, false, HallInk{});
  found.show();
  EXPECT_TRUE(found.Breathing());
  found.hide();
  EXPECT_FALSE(found.Breathing());

  // A bar fills at most its width; 0 and a value that is no number show only the track.
  for (double p : {1.7, 0.0, std::nan("")}) {
    HallBar bar(p, HallInk{});
    bar.resize(100, 6);
    QImage img(100, 6, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    bar.render(&img);
    // Near the right end at mid height, where the accent shows only if the bar is full. 1.7 is
    // clamped to that; NaN fails the bar's test for more than 0.
    const QColor end = img.pixelColor(97, 3);
    EXPECT_EQ(end.rgb() == QColor::fromRgba(HallInk{}.Accent()).rgb(), p > 1) << p;
  }
}

TEST_F(DigMuseumTest, TheDetailOfAKindNotFoundAndOfABonusKind) {
  auto game = Game();
  // Ids run from 1 to 60, so 0 and 61 lie just outside.
  EXPECT_EQ(DigDetail::Build(0, game->Current()), nullptr);
  EXPECT_EQ(DigDetail::Build(61, game->Current()), nullptr);
  // An optional converts to whether it holds a value, so this checks that no dialog ran, not what
  // one answered.
  EXPECT_FALSE(DigDetail::Open(nullptr, 61, game->Current()));
  std::unique_ptr<QWidget> missing(DigDetail::Build(18, game->Current()));
  EXPECT_EQ(TextOf(missing.get(), "FossilName"), DigMuseum::UnknownName);
  EXPECT_EQ(TextOf(missing.get(), "FossilHint"), Q(Base::Lang::TrFormat("{0}에 더 자주 나와요.", DigKinds::SeasonName(1))));
  auto* facts = missing->findChild<QWidget*>("FossilFacts");
  EXPECT_EQ(facts->layout()->count(), 3) << "no first-found row";
  EXPECT_TRUE(Tests::NotBlank(Shot(missing.get(), {388, 460}, "dig-detail-missing")));

  DigLog log = Completed({15});
  log.Bonus = std::make_shared<DigLog::Kinds>(DigLog::Kinds{15});
  auto bonus = Game(log);
  std::unique_ptr<QWidget> star(DigDetail::Build(15, bonus->Current()));
  EXPECT_TRUE(TextOf(star.get(), "FossilRarity").endsWith(Tr("보너스 발굴")));
  EXPECT_EQ(star->findChild<TextBlock*>("FossilHint"), nullptr);
  EXPECT_EQ(star->findChild<QWidget*>("FossilFacts")->layout()->count(), 4);
  Shot(star.get(), {388, 460}, "dig-detail-bonus");

  // The expected fraction comes from QLocale, as the decimal sign depends on the locale in use.
  // 15.9 is cut and not rounded, and NaN reads 0.
  struct Size {
    double size;
    QString text;
  } sizes[] = {{0.8, QLocale().toString(0.8, 'f', 1)}, {10, "10"}, {15.9, "15"}, {2500, "2500"}, {std::nan(""), "0"}};
  for (const Size& s : sizes) EXPECT_EQ(DigDetail::SizeText(s.size), s.text) << s.size;
}

TEST_F(DigMuseumTest, TheStripShowsTheWayToTheNextDigAndTheCappedDay) {
  DigLog log;
  log.Digs = 3;
  log.Minutes = 15;
  log.Found = Completed({1}).Found;
  auto game = Game(log, true);
  // A last tick 30 s ago adds half a minute to the 15 banked: 15.5 of 30.
  game->LastTickMs = clock_->TickMs() - 30000;
  QWidget home;
  auto* band = new DigBand(game, &home);
  band->setGeometry(0, 0, 420, 62);
  EXPECT_TRUE(band->Active());
  EXPECT_DOUBLE_EQ(band->Fill(), 15.5 / 30);
  EXPECT_TRUE(Tests::NotBlank(Shot(&home, {420, 62}, "dig-band-active")));
  EXPECT_EQ(TextOf(band, "DigCount"), Q(Base::Lang::TrFormat("{0}/{1}종", 1, 60)));

  // Banked minutes beyond the cost still say one minute; loose pieces join the count.
  DigLog over;
  over.Digs = 1;
  over.Minutes = 30;
  // Two pieces do not complete the star, so the strip counts 0 complete kinds and 2 loose pieces.
  over.Found = std::make_shared<DigLog::Entries>(DigLog::Entries{{15, {0b11, 1, ""}}});
  auto full = Game(over, true);
  DigBand overBand(full);
  EXPECT_TRUE(TextOf(&overBand, "DigStatus").endsWith(Q(Base::Lang::TrFormat("다음 발굴까지 {0}분", 1))));
  EXPECT_EQ(TextOf(&overBand, "DigCount"), Q(Base::Lang::TrFormat("{0}/{1}종 · 조각 {2}", 0, 60, 2)));

  DigLog capped = log;
  capped.Day = Today;
  capped.Today = 8;
  auto done = Game(capped, true);
  DigBand cappedBand(done);
  EXPECT_TRUE(cappedBand.Capped());
  EXPECT_FALSE(cappedBand.Active());
  EXPECT_EQ(cappedBand.Fill(), 0);
  EXPECT_EQ(TextOf(&cappedBand, "DigTitle"), Tr("오늘의 발굴 끝"));
  Shot(&cappedBand, {420, 62}, "dig-band-capped");

  // A minimised window stops the animation; a right click opens nothing.
  home.show();
  // The interval follows the window's state only after events have run, so the test waits for it:
  // 33 ms while shown, 5000 while minimised.
  EXPECT_TRUE(Tests::PumpUntil([&] { return band->TimerInterval() == 33; }));
  home.showMinimized();
  EXPECT_TRUE(Tests::PumpUntil([&] { return band->TimerInterval() == 5000; })) << "minimised: every 5 s";
  QTest::mouseClick(band, Qt::RightButton, {}, QPoint(20, 20));
  EXPECT_FALSE(DigMuseum::Showing());
}

}  // namespace
}  // namespace Pylonar::UI
