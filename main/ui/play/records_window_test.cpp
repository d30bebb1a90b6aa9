// The play records window offscreen on the fake clock: one window per design, the watch minutes
// while it is active, the refresh on feed and adventure changes, the catch cards and the event
// list, the record panels' texts, the strips that open it, and a picture of each design's window.
#include "main/ui/play/records_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/fish/fish_game.h"
#include "main/play/fish/fish_kinds.h"
#include "main/play/fish/fish_log.h"
#include "main/play/time/play_kinds.h"
#include "main/play/time/trip_visits.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/mark_row.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_test_game.h"
#include "main/ui/play/records_panels.h"
#include "main/ui/play/records_rules.h"
#include "main/ui/play/records_test_support.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
namespace D = Play::Time::Design;
using Play::Time::PlayFeed;

// Gives the tests a full set of services whose time comes from the fake clock. Most callbacks
// capture the fixture, so a window that is already open sees a new design_ at its next tick. The
// game pointers are copied when Services() runs: fish_ and adventure_ have to be set before
// PlayRecords is built, while the contents of dig_ and plant_ can still change afterwards.
// PlayRecords is a local of each test, so it goes before the members it points into.
class RecordsTest : public ::testing::Test {
 protected:
  // The order follows the references: the watch holds on to *use_, and the trip to *visits_ and
  // *watch_, so each has to exist before the next is made.
  void SetUp() override {
    Tests::KitApp();
    fs::create_directories(Base::App::LogFolder());
    use_ = std::make_unique<Play::Time::PlayUse>(Play::Time::PlayUse::Sources{
        [] { return Sys::TickMs(); }, [] { return false; }, [] { return std::optional<uint32_t>(); }});
    // The design is asked for through the lambda, so assigning design_ is enough to switch the
    // watch too. The last source is a constant, which keeps the real date out of the tests.
    watch_ = std::make_unique<Play::Time::PlayWatch>(
        folder_ / "play-watch.txt", *use_, [this] { return design_; }, [] { return int64_t{739000}; });
    visits_ = std::make_unique<Play::Time::TripVisits>(folder_ / "visits.json", [] { return Sys::UnixMs(); });
    Play::Time::Trip::Neighbours neighbours;
    neighbours.unixMs = [] { return Sys::UnixMs(); };
    neighbours.homeCity = [] { return 0; };
    // Takes the chance out of the trip's draws: a bound of 10 gives 5 on each run.
    neighbours.uniform = [](int64_t bound) { return bound / 2; };
    trip_ = std::make_shared<Play::Time::Trip>(folder_ / "trip.txt", *visits_, *watch_, neighbours);
  }
  // Runs what is still queued while the fixture's members exist; a posted call left over could
  // otherwise run in the next test and reach destroyed objects.
  void TearDown() override { Tests::PumpPosted(); }
  // Runs what was posted, and the deletion of what that replaced.
  static void Settle() {
    // Two rounds, because the first one may itself post the deletion of the widgets it replaced.
    // After a single round, a search by name could still find the old card beside the new one.
    Tests::PumpPosted();
    Tests::PumpPosted();
  }

