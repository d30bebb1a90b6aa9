// The fossil dig's save file and the game over it, in a real data folder.
#include "main/play/dig/dig_game.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/play/dig/dig_link.h"
#include "main/play/dig/dig_save.h"
#include "main/play/bugs/minute_game_fixture.h"
#include "platform/files.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::Fossils {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Answers 0 to each roll, which makes the finds repeatable; the first free dig then yields kind 1.
struct First final : DigRandom {
  int NextInt(int) override { return 0; }
  double NextDouble() override { return 0; }
};

// The base is built first, so its folder exists when path is formed. Games hold functions that
// point back into the fixture and must not outlive it.
struct Fixture : GameFile::MinuteFixture {
  fs::path path = folder / DigGame::SaveName;
  int dayKey = 20240307;

  Fixture() : MinuteFixture("dig") {}

  DigGame::Neighbours Neighbours() {
    DigGame::Neighbours h;
    Fill<DigFind>(h, [](const DigFind& f) { return std::to_string(f.Kind->Id); });
    // The day key is read at each call, so a test moves to another day by assigning dayKey while
    // the game lives.
    h.localNow = [this] { return DigGame::LocalNow{12, 4, dayKey}; };
    return h;
  }
  // Each call opens a separate game on the same path, which is how the tests check what really
  // reached the file.
  std::unique_ptr<DigGame> Game() { return std::make_unique<DigGame>(path, Neighbours(), std::make_unique<First>()); }
  std::string AppLog() const { return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or(""); }
};

TEST(DigSave, RoundTripAndRepairs) {
  DigLog log;
  // Kind 11 has three pieces and 0b101 marks the first and third. The empty source of kind 60
  // covers the null that is written for it.
  log.Found = std::make_shared<DigLog::Entries>(DigLog::Entries{{11, {0b101, 1700000000000, "office"}}, {60, {1, 5, ""}}});
  log.Bonus = std::make_shared<DigLog::Kinds>(DigLog::Kinds{15, 45});
  log.Era = 2;
  log.Minutes = 17;
  log.Digs = 40;
  log.Spare = 2;
  log.Spent = 9;
  log.SinceRare = 3;
  log.SinceTop = 30;
  log.Day = 20240307;
  log.Today = 4;
  log.DailyDone = true;
  const auto j = DigSave::ToJson(log);
  EXPECT_EQ(j.begin().key(), "v");
  EXPECT_EQ(j.dump().find(' '), std::string::npos);
  EXPECT_TRUE(j["fossils"]["60"]["firstWhere"].is_null());
  EXPECT_TRUE(DigSave::FromJson(Json::parse(j.dump())).SameAs(log));

  // Each value breaks one rule: numbers out of range are clamped, fractions cut, wrong types
  // replaced by defaults. The names " 12 " and "+5" still parse as kinds 12 and 5.
  const DigLog read = DigSave::FromJson(Json::parse(R"({
    "minutes": 45, "era": 7, "today": 12, "spare": -3, "spent": -1, "digs": 3.9, "sinceRare": "x",
    "sinceTop": 1e20, "dailyDone": 1,
    "fossils": {"11": {"mask": 255, "firstAt": 12.7, "firstWhere": 4}, " 12 ": {"mask": 1, "firstWhere": "desk"},
                "x": {"mask": 1}, "61": {"mask": 1}, "0": {"mask": 1}, "3": {"mask": 2}, "4": [1], "+5": {"mask": 1}},
    "bonus": [15, 99, "30", 45.5, 60]})"));
  EXPECT_EQ(read.Minutes, 30);
  EXPECT_EQ(read.Era, 4);
  EXPECT_EQ(read.Today, 8);
  EXPECT_EQ(read.Spare, 0);
  EXPECT_EQ(read.Spent, 0);
  EXPECT_EQ(read.Digs, 3);
  EXPECT_EQ(read.SinceRare, 0);
  EXPECT_EQ(read.SinceTop, INT32_MAX);
  EXPECT_FALSE(read.DailyDone) << "only a boolean counts";
  EXPECT_EQ(*read.EntryOf(11), (DigEntry{7, 12, ""})) << "the mask is cut to the kind's three pieces";
  EXPECT_EQ(read.EntryOf(12)->Source, "desk");
  EXPECT_NE(read.EntryOf(5), nullptr);
  // Kinds 11, 12 and 5 remain. Kind 3 goes because it has a single piece: mask 2 cut to that one
  // bit leaves 0.
  EXPECT_EQ(read.Found->size(), 3u) << "unknown names and kinds, empty masks and non-objects are dropped";
  // 99 is no kind and "30" is a string, so both go, while 45.5 is cut to 45.
  EXPECT_EQ(*read.Bonus, (DigLog::Kinds{15, 45, 60}));
  EXPECT_TRUE(DigSave::FromJson(Json::array()).SameAs(DigLog::Empty()));
}

