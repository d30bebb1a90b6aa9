// The world trip's record, city dialog and home band over a real trip in the test's data
// folder, offscreen.
#include "main/ui/play/trip_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QComboBox>
#include <QTest>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/play/time/play_time_fakes_test.h"
#include "main/play/time/trip_views.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/ui/play/trip_band.h"
#include "main/kit/ui.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/picture_check.h"

namespace Pylonar::UI {
namespace {

using nlohmann::json;
using Play::Time::Trip;
using Play::Time::TripTables;

// The services are lambdas over w, so a choice made in a dialog changes the very trip that the
// test reads back. They look w up at each call, so they also see a state that Start() imported
// later.
class TripRecordTest : public ::testing::Test {
 protected:
  // Qt widgets need an application object, so it is set up here, before a test body builds its
  // first dialog. The members w and services are already built when this body runs.
  TripRecordTest() {
    Tests::KitApp();
    std::filesystem::create_directories(Base::App::LogFolder());
  }
  Play::Time::Testing::World w{Tests::MakeTempDir("trip-record")};
  TripRecordServices services{
      ::Pylonar::Play::Time::TripFeed{[this] { return w.trip->CurrentState(); }, [] { return false; },
                        [this] { return w.unix.load(); }, [] { return 12; }},
      [this](int city) { w.trip->SetHome(city); },
      [this](const std::string& id) { return w.visits.Get(id); }};

  // Puts the trip at a chosen point through its JSON import instead of letting time pass.
  // ModeUntil lies ModeMs ahead of the world's clock, and the home is city 0. A failed ASSERT_TRUE
  // leaves only this helper: the test is marked as failed, but its body goes on.
  void Start(int mode, int64_t meters, json modes = json::object()) {
    ASSERT_TRUE(w.trip->ImportJson(json{{"Mode", mode}, {"ModeUntil", w.unix.load() + Trip::ModeMs}, {"Home", 0},
                                        {"Meters", meters}, {"modes", modes}}));
  }
  // The dialog has no owner, so the returned pointer alone keeps it alive. When Record() is used
  // inside one expression, the dialog is deleted at the end of it and no child found there may be
  // kept.
  std::unique_ptr<Modal> Record() { return std::unique_ptr<Modal>(TravelRecord::Build(nullptr, services)); }
};

// 999 m and 1000 m are the two sides of the limit: the chooser exists at the first and is gone at
// the second.
TEST_F(TripRecordTest, BeforeTheFirstKilometreItOffersTheHomeCityWhichRestartsTheTrip) {
  Start(0, 999);
  auto record = Record();
  auto* combo = record->findChild<QComboBox*>("tripHomeCombo");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), TripTables::CityCount);
  EXPECT_EQ(combo->currentIndex(), 0);
  // The change of index alone has to reach setHome(); no button is pressed. The 999 m must then
  // drop to 0.
  combo->setCurrentIndex(12);
  EXPECT_EQ(w.trip->CurrentState().Home, 12);
  EXPECT_EQ(w.trip->CurrentState().Meters, 0);

  Start(0, 1000);
  EXPECT_EQ(Record()->findChild<QWidget*>("tripHomePicker"), nullptr) << "from 1000 m on it is gone";
}