  RecordsServices Services() {
    RecordsServices s;
    s.feed = &feed_;
    s.watch = watch_.get();
    // Counts the credited minutes in the fixture, so a test can compare them with the time it
    // advanced.
    s.watchMinute = [this] { ++minutes_; };
    s.trip = trip_;
    // Reads the trip anew at each call, so a Step() made by a test shows without new services.
    s.tripFeed.state = [this] { return trip_->CurrentState(); };
    s.tripFeed.active = [] { return false; };
    s.tripFeed.unixMs = [] { return Sys::UnixMs(); };
    // A fixed noon, here and in the services' own hour below, keeps the scenes the same whatever
    // time of day the tests run.
    s.tripFeed.hour = [] { return 12; };
    s.fish = fish_;
    s.dig = dig_;
    s.plant = plant_;
    s.adventure = adventure_;
    s.design = [this] { return design_; };
    s.unixMs = [] { return Sys::UnixMs(); };
    s.tickMs = [] { return Sys::TickMs(); };
    s.hour = [] { return 12; };
    s.ago = [](int64_t) { return std::string("now"); };
    return s;
  }
  // Takes the inside of the "fish" object as raw JSON, so "3":{...} becomes {"fish":{"3":{...}}}.
  // The stream is a temporary that closes at the end of its statement, so the file is complete on
  // disk before FishGame is given the path.
  std::shared_ptr<Play::Fish::FishGame> FishWith(const std::string& fish) {
    const fs::path path = folder_ / "fishing.json";
    std::ofstream(path) << "{\"fish\":{" + fish + "}}";
    return std::make_shared<Play::Fish::FishGame>(path);
  }
  // Collects the full texts of the text blocks at any depth below w; w itself is not among them.
  static std::vector<QString> Texts(QWidget* w) {
    std::vector<QString> out;
    for (auto* t : w->findChildren<TextBlock*>()) out.push_back(t->FullText());
    return out;
  }
  // Compares whole texts, so a label that merely contains the wanted words does not count.
  static bool Has(QWidget* w, const std::string& text) {
    for (const auto& t : Texts(w))
      if (t == QString::fromStdString(text)) return true;
    return false;
  }
  static QImage Shot(QWidget* w, const std::string& name) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. The loud opaque fill gives them a known value and makes
    // areas the window leaves unpainted stand out in a saved picture.
    img.fill(0xFFFF00FFu);
    w->render(&img);
#ifdef PYLONAR_SHOTS
    fs::create_directories(PYLONAR_SHOTS);
    img.save(QString(PYLONAR_SHOTS) + "/records-" + QString::fromStdString(name) + ".png");
#endif
    return img;
  }

  // Declared first, so it is in place before the members below are built and is destroyed after
  // them; their callbacks ask it for the time.
  Tests::ScopedFakeClock clock_;
  fs::path folder_ = Tests::MakeTempDir("records");
  std::string design_ = D::Fishing;
  int64_t now_ = 0;
  PlayFeed feed_{[] { return Sys::UnixMs(); }};
  std::unique_ptr<Play::Time::PlayUse> use_;
  std::unique_ptr<Play::Time::PlayWatch> watch_;
  std::unique_ptr<Play::Time::TripVisits> visits_;
  std::shared_ptr<Play::Time::Trip> trip_;
  // Null unless a test sets it, like adventure_; a fishing window opens without it too.
  std::shared_ptr<Play::Fish::FishGame> fish_;
  std::shared_ptr<Tests::StubDig> dig_ = std::make_shared<Tests::StubDig>();
  std::shared_ptr<Tests::StubPlant> plant_ = std::make_shared<Tests::StubPlant>();
  std::shared_ptr<Play::AdvGame> adventure_;
  int minutes_ = 0;
};

// Covers the two ways a window goes: Open() under another play design replaces it at once, and a
// design change without Open() ends it at the next tick. The QPointers turn null on destruction,
// so the checks prove the windows are deleted and not just hidden.
TEST_F(RecordsTest, OneWindowPerDesignAndAnotherDesignClosesItAtTheNextTick) {
  PlayRecords records(Services());
  design_ = "default";
  records.Open();
  EXPECT_FALSE(records.Window()) << "not a play design";
  design_ = D::Fishing;
  records.Open();
  QPointer<RecordsWindow> first = records.Window();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Design(), D::Fishing);
  // Minimised first, so that Open() has something to undo; the unchanged pointer then shows that
  // no second window was made.
  first->showMinimized();
  records.Open();
  EXPECT_EQ(records.Window(), first.data()) << "the same design only comes back";
  EXPECT_FALSE(first->isMinimized());
  design_ = D::Plant;
  records.Open();
  Settle();
  EXPECT_FALSE(first) << "the fishing window closed";
  ASSERT_TRUE(records.Window());
  QPointer<RecordsWindow> plant = records.Window();
  EXPECT_EQ(plant->Design(), D::Plant);
  design_ = D::Bug;
  // No Open() here: one timer step has to notice by itself that design_ is no longer the window's
  // own.
  clock_->Advance(RecordsWindow::TickMs);
  Settle();
  EXPECT_FALSE(plant) << "another design closes it at the next tick";
  EXPECT_FALSE(records.Window());
  // A window that closes has to switch the watch off, or time would go on counting with nothing on
  // screen.
  EXPECT_FALSE(watch_->On());
}