TEST(DigGame, DayKeyAndFirstCredit) {
  EXPECT_EQ(DigGame::DayKey(2024, 3, 7), 20240307);
  Fixture f;
  auto game = f.Game();
  EXPECT_FALSE(game->ExportJson());
  EXPECT_FALSE(fs::exists(f.path)) << "reading writes nothing";
  // One minute is too little for a dig, but it is banked, and that is enough for an export.
  game->Credit(1, "desk");
  auto exported = game->ExportJson();
  ASSERT_TRUE(exported);
  EXPECT_EQ((*exported)["minutes"], 1);
  EXPECT_EQ(f.Game()->Current().Minutes, 1) << "a fresh game reads the file back";
  EXPECT_TRUE(f.Damaged().empty());
}

// The fossil dig's row of the minute games' save tests.
struct DigSaves {
  using Fixture = Fossils::Fixture;
  using Game = DigGame;
  static constexpr const char* Label = "Fossil dig";
  static std::vector<std::string> Unusable() { return {"{not json", "[]", "null"}; }
  static int Turns(DigGame& game) { return game.Current().Digs; }
  // The first dig of an empty log costs 5 minutes and the next 30, so each of these credits brings
  // one dig.
  static constexpr int FirstCredit = 5, SecondCredit = 30;
  // Takes the path from the suite instead of the fixture, so the suite can point the game at a
  // place of its choosing.
  static std::unique_ptr<DigGame> Blocked(Fixture& f, const fs::path& path) {
    return std::make_unique<DigGame>(path, f.Neighbours(), std::make_unique<First>());
  }
};
using namespace GameFile;  // the table's suite
INSTANTIATE_TYPED_TEST_SUITE_P(DigGame, MinuteGameSaves, DigSaves);

TEST(DigGame, OnlyItsLookCountsTime) {
  Fixture f;
  auto game = f.Game();
  EXPECT_TRUE(game->IsActive());
  // One millisecond more than five minutes, just past what still counts as present.
  f.idle = 300001;
  EXPECT_FALSE(game->IsActive());
  game->Tick();
  f.design = false;
  f.idle = 0;
  game->Tick();
  game->OnSession("desk", true);
  // The earlier Tick was ignored for idleness, and these two calls for the design, so no step ever
  // reached the save.
  EXPECT_FALSE(fs::exists(f.path)) << "nothing happens and nothing is written under another look";
  EXPECT_EQ(game->Source(), "");
  game->Credit(5, "cloud");
  EXPECT_EQ(game->Current().Digs, 1) << "a credit itself always applies";
  f.design = true;
  game->Tick();
  EXPECT_EQ(game->Current().Minutes, 1);
  // A capped day counts no more.
  DigLog capped = game->Current();
  // The cap needs both fields, since Today counts only for the day stored beside it.
  capped.Day = f.dayKey;
  capped.Today = 8;
  game->ImportJson(DigSave::ToJson(capped));
  EXPECT_FALSE(game->IsActive());
  // The log still holds eight digs, but for yesterday's key, so the new day starts uncapped.
  f.dayKey = 20240308;
  EXPECT_TRUE(game->IsActive());
}

