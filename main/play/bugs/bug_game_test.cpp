// The bug hunt's save file and the game over it, in a real data folder.
#include "main/play/bugs/bug_game.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/play/play_merge.h"
#include "main/play/bugs/bug_save.h"
#include "main/play/bugs/bug_test_random.h"
#include "main/play/bugs/minute_game_fixture.h"
#include "platform/files.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::Bugs {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A junk roll that always comes up (for credits whose finds do not matter).
class AlwaysJunk final : public BugRandom {
 public:
  // A roll draws a double to choose between junk and a kind, then this int to choose the junk
  // item, so 2 has to stay within the junk indexes 0..5.
  int NextInt(int) override { return 2; }
  double NextDouble() override { return 0.0; }
};

struct Fixture : GameFile::MinuteFixture {
  fs::path path = folder / BugGame::SaveName;

  Fixture() : MinuteFixture("bugs") {}

  BugGame::Neighbours Neighbours() {
    BugGame::Neighbours h;
    // A find is labelled by its junk index, so a posted find shows up in the fixture's order list
    // as "card 4" for junk item 4.
    Fill<BugFind>(h, [](const BugFind& f) { return std::to_string(f.JunkIndex); });
    // Noon in April is fixed, so the phase and season a roll sees do not depend on the machine's
    // clock.
    h.localHourMonth = [] { return std::pair{12, 4}; };
    return h;
  }
  // Each call builds a separate game over the same path, so a second game knows only what the
  // first one wrote to disk. The tests use this to tell saved state from state in memory.
  std::unique_ptr<BugGame> Game(std::unique_ptr<BugRandom> rng = std::make_unique<AlwaysJunk>()) {
    return std::make_unique<BugGame>(path, Neighbours(), std::move(rng));
  }
};

TEST(BugSave, RoundTripAndRepairs) {
  BugLog log;
  auto caught = std::make_shared<BugLog::Entries>();
  (*caught)[7] = BugEntry{3, 81.5, 1700000000000, "office", 1};
  (*caught)[70] = BugEntry{1, 9.9, 5, "", 0};
  log.Caught = caught;
  log.Junk = std::make_shared<BugLog::JunkCounts>(BugLog::JunkCounts{{0, 2}, {5, 1}});
  log.Minutes = 17;
  log.Rolls = 40;
  log.SinceRare = 3;
  log.DupStreak = 6;
  log.Reserved = 9;
  const auto j = BugSave::ToJson(log);
  // A JSON object with sorted keys would begin with "bugs", so this also checks that the members
  // keep the order in which they were added.
  EXPECT_EQ(j.begin().key(), "v");
  EXPECT_EQ(j.dump().find(' '), std::string::npos);
  EXPECT_TRUE(BugSave::FromJson(Json::parse(j.dump())).SameAs(log));

  // One bad value does not cost the rest of the save: 45 minutes come down to 20, 3.9 is cut to 3,
  // a text becomes 0 and 1e20 stops at INT32_MAX, while the negative streak is kept as it is.
  const Json broken = Json::parse(R"({
    "minutes": 45, "count": 3.9, "sinceRare": "x", "repeatStreak": -2, "reserved": 1e20,
    "bugs": {"7": {"count": 2, "bestSize": 50}, " 12 ": {"count": "many", "bestSize": "big", "firstWhere": 4},
             "99": {"count": 1}, "+3": {"count": 1, "golden": 2.7}, "x": {"count": 1}, "5": [1]},
    "counts": {"0": 4, "5": 1.5, "6": 3, "-1": 2}})");
  BugLog read = BugSave::FromJson(broken);
  EXPECT_EQ(read.Minutes, 20);
  EXPECT_EQ(read.Rolls, 3);
  EXPECT_EQ(read.SinceRare, 0);
  EXPECT_EQ(read.DupStreak, -2);
  EXPECT_EQ(read.Reserved, INT32_MAX);
  // Kinds 7, 12 and 3 survive because a key may carry spaces or a plus sign. Id 99 is outside
  // 1..72, "x" is no number and "5" holds an array instead of an object, so those rows are
  // dropped.
  EXPECT_EQ(read.KindsCaught(), 3);
  EXPECT_EQ(read.EntryOf(7)->BestSize, 50);
  // Wrong types inside a row reset only their own fields, and the kind still counts as caught with
  // a count of 0.
  EXPECT_EQ(*read.EntryOf(12), (BugEntry{0, 0, 0, "", 0}));
  EXPECT_EQ(read.EntryOf(3)->Golden, 2);
  // The count 1.5 is cut to 1, and the indexes 6 and -1 are dropped because junk runs from 0 to 5.
  EXPECT_EQ(*read.Junk, (BugLog::JunkCounts{{0, 4}, {5, 1}}));
  EXPECT_EQ(BugSave::FromJson(Json::parse(R"({"minutes": -3})")).Minutes, 0);
  EXPECT_TRUE(BugSave::FromJson(Json::array()).SameAs(BugLog::Empty()));
}