// Follows the 500 ms ticks: the first focused one sets the stamp, 119 more reach 59 500 ms without
// a credit, and the next reaches 60 000 ms and credits one minute.
TEST_F(RecordsTest, FirstFocusedTickStampsAndAMinuteLaterAWatchMinuteCounts) {
  design_ = D::Plant;
  PlayRecords records(Services());
  records.Open();
  RecordsWindow* w = records.Window();
  ASSERT_TRUE(w);
  QApplication::setActiveWindow(w);
  // Activation arrives through the event loop. Advancing the clock before it would produce ticks
  // that count as unfocused and shift the stamp.
  ASSERT_TRUE(Tests::PumpUntil([w] { return w->isActiveWindow(); }, 5000));
  clock_->Advance(RecordsWindow::TickMs);
  EXPECT_TRUE(watch_->On());
  const int64_t stamp = w->WatchStamp();
  EXPECT_EQ(stamp, Sys::TickMs()) << "the first focused tick only stamps";
  EXPECT_EQ(minutes_, 0);
  clock_->Advance(RecordsWindow::WatchMinuteMs - RecordsWindow::TickMs);
  EXPECT_EQ(minutes_, 0);
  clock_->Advance(RecordsWindow::TickMs);
  EXPECT_EQ(minutes_, 1) << "60 000 ms after the stamp";
  // 1 + 60 000 / 500 = 121, which also shows that a long Advance fires each timer step on its way
  // and not just one at the end.
  EXPECT_EQ(w->Ticks(), 1 + int(RecordsWindow::WatchMinuteMs / RecordsWindow::TickMs));
  // Another window in front: the count starts again.
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(Tests::PumpUntil([w] { return !w->isActiveWindow(); }, 5000));
  // A whole minute in the background credits nothing. The stamp keeps moving with the unfocused
  // ticks, so it equals the present time at the end, and time spent away can't be credited on
  // return.
  clock_->Advance(RecordsWindow::WatchMinuteMs);
  EXPECT_EQ(minutes_, 1);
  EXPECT_FALSE(watch_->On());
  EXPECT_EQ(w->WatchStamp(), Sys::TickMs());
  // While the watch counts, the badge shows the minutes left.
  QApplication::setActiveWindow(w);
  ASSERT_TRUE(Tests::PumpUntil([w] { return w->isActiveWindow(); }, 5000));
  // The watch went off in the background; it takes a focused tick to turn it on again and bring
  // the badge back.
  clock_->Advance(RecordsWindow::TickMs);
  EXPECT_TRUE(w->Badge()->isVisibleTo(w));
  EXPECT_TRUE(w->BadgeText().contains("60"));
}

TEST_F(RecordsTest, AFeedEventRebuildsThePanelAndTheFishCardShowsTheCatch) {
  // Taken from the table, so that the pushed id and the expected name come from the same entry.
  const auto& fish = Play::Fish::FishKinds::All()[11];
  fish_ = FishWith("\"3\":{\"count\":1,\"best\":31.5,\"first\":1700000000000,\"gold\":0}");
  PlayRecords records(Services());
  records.Open();
  RecordsWindow* w = records.Window();
  ASSERT_TRUE(w);
  const int builds = w->Builds();
  EXPECT_EQ(builds, 1);
  auto* card = w->ToastHost()->findChild<QWidget*>("recordsCatch");
  Settle();
  card = w->ToastHost()->findChild<QWidget*>("recordsCatch");
  ASSERT_TRUE(card) << "the biggest fish without a fresh catch";
  EXPECT_TRUE(Has(card, Play::Fish::FishKinds::Find(3)->Name()));
  // Ticks refresh the window, but a refresh that finds nothing new must leave the widgets alone.
  clock_->Advance(RecordsWindow::TickMs * 3);
  EXPECT_EQ(w->Builds(), builds) << "nothing changed";
  // The clock stands still here, so the one extra build can come from the feed's notice alone and
  // not from the timer.
  feed_.Push({{"kind", "fishing"}, {"fish", fish.Id}, {"size", 22.5}, {"weight", 0}});
  Settle();
  EXPECT_EQ(w->Builds(), builds + 1);
  // Looked up again after each rebuild, since the earlier pointer may belong to a deleted card.
  card = w->ToastHost()->findChild<QWidget*>("recordsCatch");
  ASSERT_TRUE(card);
  EXPECT_TRUE(Has(card, fish.Name()));
  EXPECT_EQ(card->findChild<TextBlock*>("recordsCatchDetail")->FullText(),
            QString::fromStdString(Play::Fish::FishRules::FormatNumber(22.5)))
      << "weight 0: the size alone";
  feed_.Push({{"kind", "fishing"}, {"fish", fish.Id}, {"size", 22.5}, {"weight", 1.5}});
  Settle();
  card = w->ToastHost()->findChild<QWidget*>("recordsCatch");
  EXPECT_EQ(card->findChild<TextBlock*>("recordsCatchDetail")->FullText(),
            QString::fromStdString(Play::Fish::FishRules::FormatNumber(22.5) + RecordsRules::Sep +
                                   Play::Fish::FishRules::FormatWeight(1.5)));
  // Four events: the three newest with two rules between them.
  feed_.Push({{"kind", "bug"}, {"n", 3}});
  // The feed now holds two catches, a bug and a trip event. The oldest catch drops out, three
  // lines need 3 - 1 = 2 rules between them, and the trip event, being the newest, has to be in
  // front.
  feed_.Push({{"kind", "trip"}, {"event", 7}});
  Settle();
  auto* list = w->PanelHost()->findChild<QWidget*>("recordsFeed");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->findChildren<QWidget*>("recordsFeedLine").size(), 3);
  EXPECT_EQ(list->findChildren<QWidget*>("recordsFeedRule").size(), 2);
  EXPECT_EQ(list->findChildren<TextBlock*>("recordsFeedText").front()->FullText(),
            QString::fromStdString(Base::Lang::Tr("여행이 계속돼요")));
}