TEST_F(TripRecordTest, ModesMedalsCardAndStopsFollowTheTrip) {
  // Before any mode: no card, and no metres in any mode.
  ASSERT_EQ(w.trip->CurrentState().Mode, -1);
  auto fresh = Record();
  EXPECT_EQ(fresh->findChild<QWidget*>("travelCard"), nullptr);
  auto* bars = fresh->findChild<QWidget*>("tripModeBars");
  ASSERT_NE(bars, nullptr);
  // A mode's row has two texts, a name and a distance, so a single text can't be a row.
  EXPECT_EQ(bars->findChildren<TextBlock*>().size(), 1u) << "a single placeholder";
  EXPECT_EQ(fresh->findChild<QWidget*>("tripMedals")->findChildren<QWidget*>("tripMedal").size(), 0u);

  // Thirteen whole laps are one more than MaxMedals, so 12 medals and "+1" are due. Horse leads
  // with 9000 m, while walk and plane tie at 300 m to test the order of equals.
  Start(4, 13 * TripTables::LoopMeters() + 5000, json{{"walk", 300}, {"horse", 9000}, {"plane", 300}});
  auto record = Record();
  EXPECT_NE(record->findChild<QWidget*>("travelCard"), nullptr);
  auto names = record->findChild<QWidget*>("tripModeBars")->findChildren<TextBlock*>();
  ASSERT_EQ(names.size(), 6u) << "name and distance for each of three modes";
  // Names and distances alternate, so the names sit at 0, 2 and 4.
  EXPECT_EQ(names[0]->FullText(), QString::fromStdString(Play::Time::TripViews::ModeName(4)));
  EXPECT_EQ(names[2]->FullText(), QString::fromStdString(Play::Time::TripViews::ModeName(0)))
      << "equal distances keep table order";
  auto* medals = record->findChild<QWidget*>("tripMedals");
  EXPECT_EQ(medals->findChildren<QWidget*>("tripMedal").size(), 12u);
  auto* more = medals->findChild<TextBlock*>("tripMedalsMore");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->FullText(), "+1");
  auto stops = record->findChild<QWidget*>("tripStops")->findChildren<QWidget*>("tripStop");
  ASSERT_EQ(stops.size(), size_t(TripTables::CityCount));
  EXPECT_FALSE(stops.back()->property("reached").toBool()) << "the home city is never reached inside a lap";

  record->resize(680, 760);
  const QImage shot = record->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/trip-record.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
  auto* map = record->findChild<QWidget*>("tripRouteMap");
  ASSERT_NE(map, nullptr);
  // The hint is what the map asks for, not the size the layout gave it after the resize to 680 x
  // 760.
  EXPECT_EQ(map->sizeHint(), QSize(620, 290));
}

TEST_F(TripRecordTest, ACityTellsWhatItsVisitsKnow) {
  Start(0, TripTables::Legs()[0] + 10);  // Beijing reached, on foot
  const int beijing = TripTables::CityIndex("beijing");
  w.visits.Record({beijing}, 0, int64_t{1'767'225'600'000});
  // This arrival has no mode, yet the mode row is still expected, because the earlier arrival had
  // one.
  w.visits.Record({beijing}, -1);
  auto visited = std::unique_ptr<Modal>(TravelCityWin::Build(nullptr, beijing, true, services));
  EXPECT_NE(visited->findChild<QWidget*>("tripCityMode"), nullptr);
  const QString count = QString::fromStdString(Base::Lang::TrFormat("방문 {0}번", 2));
  bool counted = false;
  for (auto* t : visited->findChildren<TextBlock*>()) counted |= t->FullText() == count;
  EXPECT_TRUE(counted) << "two arrivals";

  w.visits.ImportJson(json{{"taipei", {5, -1, 1}}});
  auto noMode = std::unique_ptr<Modal>(TravelCityWin::Build(nullptr, TripTables::CityIndex("taipei"), false, services));
  EXPECT_EQ(noMode->findChild<QWidget*>("tripCityMode"), nullptr) << "a visit without a mode shows no mode row";

  auto ahead = std::unique_ptr<Modal>(TravelCityWin::Build(nullptr, 20, false, services));
  auto reached = std::unique_ptr<Modal>(TravelCityWin::Build(nullptr, 20, true, services));
  // Only texts under Content() are collected, so the comparison below is about the body of the
  // dialog.
  auto notes = [](Modal* m) {
    QStringList t;
    for (auto* b : m->Content()->findChildren<TextBlock*>()) t << b->FullText();
    return t;
  };
  EXPECT_EQ(notes(ahead.get()).size(), 1);
  EXPECT_NE(notes(ahead.get()), notes(reached.get())) << "reached and ahead have their own notes";
}

TEST_F(TripRecordTest, TheBandKeepsItsLookAndAPressOnTheSceneOpens) {
  Start(2, 400'000);
  // The look has to be set before the band is built, because the band is expected to keep the look
  // it was built in.
  Look::Set(Look::DefaultDesign, Look::Light);
  int opened = 0;
  TravelBand band(services.feed, [&] { ++opened; });
  band.resize(700, band.sizeHint().height());
  Look::Set(Look::DefaultDesign, Look::Dark);
  EXPECT_TRUE(band.Light()) << "built in the light look, it keeps it";
  band.show();
  QTest::mouseClick(band.Scene(), Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(opened, 1);
  // The pill is pressed after the scene, so a count that stays at 1 shows that this press did
  // nothing.
  QTest::mouseClick(band.Pill(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(opened, 1) << "only the scene opens";
  const QImage shot = band.grab().toImage();
  shot.save(QString(PYLONAR_SHOTS) + "/trip-band.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
  EXPECT_EQ(band.Scene()->height(), TravelBand::SceneHeight);
  EXPECT_EQ(band.Pill()->height(), 30);
}

}  // namespace
}  // namespace Pylonar::UI