TEST(DigGame, FindScoresAndTheBestFind) {
  const DigKind* star = DigKinds::Find(15);
  const DigKind* common = DigKinds::Find(1);
  DigFind duplicate{common, 0, false, false, true};
  // A trade adds no points of its own: 200 for completion and 10 × 4 for rarity make the 240
  // below.
  DigFind traded{star, 5, false, true, false, true};
  DigFind bonus{star, -1};
  bonus.Bonus = true;
  DigFind first{common, 0, true, true};
  EXPECT_EQ(DigGame::FindScore(duplicate), -60);
  EXPECT_EQ(DigGame::FindScore(traded), 240);
  EXPECT_EQ(DigGame::FindScore(bonus), 45);
  EXPECT_EQ(DigGame::FindScore(first), 300);
  EXPECT_EQ(DigGame::FindScore(DigFind{}), -10);
  // The duplicate comes first with -60, so this also shows that a later, higher score replaces an
  // earlier one.
  EXPECT_EQ(DigGame::BestFind({duplicate, traded})->Kind, star) << "a traded completion beats the duplicate";
  DigFind second = traded;
  second.Piece = 4;
  EXPECT_EQ(DigGame::BestFind({traded, second})->Piece, 5) << "the earliest of equal scores";
  EXPECT_FALSE(DigGame::BestFind({}));
}

TEST(DigGame, StepsTellListenersThenAnnounceOnTheUiThread) {
  Fixture f;
  auto game = f.Game();
  int changed = 0;
  game->Subscribe([&] { ++changed; });
  game->OnSession("office", true);
  EXPECT_EQ(game->Source(), "office");
  EXPECT_EQ(changed, 1);
  // The announcement is queued, not run; the test plays the UI thread by calling the posted
  // function itself.
  ASSERT_EQ(f.posted.size(), 1u);
  EXPECT_TRUE(f.order.empty()) << "announced on the UI thread only";
  f.posted[0]();
  EXPECT_EQ(f.order, (std::vector<std::string>{"companions 1", "card 1"}));
  EXPECT_EQ(game->Current().EntryOf(1)->Source, "office");
  // The repeated session finds nothing, yet it is a step like any other and tells the listeners,
  // which is the second change.
  game->OnSession("office", true);
  EXPECT_EQ(game->Current().Digs, 1) << "one free dig a day";
  EXPECT_EQ(f.posted.size(), 1u);
  // A credit without a dig still saves and tells; imports and era choices tell too.
  fs::remove(f.path);
  game->Credit(1, "");
  EXPECT_TRUE(fs::exists(f.path));
  game->SetEra(9);
  EXPECT_EQ(game->Current().Era, 4);
  game->ImportJson(Json::parse(R"({"digs": 9, "minutes": 4})"));
  // Two sessions, one credit, one era choice and one import make five.
  EXPECT_EQ(changed, 5);
  EXPECT_EQ(f.Game()->Current().Digs, 9);
  EXPECT_EQ(f.posted.size(), 1u);
}

// 125 single minutes give exactly five digs: 5 for the first and 4 × 30 for the others. That stays
// below the day's cap of 8, so no minute is lost.
TEST(DigGame, WorkerCreditsWhileTheUiThreadReads) {
  Fixture f;
  auto game = f.Game();
  std::atomic<int> seen{-1};
  // The listener takes the game's lock on the crediting thread, so this would hang if Step
  // notified before releasing it.
  game->Subscribe([&] { seen = game->Current().Digs; });
  std::thread worker([&] {
    for (int i = 0; i < 125; ++i) game->Credit(1, "cloud");
  });
  int last = 0;
  while (last < 5) {
    const DigLog log = game->Current();
    // Logs are replaced whole under the lock, so a reader may see an old count but never one that
    // goes back.
    EXPECT_GE(log.Digs, last);
    last = log.Digs;
  }
  worker.join();
  EXPECT_EQ(game->Current().Digs, 5);
  // The last listener call returns before its Credit does, so after the join the stored value is
  // final.
  EXPECT_EQ(seen.load(), 5);
}