// One event is followed through the card's three phases by time alone: at 2 s it still hides the
// find, at 4 s it reveals it with a thicker border, and at 6 s it is plain again.
TEST_F(RecordsTest, DigCardHidesTheNewPieceWhileDiggingThenShowsItInPaleGold) {
  design_ = D::Dig;
  // The mask 0x7 has three bits set, so the full count reads 3/6; without the newly found piece it
  // reads 2/6.
  dig_->found = {{2, 0x7}};
  PlayRecords records(Services());
  records.Open();
  RecordsWindow* w = records.Window();
  ASSERT_TRUE(w);
  feed_.Push({{"kind", "dig"}, {"n", 2}, {"piece", 1}});
  Settle();
  // Settles first, because a tick may have replaced the card. A missing card gives an empty text
  // and a width of 0, so the comparison fails with a readable message instead of a null pointer
  // crash.
  auto detail = [w] {
    Settle();
    auto* card = w->ToastHost()->findChild<RoundBox*>("recordsCatch");
    return std::pair(card ? card->findChild<TextBlock*>("recordsCatchDetail")->FullText() : QString(),
                     card ? card->BorderWidth : 0.0);
  };
  const QString tier = QString::fromStdString(RecordsRules::Sep + Play::Bugs::BugSprites::TierName(2));
  clock_->Advance(2000);
  EXPECT_EQ(detail(), std::pair(QString("조각 2/6") + tier, 1.0)) << "digging: the new piece is not shown";
  clock_->Advance(2000);

  EXPECT_EQ(detail(), std::pair(QString("조각 3/6") + tier, 2.0)) << "the reveal";
  clock_->Advance(2000);
  EXPECT_EQ(detail(), std::pair(QString("조각 3/6") + tier, 1.0)) << "plain after 5 s";
  dig_->found.clear();
  // With nothing in found, neither the event's own fossil nor an earlier one can fill the card, so
  // it has to disappear.
  feed_.Push({{"kind", "dig"}, {"n", 99}});
  Settle();
  EXPECT_FALSE(w->ToastHost()->findChild<QWidget*>("recordsCatch")) << "no fossil at all";
}

TEST_F(RecordsTest, AdventureIsReadAgainEveryTenTicksAndOnItsChanges) {
  design_ = D::Adventure;
  Play::AdvState s;
  s.HeroClass = 1;
  s.Gold = 1234;
  adventure_ = Tests::AdvGameWith(s);
  PlayRecords records(Services());
  records.Open();
  RecordsWindow* w = records.Window();
  ASSERT_TRUE(w);
  // Opening the window reads the adventure too, so the test counts from here and not from 0.
  const int fetches = w->AdventureFetches();
  // Nine ticks, 4500 ms, stay below AdventureRefetchTicks; the tenth, at 5000 ms, reads again.
  clock_->Advance(RecordsWindow::TickMs * 9);
  EXPECT_EQ(w->AdventureFetches(), fetches);
  clock_->Advance(RecordsWindow::TickMs);
  EXPECT_EQ(w->AdventureFetches(), fetches + 1) << "tick 10";
  // Neither the clock nor the event queue runs before the check: on the UI thread this call has to
  // read at once.
  records.AdventureChanged();
  EXPECT_EQ(w->AdventureFetches(), fetches + 2);
  EXPECT_TRUE(Has(w->PanelHost(), Play::AdvGame::FormatNumber(1234)));
}