TEST(BugGame, FirstCreditCreatesTheSave) {
  Fixture f;
  auto game = f.Game();
  EXPECT_EQ(game->Current().Rolls, 0);
  EXPECT_FALSE(fs::exists(f.path)) << "reading writes nothing";
  // Current() has already loaded an empty log here, yet there is still nothing to export before
  // the first credit.
  EXPECT_FALSE(game->ExportJson());
  game->Credit(1, "desk");
  ASSERT_TRUE(fs::exists(f.path));
  auto exported = game->ExportJson();
  ASSERT_TRUE(exported);
  EXPECT_EQ((*exported)["minutes"], 1);
  // A fresh game reads the file back.
  EXPECT_EQ(f.Game()->Current().Minutes, 1);
  EXPECT_TRUE(f.Damaged().empty());
}

// The bug hunt's row of the minute games' save tests.
struct BugSaves {
  using Fixture = Bugs::Fixture;
  using Game = BugGame;
  static constexpr const char* Label = "Bug hunt";
  // The first text does not parse at all; the other two are valid JSON whose root is not an
  // object.
  static std::vector<std::string> Unusable() { return {"{not json", "[1, 2, 3]", "\"text\""}; }
  static int Turns(BugGame& game) { return game.Current().Rolls; }
  // A new game rolls first after 3 minutes and then after every 20, so each of these credits
  // completes exactly one roll and Turns goes from 0 to 1 to 2.
  static constexpr int FirstCredit = 3, SecondCredit = 20;
  // The game saves to the path passed in, not to the fixture's own, so the suite can point it at a
  // place of its choosing.
  static std::unique_ptr<BugGame> Blocked(Fixture& f, const fs::path& path) {
    return std::make_unique<BugGame>(path, f.Neighbours(), std::make_unique<AlwaysJunk>());
  }
};
using namespace GameFile;  // the table's suite
INSTANTIATE_TYPED_TEST_SUITE_P(BugGame, MinuteGameSaves, BugSaves);

TEST(BugGame, ActiveTestAndTick) {
  Fixture f;
  auto game = f.Game();
  EXPECT_TRUE(game->IsActive());
  // One millisecond over the idle limit; the limit itself, 300000, still counts further down.
  f.idle = 300001;
  EXPECT_FALSE(game->IsActive());
  game->Tick();
  EXPECT_EQ(game->Current().Minutes, 0) << "idle too long";
  f.idle = 300000;
  game->Tick();
  EXPECT_EQ(game->Current().Minutes, 1);
  f.design = false;
  EXPECT_FALSE(game->IsActive());
  game->Tick();
  EXPECT_EQ(game->Current().Minutes, 1) << "another look is current";
}

