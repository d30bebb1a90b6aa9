// The play games' side of the account's save exchange.
#include "main/play/time/saves_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "main/base/app.h"
#include "main/play/time/play_time_fakes_test.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::Time {
namespace {

using nlohmann::json;
using Testing::FakeGames;
using Testing::World;

// The member order matters: x is built from w's folder, watch and trip and from g's fakes, so both
// must exist before it and outlive it. The trip is the real one from w, while the other games are
// fakes that write their calls to g.rec.
struct SavesExchangeTest : ::testing::Test {
  SavesExchangeTest() {
    std::filesystem::create_directories(Base::App::LogFolder());
    w.InputAgo(0);
  }
  World w{Tests::MakeTempDir("saves")};
  FakeGames g;
  SavesExchange x{w.folder / SavesExchange::FileName, w.watch, g.Set(w.trip), g.Shows(), "account",
                  [this] { return w.unix.load(); }};
};

// Exports and imports are routed by kind. An unknown kind is refused without touching a game, and
// a game that refuses its save makes ImportKind return false.
TEST_F(SavesExchangeTest, SavesGoToAndComeFromTheGameOfTheirKind) {
  g.fishing->saved.save = nlohmann::ordered_json{{"count", 3}};
  EXPECT_EQ(x.ExportKind(Kind::Fishing), g.fishing->saved.save);
  EXPECT_FALSE(x.ExportKind(Kind::Trip));  // an untouched trip has nothing to give
  EXPECT_FALSE(x.ExportKind("chess"));
  EXPECT_TRUE(x.ImportKind(Kind::Bug, json{{"count", 1}}));
  g.dig->saved.takes = false;
  EXPECT_FALSE(x.ImportKind(Kind::Dig, json{{"count", 1}}));
  EXPECT_FALSE(x.ImportKind("chess", json::object()));
  EXPECT_TRUE(x.ImportKind(Kind::Trip, json{{"Mode", 3}, {"Meters", 7000}}));
  // The refused dig import is still followed by a redraw, while the unknown kind leaves no entry.
  // The trip's import adds none either, because the real trip does not write to this record.
  EXPECT_EQ(g.rec.Calls(), (std::vector<std::string>{"fishing.export", R"(bug.import {"count":1})", "redraw",
                                                     R"(dig.import {"count":1})", "redraw"}));
  EXPECT_EQ(w.trip->CurrentState().Meters, 7000);
  EXPECT_EQ(x.Kinds(), (std::vector<std::string>{"adventure", "fishing", "trip", "plant", "bug", "dig"}));
}

// Progress is a whole number that never goes below 0. Text in place of a number, an array in place
// of an object and an unknown kind all count as 0 instead of throwing.
TEST_F(SavesExchangeTest, ProgressPerKind) {
  struct Case {
    const char* kind;
    json save;
    int64_t progress;
  };
  // Metres are cut to kilometres, not rounded: 67'820'999 m gives 67'820, although 67'821 is only
  // a metre away.
  for (const Case& c : std::vector<Case>{{Kind::Trip, {{"Meters", 67'820'999}}, 67'820},
                                         {Kind::Trip, {{"Meters", "far"}}, 0},
                                         {Kind::Trip, {{"Meters", -5000}}, 0},
                                         {Kind::Plant, {{"count", 42}}, 42},
                                         {Kind::Adventure, {{"count", -3}}, 0},
                                         {Kind::Plant, json::array({1}), 0},
                                         {"chess", {{"count", 42}}, 0}}) {
    EXPECT_EQ(x.Progress(c.kind, c.save), c.progress) << c.kind << " " << c.save.dump();
  }
}

// The rows pin three behaviours: the trip and dig are refused under another game's design, the
// plant runs even under a design that is no game's, and fishing is refused under its own.
TEST_F(SavesExchangeTest, WhichGamesRunHere) {
  struct Case {
    const char* design;
    const char* kind;
    bool active;
  };
  for (const Case& c : std::vector<Case>{{Design::Trip, Kind::Trip, true},
                                         {Design::Bug, Kind::Trip, false},
                                         {Design::Bug, Kind::Bug, true},
                                         {Design::Dig, Kind::Dig, true},
                                         {Design::Trip, Kind::Dig, false},
                                         {"metro", Kind::Plant, true},
                                         {Design::Fishing, Kind::Fishing, false},
                                         {Design::Trip, Kind::Adventure, true},
                                         {Design::Trip, "chess", false}}) {
    w.SetDesign(c.design);
    EXPECT_EQ(x.IsKindActive(c.kind), c.active) << c.design << " " << c.kind;
  }
  // Adventure ran in the table above, so the changed answer here comes from canCredit alone.
  g.adventure->canCredit = false;
  EXPECT_FALSE(x.IsKindActive(Kind::Adventure));
}

// Each credit ends in a redraw, even fishing's, which reaches no game. The plant and the trip also
// get a show call between the credit and the redraw, and only bug and dig are handed the source
// name given to the fixture's exchange.
TEST_F(SavesExchangeTest, CreditsReachTheirGameAndAlwaysRedraw) {
  g.plant->stage = 3;
  x.CreditByKind(Kind::Fishing, 5);
  x.CreditByKind(Kind::Plant, 5);
  x.CreditByKind(Kind::Bug, 7);
  x.CreditByKind(Kind::Dig, 1);
  x.CreditByKind(Kind::Adventure, 2);
  x.CreditByKind(Kind::Trip, 1);  // the first trip minute draws a mode
  EXPECT_EQ(g.rec.Calls(),
            (std::vector<std::string>{"redraw", "plant.credit 5", "show.plant 3", "redraw", "bug.credit 7 account",
                                      "redraw", "dig.credit 1 account", "redraw", "adventure.credit 2", "redraw",
                                      "show.trip 0", "redraw"}));
}

// The three sizes all exceed 32 bits, so the cut has to happen before any narrowing: 2^40 squeezed
// into 32 bits would become 0 minutes. Calls 0 and 2 are read because a redraw sits between them.
TEST_F(SavesExchangeTest, HugeCreditsFromTheAccountAreCutToADay) {
  x.CreditByKind(Kind::Bug, int64_t{1} << 40);
  x.CreditByKind(Kind::Adventure, 5'000'000'000);
  x.CreditByKind(Kind::Trip, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(g.rec.Calls()[0], "bug.credit 1440 account");
  EXPECT_EQ(g.rec.Calls()[2], "adventure.credit 1440");
  const TripState s = w.trip->CurrentState();
  // A minute moves the trip by Kmh * 3000 / 60, which is Kmh * 50 metres. The whole day is
  // travelled by one mode, since a credit draws at most once; at 5 km/h that makes 360'000 m.
  EXPECT_EQ(s.Meters, TripTables::Modes()[static_cast<size_t>(s.Mode)].Kmh * 50 * 1440);
}

// Starts from a file that does not parse, which must be replaced rather than stop the save from
// being kept. The second trip save then overwrites the first, while the plant's entry survives
// with its earlier time.
TEST_F(SavesExchangeTest, AsidesKeepOneCopyPerKind) {
  const auto path = w.folder / SavesExchange::FileName;
  Tests::WriteFile(path, "[not an object");
  x.Aside(Kind::Trip, json{{"Meters", 1}});
  w.unix += 1000;
  x.Aside(Kind::Plant, json{{"count", 2}});
  w.unix += 1000;
  x.Aside(Kind::Trip, json{{"Meters", 3}});
  const auto all = json::parse(Tests::ReadFile(path));
  EXPECT_EQ(all, (json{{"trip", {{"at", w.unix.load()}, {"save", {{"Meters", 3}}}}},
                       {"plant", {{"at", w.unix.load() - 1000}, {"save", {{"count", 2}}}}}}));
}

// All kinds share one file, so each call has to carry over the entries of the others. Calls that
// overlapped unguarded would drop a kind or bring back an older number.
TEST_F(SavesExchangeTest, AsidesFromSeveralThreadsAreAllKept) {
  std::vector<std::thread> threads;
  for (const char* kind : {Kind::Trip, Kind::Plant, Kind::Bug, Kind::Dig, Kind::Fishing, Kind::Adventure})
    threads.emplace_back([this, kind] {
      for (int i = 0; i < 10; ++i) x.Aside(kind, json{{"i", i}});
    });
  for (auto& t : threads) t.join();
  const auto all = json::parse(Tests::ReadFile(w.folder / SavesExchange::FileName));
  EXPECT_EQ(all.size(), 6u);
  // Each thread writes its own kind in order, so the last value of each must be 9 however the
  // threads interleave.
  for (const auto& [kind, entry] : all.items()) EXPECT_EQ(entry["save"]["i"], 9) << kind;
}

// One thread credits minutes while this one takes snapshots, to show that a reader never sees half
// of a change.
TEST_F(SavesExchangeTest, TheAccountsThreadCreditsTheTripWhileTheWindowReadsIt) {
  // The mode is given its full length and the test's clock is not moved, so no new draw happens
  // and all 300 minutes go to mode 13.
  ASSERT_TRUE(x.ImportKind(Kind::Trip, json{{"Mode", 13}, {"ModeUntil", w.unix.load() + Trip::ModeMs}, {"Home", 0}}));
  std::atomic<bool> done{false};
  std::thread sync([&] {
    for (int i = 0; i < 300; ++i) x.CreditByKind(Kind::Trip, 1);
    done = true;
  });
  int64_t last = 0;
  bool steady = true;
  while (!done) {
    const TripState s = w.trip->CurrentState();
    // Both numbers start at 0 and grow by the same amount, so they differ only if a snapshot mixes
    // two states.
    steady = steady && s.Meters >= last && s.Meters == (*s.ModeMeters)[13];
    last = s.Meters;
  }
  sync.join();
  EXPECT_TRUE(steady);
  // Mode 13 travels at 800 km/h, which gives 800 * 50 = 40'000 m per credited minute.
  EXPECT_EQ(w.trip->CurrentState().Meters, 300 * 40'000);
}

// Calls the hooks as the relay would. The chooser answers at once, so the result can be checked
// right after choose returns; answered starts as false so that true can only come from the answer.
TEST_F(SavesExchangeTest, TheRelaysHooksReachTheExchange) {
  std::optional<bool> answered = false;
  PlaySaves neighbours = x.Neighbours([&](const json& local, const json& incoming, PlaySaves::Answer answer) {
    EXPECT_EQ(local["count"], 1);
    EXPECT_EQ(incoming["count"], 2);
    answer(true);
  });
  EXPECT_EQ(neighbours.games.size(), 6u);
  neighbours.choose(json{{"count", 1}}, json{{"count", 2}}, [&](std::optional<bool> a) { answered = a; }, 4);
  EXPECT_EQ(answered, std::optional<bool>(true));
  EXPECT_EQ(neighbours.progress(Kind::Plant, json{{"count", 9}}), 9);
  EXPECT_TRUE(neighbours.mayTake(Kind::Plant));
  neighbours.credit(Kind::Bug, 2);
  EXPECT_EQ(g.rec.Calls().back(), "redraw");
}

}  // namespace
}  // namespace Pylonar::Play::Time