// Calls the panel builders directly, without a window. The panels come back without a parent, so
// the test deletes them itself.
TEST_F(RecordsTest, PanelsShowPausedGamesAtLeastOneDigAndThePlantRing) {
  RecordsServices s = Services();
  auto* bug = RecordsPanels::BugPanel(s, false);
  EXPECT_TRUE(Has(bug, RecordsPanels::PausedText()));
  delete bug;
  // Zero digs left without the cap still reads as one. Once capped is set, the finished text takes
  // the place of the count.
  dig_->digsLeft = 0;
  auto* dig = RecordsPanels::DigPanel(s, true);
  EXPECT_TRUE(Has(dig, "남은 발굴 1번")) << "0 digs left reads as 1";
  EXPECT_TRUE(Has(dig, "layer 0을(를) 파는 중"));
  delete dig;
  dig_->capped = true;
  dig = RecordsPanels::DigPanel(s, true);
  EXPECT_TRUE(Has(dig, "오늘 발굴을 마쳤어요"));
  delete dig;
  // What one growth value should show: the text in the ring, whether a line counts towards the
  // next stage, and whether one counts towards full growth.
  struct Case {
    int growth;
    QString inRing;
    bool nextLine, rest;
  };
  // At 150 the line about full growth is gone while the one about the next stage stays. From 300
  // on a star replaces the number and both lines go; 900 checks that growth far beyond reads the
  // same.
  for (const auto& c : std::vector<Case>{{0, "10", true, true},
                                         {50, "50", true, true},
                                         {150, "150", true, false},
                                         {300, "\u2605", false, false},
                                         {900, "\u2605", false, false}}) {
    plant_->growth = c.growth;
    auto* panel = RecordsPanels::PlantPanel(s);
    EXPECT_TRUE(Has(panel, c.inRing.toStdString())) << c.growth;
    bool next = false, rest = false;
    for (const auto& t : Texts(panel)) {
      // The text about full growth also contains the word looked for here, so it is excluded;
      // otherwise it would pass for a line about the next stage.
      next |= t.contains("까지") && !t.contains("다 자라기");
      rest |= t.contains("다 자라기까지");
    }
    EXPECT_EQ(next, c.nextLine) << c.growth;
    EXPECT_EQ(rest, c.rest) << c.growth;
    delete panel;
  }
  // The ring: a full circle at the last stage, an arc from the top clockwise before.
  Tests::RecordingCanvas full, quarter;
  RecordsPanels::DrawPlantRing(full, 1, 0x1EFFFFFFu);
  EXPECT_EQ(full.drawn.size(), 2u);
  // A quarter turn clockwise from the top ends at the rightmost point, level with the centre,
  // hence (60, 32). Turning the other way would end on the left.
  RecordsPanels::DrawPlantRing(quarter, 0.25, 0x1EFFFFFFu);
  ASSERT_EQ(quarter.drawn.size(), 2u);
  const QPointF end = quarter.drawn[1].path.currentPosition();
  EXPECT_NEAR(end.x(), 60, 0.5);
  EXPECT_NEAR(end.y(), 32, 0.5);
  // The trip before its first means of travel: only the timing in its note.
  TextBlock* big = nullptr;
  auto* trip = RecordsPanels::TripPanel(Play::Time::TripState{}, Sys::UnixMs(), &big);
  ASSERT_TRUE(big);
  EXPECT_TRUE(Has(trip, "곧 다음 탈것을 골라요"));
  delete trip;
  // No caught bug and no bug event: no card.
  EXPECT_FALSE(RecordsPanels::BugCard(s));
}

