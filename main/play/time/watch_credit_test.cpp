// Spending watch minutes and crediting the current design's game.
#include "main/play/time/watch_credit.h"

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/play/time/play_time_fakes_test.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::Time {
namespace {

using Testing::FakeGames;
using Testing::World;

struct WatchCreditTest : ::testing::Test {
  WatchCreditTest() {
    std::filesystem::create_directories(Base::App::LogFolder());
    w.session = false;  // nobody uses the PC: watch minutes count
    w.watch.SetOn(true);
  }
  World w{Tests::MakeTempDir("watch")};
  FakeGames g;
  WatchCredit credit{w.watch, g.Set(w.trip), g.Shows(), "watch"};
  int Count(const std::string& call) {
    int n = 0;
    for (const auto& c : g.rec.Calls()) n += c == call;
    return n;
  }
};

TEST_F(WatchCreditTest, PlantAndFishingStepOnEveryTwentiethMinuteOthersOnEach) {
  struct Case {
    const char* design;
    const char* call;
    int creditsIn60;
  };
  for (const Case& c : std::vector<Case>{{Design::Plant, "plant.credit 1", 3},
                                         {Design::Fishing, "fishing.catch watch", 3},
                                         {Design::Bug, "bug.credit 1 watch", 60},
                                         {Design::Dig, "dig.credit 1 watch", 60},
                                         {Design::Adventure, "adventure.credit 1", 60}}) {
    w.SetDesign(c.design);
    std::vector<int> at;
    for (int minute = 1; minute <= 61; ++minute) {
      const int before = Count(c.call);
      credit.Tick();
      if (Count(c.call) > before) at.push_back(minute);
    }
    EXPECT_EQ(static_cast<int>(at.size()), c.creditsIn60) << c.design;
    if (c.creditsIn60 == 3) {
      EXPECT_EQ(at, (std::vector<int>{20, 40, 60})) << c.design;
    }
    // The 61st minute found the hour spent.
    EXPECT_EQ(w.watch.Today(), (PlayWatch::Entry{w.day.load(), 60, 0})) << c.design;
    EXPECT_TRUE(w.watch.Spent());
  }
  EXPECT_EQ(Count("show.catch perch"), 3);
}

TEST_F(WatchCreditTest, TheCounterCarriesOverToTheNextDay) {
  w.SetDesign(Design::Plant);
  g.plant->stage = 2;
  w.watch.Put({w.day.load() - 1, 41, 15});
  for (int i = 0; i < 4; ++i) credit.Tick();
  EXPECT_EQ(Count("plant.credit 1"), 0);
  EXPECT_EQ(w.watch.Today(), (PlayWatch::Entry{w.day.load(), 4, 19}));
  credit.Tick();
  EXPECT_EQ(Count("plant.credit 1"), 1);
  EXPECT_EQ(Count("show.plant 2"), 1);
  EXPECT_EQ(w.watch.Today(), (PlayWatch::Entry{w.day.load(), 5, 0}));
}

TEST_F(WatchCreditTest, NothingIsSpentWhileWatchMinutesDoNotCount) {
  struct Case {
    const char* what;
    std::function<void(World&)> set;
  };
  for (const Case& c : std::vector<Case>{
           {"someone uses the PC", [](World& x) { x.session = true; }},
           {"no play design", [](World& x) { x.SetDesign("metro"); }},
           {"the window is off", [](World& x) { x.watch.SetOn(false); }},
       }) {
    World fresh{Tests::MakeTempDir("watch-off")};
    fresh.session = false;
    fresh.watch.SetOn(true);
    FakeGames games;
    WatchCredit wc{fresh.watch, games.Set(fresh.trip), games.Shows(), "watch"};
    c.set(fresh);
    wc.Tick();
    EXPECT_TRUE(games.rec.Calls().empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(fresh.folder / PlayWatch::FileName)) << c.what;
  }
}

TEST_F(WatchCreditTest, ADesignWhoseGameIsNotPartOfTheProgramSpendsNothing) {
  for (const char* design : {Design::Adventure, Design::Plant, Design::Dig}) {
    World fresh{Tests::MakeTempDir("watch-none")};
    fresh.session = false;
    fresh.watch.SetOn(true);
    fresh.SetDesign(design);
    FakeGames games;
    PlayGameSet set = games.Set(fresh.trip);
    set.adventure = nullptr;
    set.plant = nullptr;
    set.dig = nullptr;
    WatchCredit{fresh.watch, set, games.Shows(), "watch"}.Tick();
    EXPECT_EQ(fresh.watch.Today().Minutes, 0) << design;
    EXPECT_TRUE(games.rec.Calls().empty()) << design;
  }
}

TEST_F(WatchCreditTest, AnAdventureThatCannotTakeTheMinuteStillSpendsIt) {
  w.SetDesign(Design::Adventure);
  g.adventure->canCredit = false;
  credit.Tick();
  EXPECT_EQ(Count("adventure.credit 1"), 0);
  EXPECT_EQ(w.watch.Today().Minutes, 1);
}

TEST_F(WatchCreditTest, TripWatchMinutesMoveTheTraveller) {
  credit.Tick();
  EXPECT_EQ(Count("show.trip 0"), 1);  // the first minute draws a means of travel
  EXPECT_GT(w.trip->CurrentState().Meters, 0);
}

}  // namespace
}  // namespace Pylonar::Play::Time