TEST(DigGame, SaveSurvivesAKillDuringItsWrite) {
  Fixture f;
  DigLog big;
  auto found = std::make_shared<DigLog::Entries>();
  // Sixty sources of 3000 characters make a file of over 180 kB, which widens the window in which
  // the kill can land inside a write.
  for (const DigKind& k : DigKinds::All()) (*found)[k.Id] = DigEntry{1, 1, std::string(3000, 'x')};
  big.Found = found;
  Base::Storage::WriteFileAtomic(f.path, DigSave::ToJson(big).dump());
  // The child gets its own copy of the fixture and shares just the file with the parent, so the
  // parent can judge the save from outside.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto game = f.Game();
    // A new day for every credit keeps the cap away.
    for (int day = 1;; ++day) {
      // The key needs to differ from the last one, not to be a real date.
      f.dayKey = day;
      game->Credit(30, "");
    }
  }
  // The parent polls until the child has made at least 30 digs, so the kill hits a running series
  // of saves. Text that does not parse counts as not ready instead of throwing.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    auto text = Sys::ReadWholeFile(f.path);
    if (!text) return false;
    auto j = Json::parse(*text, nullptr, false);
    return j.is_object() && j.value("digs", 0) >= 30;
  }, 20000));
  ::kill(child, SIGKILL);
  // Waiting for the child's end makes sure that nobody writes while the file is checked.
  int status = 0;
  ::waitpid(child, &status, 0);
  auto text = Sys::ReadWholeFile(f.path);
  ASSERT_TRUE(text);
  ASSERT_TRUE(Json::parse(*text, nullptr, false).is_object());
  auto game = f.Game();
  EXPECT_GE(game->Current().Digs, 30);
  // The original sixty entries must have survived all the rewrites, and no damaged copy may have
  // been set aside.
  EXPECT_EQ(game->Current().Found->size(), 60u);
  EXPECT_TRUE(f.Damaged().empty());
}

TEST(DigLink, WindowRecordsAndSessions) {
  Fixture f;
  std::shared_ptr<DigGame> game = f.Game();
  DigLink link(game);
  DigFind completed{DigKinds::Find(30), 5, false, true, false, true, false, "office", 77};
  const Play::DigFind r = DigLink::Record(completed);
  ASSERT_TRUE(r.kind);
  EXPECT_EQ(r.kind->number, 30);
  EXPECT_EQ(r.kind->tier, 4);
  // Completed and traded fill the second and third flags. The fifth is set below for a new find
  // that leaves its six-piece kind unfinished.
  EXPECT_EQ(r.flags, (std::array<bool, 5>{false, true, true, false, false}));
  EXPECT_EQ(r.place, "office");
  DigFind begun{DigKinds::Find(30), 0, true};
  EXPECT_EQ(DigLink::Record(begun).flags, (std::array<bool, 5>{true, false, false, false, true}));

  // The companions' notice: the kind, its flags and how much of it is found now.
  DigLog now;
  // The notice takes its count and mask from this log, not from the find: 0b111111 is 63, six
  // pieces of six.
  now.Found = std::make_shared<DigLog::Entries>(DigLog::Entries{{30, {0b111111, 1, ""}}});
  const Json notice = DigLink::Notice(completed, now);
  EXPECT_EQ(notice["kind"], "dig");
  EXPECT_EQ(notice["n"], 30);
  EXPECT_EQ(notice["completed"], true);
  EXPECT_EQ(notice["traded"], true);
  EXPECT_EQ(notice["count"], 6);
  EXPECT_EQ(notice["mask"], 63);
  // An unknown find has no kind to number, so the notice carries -1.
  EXPECT_EQ(DigLink::Notice(DigFind{}, now)["n"], -1);

  // This makes the game inactive, yet the started session and its minutes below are still
  // credited.
  link.SetSessionActive([] { return false; });
  EXPECT_FALSE(game->IsActive());
  link.SessionStarted("office", true);
  EXPECT_EQ(link.Count(*DigLink::Record(DigFind{DigKinds::Find(1)}).kind), 1);
  for (int i = 0; i < 30; ++i) link.SessionMinute();
  // One free dig, then 30 minutes pay for the second.
  EXPECT_EQ(game->Current().Digs, 2);
}

}  // namespace
}  // namespace Pylonar::Play::Fossils