TEST_F(RecordsTest, StripsOfTheCollectionDesignsGetTheirMarksWrappedInOneClickableFrame) {
  PlayRecords records(Services());
  // The layout is installed before the labels are added, so they become children of the strip and
  // are deleted with it.
  auto strip = [](QLayout* layout, int children) {
    auto* w = new QWidget;
    w->setLayout(layout);
    for (int i = 0; i < children; ++i) layout->addWidget(new QLabel(QString::number(i)));
    return std::unique_ptr<QWidget>(w);
  };
  auto clickables = [](QWidget* w) { return w->findChildren<QWidget*>("playRecordsClickable").size(); };
  for (const char* d : {D::Fishing, D::Plant, D::Bug, D::Dig}) {
    design_ = d;
    auto row = strip(new QHBoxLayout, 3);
    records.WrapStrip(row.get());
    // Of three marks the first stays where it was and the other two share the frame: two items in
    // the layout.
    EXPECT_EQ(row->layout()->count(), 2) << d;
    EXPECT_EQ(clickables(row.get()), 1) << d;
    // The kit's own MarkRow has to count as a horizontal strip as well, and two children are the
    // fewest that get wrapped.
    auto marks = strip(new MarkRow, 2);
    records.WrapStrip(marks.get());
    EXPECT_EQ(clickables(marks.get()), 1) << d;
  }
  design_ = D::Fishing;
  // Neither a vertical strip nor a lone mark may be wrapped, so the two counts add up to 0.
  auto column = strip(new QVBoxLayout, 3);
  records.WrapStrip(column.get());
  auto single = strip(new QHBoxLayout, 1);
  records.WrapStrip(single.get());
  EXPECT_EQ(clickables(column.get()) + clickables(single.get()), 0);
  for (const char* d : {D::Trip, D::Adventure}) {
    design_ = d;
    auto row = strip(new QHBoxLayout, 3);
    records.WrapStrip(row.get());
    EXPECT_EQ(row->layout()->count(), 3) << d;
  }
  // A left press on the frame opens the window.
  design_ = D::Bug;
  auto row = strip(new QHBoxLayout, 2);
  records.WrapStrip(row.get());
  auto* frame = row->findChild<QWidget*>("playRecordsClickable");
  auto* label = frame->findChild<QLabel*>();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // Sent to the label inside and not to the frame, which shows that presses over the wrapped marks
  // open the window too. sendEvent delivers at once, so the window can be checked right away.
  QApplication::sendEvent(label, &press);
  ASSERT_TRUE(records.Window());
  EXPECT_EQ(records.Window()->Design(), D::Bug);
}

// The data is prepared up front so that the scenes and lists have something to draw. One
// PlayRecords goes through the six designs, each Open() replacing the window before it.
TEST_F(RecordsTest, EachDesignsWindowShowsItsSceneAndRecords) {
  fish_ = FishWith("\"3\":{\"count\":1,\"best\":31.5,\"first\":1700000000000,\"gold\":0}");
  dig_->found = {{2, 0x7}};
  plant_->growth = 45;
  Play::AdvState adv;
  adv.HeroClass = 0;
  adventure_ = Tests::AdvGameWith(adv);
  feed_.Push({{"kind", "fishing"}, {"fish", 3}, {"size", 31.5}});
  feed_.Push({{"kind", "bug"}, {"n", 2}, {"size", 1.5}});
  PlayRecords records(Services());
  for (const char* d : {D::Fishing, D::Bug, D::Dig, D::Plant, D::Trip, D::Adventure}) {
    design_ = d;
    // Stepped before Open(), so that the window's first build already finds a means of travel.
    if (design_ == D::Trip) trip_->Step();  // a means of travel is drawn
    records.Open();
    RecordsWindow* w = records.Window();
    ASSERT_TRUE(w) << d;
    clock_->Advance(RecordsWindow::TickMs * 2);
    const QImage img = Shot(w, d);
    EXPECT_EQ(img.size(), w->size()) << d;
    const QSize area = w->screen()->availableSize();
    // The wanted size is cut to 92% of the free width and 90% of the free height, then raised to
    // the minimum. A free area of 1000 x 600 gives 920 x 540. Limiting first and raising last lets
    // the minimum win on a tiny screen.
    EXPECT_EQ(w->size(), QSize(RecordsWindow::Width, RecordsWindow::Height)
                             .boundedTo(QSize(int(area.width() * 0.92), int(area.height() * 0.9)))
                             .expandedTo(w->minimumSize()))
        << d << ": centred and fitted to the screen";
    EXPECT_TRUE(Tests::NotBlank(img.copy(QRect(0, 80, 600, 400)))) << d << ": the scene";
    EXPECT_TRUE(w->PanelHost()->findChild<QWidget*>("recordsFeed")) << d;
  }
}

}  // namespace
}  // namespace Pylonar::UI