TEST(BugGame, FindScores) {
  const BugKind& tier4 = *BugKinds::Find(12);
  const BugKind& tier2 = *BugKinds::Find(6);
  const BugKind& tier0 = *BugKinds::Find(1);
  BugFind best{tier4, -1, 60, true, true, false, true, true, false, "", 0};
  BugFind repeat{tier2, -1, 30, false, false, false, true, false, true, "", 0};
  BugFind junk{};
  junk.JunkIndex = 2;
  BugFind plain{tier0, -1, 41, false, false, false, false, false, false, "", 0};
  EXPECT_EQ(BugGame::FindScore(best), 195);
  EXPECT_EQ(BugGame::FindScore(repeat), 25);
  // Junk scores below the 0 of a plain common kind, so any of the kinds scored here wins over junk
  // when one credit brings up several finds.
  EXPECT_EQ(BugGame::FindScore(junk), -10);
  EXPECT_EQ(BugGame::FindScore(plain), 0);
}

TEST(BugGame, CreditAnnouncesTheEarliestBestFindCompanionsFirst) {
  Fixture f;
  // Each roll takes one pair from the script: 0.05 makes it junk and the next number is the junk
  // index. The 43 minutes roll at 3, 23 and 43, and on equal scores the first find, index 4, is
  // the one announced.
  auto game = f.Game(std::unique_ptr<BugRandom>(new ScriptedRandom{0.05, 4, 0.05, 1, 0.05, 3}));
  int changed = 0;
  game->Subscribe([&] { ++changed; });
  game->Credit(43, "");  // three junk rolls of equal score
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(f.posted.size(), 1u);
  EXPECT_TRUE(f.order.empty()) << "announced on the UI thread only";
  f.posted[0]();
  EXPECT_EQ(f.order, (std::vector<std::string>{"companions 4", "card 4"}));

  // A credit without a roll still saves and tells the listeners, and announces nothing.
  fs::remove(f.path);
  game->Credit(1, "");
  EXPECT_TRUE(fs::exists(f.path));
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(f.posted.size(), 1u);

  // An import replaces the game without a change event.
  game->ImportJson(Json::parse(R"({"count": 9, "minutes": 4})"));
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(game->Current().Rolls, 9);
  // The second game reads from disk, which shows that the import was written and not just held in
  // memory.
  EXPECT_EQ(f.Game()->Current().Rolls, 9);
}

TEST(BugGame, HugeCreditsAreCapped) {
  Fixture f;
  auto game = f.Game();
  game->Credit(INT64_MAX, "cloud");
  const BugLog log = game->Current();
  // The credit is cut to 1440 minutes: 3 go to the first roll, and the remaining 1437 give 71 more
  // rolls and leave 17, so the log ends at 72 rolls and 17 minutes.
  EXPECT_EQ(log.Rolls, 1 + (BugGame::MaxCreditMinutes - 3) / 20);
  EXPECT_EQ(log.Minutes, (BugGame::MaxCreditMinutes - 3) % 20);
}

TEST(BugGame, WorkerCreditsWhileTheUiThreadReads) {
  Fixture f;
  auto game = f.Game();
  std::atomic<int> rollsSeenByListener{-1};
  std::thread::id listenerThread;
  game->Subscribe([&] {
    // The lock is free again: the listener may read the game.
    rollsSeenByListener = game->Current().Rolls;
    listenerThread = std::this_thread::get_id();
  });
  std::thread worker([&] {
    // 63 single minutes make 4 rolls, one after 3 minutes and three after 20 each, which is the
    // count the reading loop waits for.
    for (int i = 0; i < 63; ++i) game->Credit(1, "cloud");
  });
  // Taken before the join, because a joined thread no longer reports its id.
  const std::thread::id workerId = worker.get_id();
  int last = 0;
  while (last < 4) {
    const BugLog log = game->Current();
    EXPECT_GE(log.Rolls, last);
    last = log.Rolls;
    EXPECT_LE(log.Minutes, 20);
  }
  // The loop can see the fourth roll before the listener has run for it. The join also makes the
  // plain listenerThread variable readable here without a lock.
  worker.join();
  EXPECT_EQ(game->Current().Rolls, 4);
  EXPECT_EQ(rollsSeenByListener.load(), 4);
  EXPECT_EQ(listenerThread, workerId);
}

