// The world trip's engine, its file and save, its visits and the live position.
#include "main/play/time/trip.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "main/base/app.h"
#include "main/play/time/play_time_fakes_test.h"
#include "main/play/time/trip_visits.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::Time {
namespace {

using nlohmann::json;
using Testing::World;

// Gives each test its own World in a new temporary folder, with the last input set to now so that
// the person counts as active. trip refers to the engine inside w, so w must stay declared above
// it: members are built in that order.
struct TripTest : ::testing::Test {
  TripTest() {
    std::filesystem::create_directories(Base::App::LogFolder());
    w.InputAgo(0);
  }
  World w{Tests::MakeTempDir("trip")};
  Trip& trip = *w.trip;
  // A trip travelling in `mode` from city 0, `meters` along.
  void Start(int mode, int64_t meters) {
    // No modes object is given, so the metres per mode start at zero and hold only what is
    // credited afterwards. ModeUntil lies a full ModeMs ahead, which keeps a Tick from drawing
    // another mode.
    ASSERT_TRUE(trip.ImportJson(json{{"Mode", mode}, {"ModeUntil", w.unix.load() + Trip::ModeMs}, {"Home", 0},
                                     {"Meters", meters}}));
  }
};

TEST_F(TripTest, AFreshTripDrawsAModeOnItsFirstMinuteAndMovesAtThatSpeed) {
  EXPECT_FALSE(trip.ExportJson());
  const auto e = trip.Tick();
  ASSERT_TRUE(e);
  ASSERT_TRUE(std::holds_alternative<TripDrew>(*e));
  const TripState s = trip.CurrentState();
  EXPECT_EQ(std::get<TripDrew>(*e).Mode, s.Mode);
  EXPECT_EQ(s.Home, 0);
  EXPECT_EQ(s.ModeUntil, w.unix.load() + Trip::ModeMs);
  // A minute at three times the speed is Kmh * 1000 / 60 * 3 metres, which is Kmh * 50: 5 km/h
  // gives 250 m.
  EXPECT_EQ(s.Meters, TripTables::Modes()[static_cast<size_t>(s.Mode)].Kmh * 50);
  EXPECT_EQ((*s.ModeMeters)[static_cast<size_t>(s.Mode)], s.Meters);
  EXPECT_TRUE(trip.ExportJson());
  // Another look stops the trip.
  w.SetDesign(Design::Bug);
  EXPECT_FALSE(trip.Tick());
  EXPECT_EQ(trip.CurrentState().Meters, s.Meters);
}

TEST_F(TripTest, OneMinuteMovesThreeTimesTheModesSpeed) {
  struct Case {
    int mode;
    int64_t meters;
  };
  for (const Case& c : std::vector<Case>{{0, 250}, {8, 4500}, {13, 40'000}}) {
    Start(c.mode, 0);
    EXPECT_FALSE(trip.Credit(1));
    EXPECT_EQ(trip.CurrentState().Meters, c.meters) << c.mode;
  }
}

TEST_F(TripTest, PassingSeveralStopsRecordsEachAndReportsTheLast) {
  // 10 km before Taipei (city 2) by plane: 90 minutes pass Taipei, Manila and Singapore.
  const auto& legs = TripTables::Legs();
  w.unix = 1'800'000'000'000;
  Start(13, legs[0] + legs[1] - 10'000);
  const auto e = trip.Credit(90);  // 3 600 km
  ASSERT_TRUE(e);
  const TripState s = trip.CurrentState();
  // The 3 600 km cross the stops at cities 2, 3 and 4 in one call. All three are stored, but the
  // one event returned is for the last, with city 5 ahead.
  EXPECT_EQ(s.Leg(), 4);
  EXPECT_EQ(std::get<TripArrived>(*e),
            (TripArrived{4, 4, 5, static_cast<int>(legs[4] / 1000)}));
  for (const char* city : {"taipei", "manila", "singapore"}) {
    ASSERT_TRUE(w.visits.Get(city)) << city;
    EXPECT_EQ(*w.visits.Get(city), (TripVisits::Visit{1'800'000'000'000, 13, 1})) << city;
  }
  EXPECT_FALSE(w.visits.Get("bangkok"));
  // Back through Taipei later only counts it again.
  Start(13, legs[0] + legs[1] - 1000);
  // The later clock would show up in the visit if the second passing overwrote the first time.
  w.unix += 5000;
  trip.Credit(1);
  EXPECT_EQ(*w.visits.Get("taipei"), (TripVisits::Visit{1'800'000'000'000, 13, 2}));
}

TEST_F(TripTest, CompletingALoopReportsTheLap) {
  Start(13, TripTables::LoopMeters() - 5000);
  const auto e = trip.Credit(1);
  ASSERT_TRUE(e);
  // Closing the loop also arrives at a city, yet the event is a TripLap; the arrival at the home
  // city shows only in its visit count.
  EXPECT_EQ(std::get<TripLap>(*e), TripLap{1});
  EXPECT_EQ(trip.CurrentState().Laps(), 1);
  EXPECT_EQ(w.visits.Get("seoul")->Count, 1);
}

TEST_F(TripTest, TheFirstActiveMinuteAfterIdleTimeReportsThePause) {
  Start(0, 0);
  w.InputAgo(400'000);
  EXPECT_FALSE(trip.Tick());
  w.Advance(60'000);
  EXPECT_FALSE(trip.Tick());
  EXPECT_EQ(trip.CurrentState().Meters, 0);
  w.InputAgo(1000);
  EXPECT_EQ(trip.Tick(), (std::optional<TripEvent>(TripPaused{})));
  EXPECT_EQ(trip.CurrentState().Meters, 250);
  EXPECT_FALSE(trip.Tick());  // no pause to report any more
  // An expired mode is drawn again on the next minute.
  w.unix += Trip::ModeMs;
  ASSERT_TRUE(trip.Tick());
  EXPECT_EQ(trip.CurrentState().ModeUntil, w.unix.load() + Trip::ModeMs);
}

TEST_F(TripTest, TheHomeCityChangesOnlyBelowOneKilometre) {
  Start(0, 999);
  trip.SetHome(27);
  EXPECT_EQ(trip.CurrentState().Home, 27);
  // The 999 m already travelled are dropped with the move, so the trip starts exactly in city 27.
  EXPECT_EQ(trip.CurrentState().Meters, 0);
  EXPECT_EQ(trip.CurrentState().CityAt(1), 28);
  Start(0, 1000);
  trip.SetHome(5);
  EXPECT_EQ(trip.CurrentState().Home, 0);
  EXPECT_EQ(trip.CurrentState().Meters, 1000);
}

TEST(TripFile, ReadingRepairsWhatIsOutOfRange) {
  const TripState s = Trip::ParseFile(
      "Mode=99\n=5\nno equals sign\nModeUntil= 1800000000000 \nHome=3\nMeters=-7\nm_walk=120\nm_unknown=4\nm_plane=x");
  // 99 is no mode, so it becomes -1, the value for none drawn. Lines without a name or an equals
  // sign are skipped, spaces around a number are allowed, and a negative or unreadable distance
  // becomes 0.
  EXPECT_EQ(s.Mode, -1);
  EXPECT_EQ(s.ModeUntil, 1'800'000'000'000);
  EXPECT_EQ(s.Home, 3);
  EXPECT_EQ(s.Meters, 0);
  EXPECT_EQ((*s.ModeMeters)[0], 120);
  EXPECT_EQ((*s.ModeMeters)[13], 0);
  const TripState again = Trip::ParseFile(Trip::FormatFile(s));
  EXPECT_EQ(again.Mode, s.Mode);
  EXPECT_EQ(*again.ModeMeters, *s.ModeMeters);
}

TEST_F(TripTest, TheStateSurvivesARestart) {
  Start(4, 12'345);
  trip.Credit(2);
  // A second World on the same folder has only the files to go by, so Credit must have saved its
  // 2000 m (two minutes at 20 km/h) without any closing call.
  World again(w.folder);
  EXPECT_EQ(again.trip->CurrentState().Meters, 12'345 + 2000);
  EXPECT_EQ(again.trip->CurrentState().Mode, 4);
  EXPECT_EQ((*again.trip->CurrentState().ModeMeters)[4], 2000);
}

TEST_F(TripTest, ASaveIsTakenWithBadMembersAsDefaults) {
  struct Case {
    json save;
    int mode, home;
    int64_t meters;
  };
  // For Mode, a number out of range and a wrong type end differently: -2 becomes -1, while 1.5
  // becomes 0. Home 30 is one past the last city and becomes -1, the text "12" is not read as a
  // number, and 2^62 metres are cut to MaxLaps loops.
  for (const Case& c : std::vector<Case>{
           {{{"Mode", -1}, {"Home", 2}, {"Meters", 5}}, -1, 2, 5},
           {{{"Mode", -2}, {"Home", 30}, {"Meters", "12"}}, -1, -1, 0},
           {{{"Mode", 13}, {"Meters", -4}}, 13, -1, 0},
           {{{"Mode", 1.5}, {"Meters", int64_t{1} << 62}}, 0, -1, TripTables::LoopMeters() * Trip::MaxLaps},
       }) {
    EXPECT_TRUE(trip.ImportJson(c.save));
    const TripState s = trip.CurrentState();
    EXPECT_EQ(s.Mode, c.mode) << c.save.dump();
    EXPECT_EQ(s.Home, c.home) << c.save.dump();
    EXPECT_EQ(s.Meters, c.meters) << c.save.dump();
  }
  // A huge distance still reports sane laps, and stops at the cut.
  Start(13, TripTables::LoopMeters() * Trip::MaxLaps - 100);
  // Only 100 m are left before the cut, so the 40 km of this minute end exactly on MaxLaps loops.
  // After that there is no distance to gain and no event.
  EXPECT_EQ(trip.Credit(1), (std::optional<TripEvent>(TripLap{static_cast<int>(Trip::MaxLaps)})));
  EXPECT_FALSE(trip.Credit(1));
  // A mode that would last for years is cut to a fresh draw's three hours.
  trip.ImportJson(json{{"Mode", 2}, {"ModeUntil", int64_t{1} << 60}});
  EXPECT_EQ(trip.CurrentState().ModeUntil, w.unix.load() + Trip::ModeMs);
}

TEST_F(TripTest, TheSaveCarriesModesAndVisitsAndImportReplacesTheVisits) {
  Start(13, TripTables::Legs()[0] - 100);
  trip.Credit(1);
  const auto out = trip.ExportJson();
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["modes"]["plane"], 40'000);
  EXPECT_EQ((*out)["visits"]["beijing"][2], 1);
  std::vector<std::string> keys;
  for (const auto& [k, v] : out->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Mode", "ModeUntil", "Home", "Meters", "modes", "visits"}));
  json in = json(*out);
  in["visits"] = {{"tokyo", {5, 3, 2}}};
  EXPECT_TRUE(trip.ImportJson(in));
  EXPECT_FALSE(w.visits.Get("beijing"));
  EXPECT_EQ(*w.visits.Get("tokyo"), (TripVisits::Visit{5, 3, 2}));
  // Without a visits object the visits stay.
  in.erase("visits");
  trip.ImportJson(in);
  EXPECT_TRUE(w.visits.Get("tokyo"));
}

TEST(TripVisitsJson, MembersAreRepairedOrDropped) {
  const auto map = TripVisits::FromJson(TripVisits::Json::parse(
      R"({"seoul":[0,99,0],"tokyo":[1.5e12,2],"nowhere":[1,1,1],"paris":"x","rome":[],"lima":[1,2,3],"seoul":[7,1,3]})"));
  // nlohmann keeps the last of two equal names.
  ASSERT_EQ(map.size(), 3u);
  // The second seoul supplies the values, but the entry keeps the first one's place. nowhere and
  // lima are not cities of the loop and paris is not an array, so those three are dropped.
  EXPECT_EQ(map[0], (std::pair<std::string, TripVisits::Visit>{"seoul", {7, 1, 3}}));
  EXPECT_EQ(map[1], (std::pair<std::string, TripVisits::Visit>{"tokyo", {1'500'000'000'000, 2, 1}}));
  EXPECT_EQ(map[2], (std::pair<std::string, TripVisits::Visit>{"rome", {0, -1, 1}}));
  EXPECT_EQ(TripVisits::FromJson(TripVisits::Json::parse(R"({"seoul":[0,99,0]})"))[0].second,
            (TripVisits::Visit{0, -1, 1}));
}

TEST(TripVisitsFile, ABadFileLoadsEmptyAndIsReplacedByTheNextArrival) {
  std::filesystem::create_directories(Base::App::LogFolder());
  const auto folder = Tests::MakeTempDir("visits");
  for (const char* text : {"[]", "{not json"}) {
    Tests::WriteFile(folder / TripVisits::FileName, text);
    TripVisits v(folder / TripVisits::FileName, [] { return int64_t{9}; });
    EXPECT_TRUE(v.Current()->empty()) << text;
    // Indexes 40 and -1 are outside the loop and are skipped, 5 counts twice, and the time comes
    // from the clock given above because none is passed.
    v.Record({5, 6, 5, 40, -1}, 3);
    EXPECT_EQ(Tests::ReadFile(folder / TripVisits::FileName), R"({"bangkok":[9,3,2],"mumbai":[9,3,1]})");
  }
}

TEST_F(TripTest, AKilledWriteLeavesTheOldOrTheNewFileWhole) {
  Start(0, 1000);
  const std::string before = Tests::ReadFile(w.folder / Trip::FileName);
  // The child gets its own copy of the engine but writes to the same folder, so the parent must
  // judge by the file and not by its own trip.
  const pid_t child = fork();
  if (child == 0) {
    for (int i = 0;; ++i) w.trip->Credit(1 + i % 3);
  }
  ASSERT_GT(child, 0);
  // Let the child write for a while, then kill it in the middle of whatever it does.
  ASSERT_TRUE(Tests::WaitUntil([&] { return Tests::ReadFile(w.folder / Trip::FileName) != before; }));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  const TripState s = Trip::ParseFile(Tests::ReadFile(w.folder / Trip::FileName));
  EXPECT_EQ(s.Mode, 0);
  EXPECT_GT(s.Meters, 1000);
  // Start gave 1000 m and no metres per mode, so each later metre must be counted in both numbers.
  // A file mixed from two writes would break this sum.
  EXPECT_EQ(s.Meters, 1000 + (*s.ModeMeters)[0]);
}

TEST_F(TripTest, TheLivePositionRunsAheadForAtMost75SecondsAndHoldsOnSmallStepsBack) {
  PlayLive live(trip, [this] { return w.tick.load(); });
  Start(13, 1'000'000);
  trip.TimerStart = w.tick.load();
  EXPECT_EQ(live.TripNow().Meters, 1'000'000);
  w.Advance(30'000);  // half a minute at 800 km/h, credited 3x: 20 km
  EXPECT_EQ(live.TripNow().Meters, 1'020'000);
  w.Advance(300'000);
  // The input is renewed after the long advance, so that the cap of 75 s limits the distance and
  // not idleness: 1.25 minutes at 40 km each are 50 km.
  w.InputAgo(0);
  EXPECT_EQ(live.TripNow().Meters, 1'050'000);  // 75 s at most
  // The real minute lands behind the shown distance: it holds still.
  trip.Credit(1);
  trip.TimerStart = w.tick.load();
  // The stored distance is now 1 040 km, 10 km behind what was shown. Half a minute later the
  // estimate reaches 1 060 km and movement shows again.
  EXPECT_EQ(live.TripNow().Meters, 1'050'000);
  w.Advance(30'000);
  EXPECT_EQ(live.TripNow().Meters, 1'060'000);
  // A drop of 1 060 km holds too; one of more than 3 000 km shows at once.
  Start(13, 0);
  EXPECT_EQ(live.TripNow().Meters, 1'060'000);
  Start(13, 4'100'000);
  EXPECT_EQ(live.TripNow().Meters, 4'120'000);
  Start(13, 1'000'000);
  // This falls from 4 120 km to 1 020 km, a drop of 3 100 km and so past the limit.
  EXPECT_EQ(live.TripNow().Meters, 1'020'000);
  // An idle person sees the stored distance.
  w.InputAgo(400'000);
  PlayLive fresh(trip, [this] { return w.tick.load(); });
  EXPECT_EQ(fresh.TripNow().Meters, 1'000'000);
}

TEST(TripText, DurationsAndKilometres) {
  EXPECT_EQ(Trip::FormatDuration(0), "0h 00m");
  EXPECT_EQ(Trip::FormatDuration(1), "0h 01m");
  EXPECT_EQ(Trip::FormatDuration(3'600'000), "1h 00m");
  // Durations round up to the next whole minute, so 61 minutes and 1 ms read as 62.
  EXPECT_EQ(Trip::FormatDuration(3'660'001), "1h 02m");
  EXPECT_EQ(PlayLive::FormatKm(67'820'000, 2), "67820.00 km");
  // 1.25 km is an exact tie and comes out as 1.2, not 1.3.
  EXPECT_EQ(PlayLive::FormatKm(1250, 1), "1.2 km");
}

}  // namespace
}  // namespace Pylonar::Play::Time