TEST(BugGame, SaveSurvivesAKillDuringItsWrite) {
  Fixture f;
  // A big log makes each write long enough to be hit.
  BugLog big;
  auto caught = std::make_shared<BugLog::Entries>();
  // The source texts alone come to 144,000 characters. All 72 kinds are present and the child
  // rolls only junk, so the kind count must still be 72 at the end.
  for (int id = 1; id <= 72; ++id) (*caught)[id] = BugEntry{id, 10.5, 1, std::string(2000, 'x'), 0};
  big.Caught = caught;
  Base::Storage::WriteFileAtomic(f.path, BugSave::ToJson(big).dump());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto game = f.Game();
    // Every credit completes a roll and rewrites the file. The loop never ends, so the child
    // cannot fall through into the rest of the test.
    for (;;) game->Credit(20, "");
  }
  // Wait until the child has written many times, then kill it wherever it is.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    auto text = Sys::ReadWholeFile(f.path);
    if (!text) return false;
    // Without exceptions, unparsable text gives a discarded value that is no object, so the wait
    // goes on instead of failing.
    auto j = Json::parse(*text, nullptr, false);
    return j.is_object() && j.value("count", 0) >= 30;
  }, 20000));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  auto text = Sys::ReadWholeFile(f.path);
  ASSERT_TRUE(text);
  ASSERT_TRUE(Json::parse(*text, nullptr, false).is_object());
  auto game = f.Game();
  EXPECT_GE(game->Current().Rolls, 30);
  EXPECT_EQ(game->Current().KindsCaught(), 72);
  EXPECT_TRUE(f.Damaged().empty());
}

TEST(BugHuntLink, WindowRecordsAndMinutes) {
  Fixture f;
  auto game = std::shared_ptr<BugGame>(f.Game());
  BugHuntLink link(game);
  const BugKind& kind = *BugKinds::Find(24);
  BugFind find{kind, -1, 120.5, true, false, true, false, true, false, "office", 77};
  const Play::BugFind r = BugHuntLink::Record(find);
  ASSERT_TRUE(r.kind);
  EXPECT_TRUE(r.kind->ownBadge);
  EXPECT_EQ(r.kind->tier, 4);
  // A record's kindIndex is the kind's own id, not its zero-based position in the catalogue.
  EXPECT_EQ(r.kindIndex, 24);
  EXPECT_EQ(r.flags, (std::array<bool, 6>{true, false, true, false, true, false}));
  EXPECT_EQ(r.place, "office");
  // The companion devices' notice names the kind, or none for junk, with the save's member names.
  const nlohmann::json notice = BugHuntLink::Notice(find);
  EXPECT_EQ(notice["kind"], "bug");
  EXPECT_EQ(notice["n"], 24);
  EXPECT_EQ(notice["golden"], true);
  EXPECT_EQ(notice["giant"], true);
  EXPECT_EQ(notice[PlayMerge::FirstCompanionField], "office");
  BugFind junk{};
  junk.JunkIndex = 5;
  EXPECT_EQ(BugHuntLink::Notice(junk)["n"], -1);
  EXPECT_EQ(BugHuntLink::Notice(junk)["junk"], 5);
  EXPECT_EQ(BugHuntLink::Record(junk).kindIndex, 5);
  EXPECT_EQ(link.LabelAt(5), BugKinds::JunkName(5));
  // The label lookup answers an empty text past the last junk item, where BugKinds::JunkName would
  // throw.
  EXPECT_EQ(link.LabelAt(6), "");

  // The window's minute credits the game with its place; its session test decides activity.
  link.SetPlace("office");
  link.SetSessionActive([] { return false; });
  EXPECT_FALSE(game->IsActive());
  // The minutes still count although the session test answers false: it decides IsActive, while
  // Tick credits regardless. Three minutes bring the first roll.
  for (int i = 0; i < 3; ++i) link.SessionMinute();
  EXPECT_EQ(game->Current().Rolls, 1);
  EXPECT_EQ(game->Source(), "office");
}

}  // namespace
}  // namespace Pylonar::Play::Bugs
