// The adventure facade in a real data folder on the fake clock: time into steps, recaps and
// notices, saves and their backup, slots with export and import, decisions and boss fights.
#include "main/play/adventure/adv_game.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_rules.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The callbacks made in Game() capture this, so the fixture must stay in place and outlive its
// games. The tests declare it before the game, which destroys the game first.
struct Fixture {
  Tests::ScopedFakeClock clock;
  fs::path folder = Tests::MakeTempDir("adventure");
  fs::path path = folder / AdvSaveFile::FileName;
  bool design = true, open = true, notify = true;
  int64_t idle = 0;
  std::vector<AdvToast> toasts;
  std::vector<std::pair<int, int>> events;
  std::vector<json> feed;
  std::vector<AdvBoss::Live> fights;
  int changed = 0;

  Fixture() { fs::create_directories(Base::App::LogFolder()); }

  // A second call on the same folder acts as the next run of the program: it starts from what the
  // files hold. Because sessionCounts answers false, an open session does not excuse idle time.
  std::unique_ptr<AdvGame> Game() {
    AdvGame::Neighbours h;
    h.designCurrent = [this] { return design; };
    h.idleMs = [this] { return idle; };
    h.sessionCounts = [] { return false; };
    h.sessionOpen = [this] { return open; };
    h.mayNotify = [this] { return notify; };
    h.activeProtocol = [] { return std::optional<std::string>("SSH"); };
    h.playFeed = [this](const json& j) { feed.push_back(j); };
    h.playEvent = [this](int zone, int floor) { events.emplace_back(zone, floor); };
    h.today = [] { return 20260101; };
    auto g = std::make_unique<AdvGame>(folder, std::move(h));
    g->Notices().OnToast([this](const AdvToast& t) { toasts.push_back(t); });
    g->Notices().OnChanged([this] { ++changed; });
    g->Notices().OnFightStarted([this](const AdvBoss::Live& l) { fights.push_back(l); });
    return g;
  }

  // The file has to be in place before the game first needs its state. ToJson gives text, so it is
  // parsed first to nest the state as an object and not as a quoted string.
  void Write(const AdvState& s, const json& slots = json::object()) {
    Base::Storage::WriteFileAtomic(path, json{{"state", json::parse(s.ToJson())}, {"recap", nullptr}, {"slots", slots}}.dump());
  }
  // Reads the disk and not the live state, which is how the tests tell a saved change from one
  // still in memory. A missing file gives a default state.
  AdvState Saved() {
    const auto text = Sys::ReadWholeFile(path);
    return text ? AdvState::FromJson(json::parse(*text).at("state").dump()) : AdvState();
  }
  // Finds the copies of unusable save files that were put aside, known by the marker in their
  // names.
  std::vector<fs::path> Aside() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().find(Base::Storage::DamagedMarker) != std::string::npos) out.push_back(e.path());
    }
    return out;
  }
};

// The smallest state in which time counts: with no class chosen, ticks are dropped.
AdvState Hero() {
  AdvState s;
  s.HeroClass = 0;
  return s;
}

TEST(AdvGame, TicksBecomeSteps) {
  Fixture f;
  f.Write(Hero());
  auto game = f.Game();
  game->Resume();
  f.clock->Advance(20000);
  game->Tick();
  EXPECT_EQ(game->Current().ActiveMs, 20000);
  f.clock->Advance(600000);  // asleep: one tick counts at most 65 s
  game->Tick();
  // The 600 s gap is cut to MaxTickMs: 20000 + 65000 = 85000 ms, which is one step of 60000 with
  // 25000 left over.
  AdvState s = game->Current();
  EXPECT_EQ(s.Steps, 1);
  EXPECT_EQ(s.ActiveMs, 25000);
  EXPECT_EQ(s.MinutesByKind[1], 1) << "an SSH session";
  // One millisecond past IdleLimitMs, so the whole tick is dropped, not just the part beyond the
  // limit.
  f.idle = 300001;
  f.clock->Advance(40000);
  game->Tick();
  EXPECT_EQ(game->Current().ActiveMs, 25000) << "idle time is dropped";
  f.idle = 0;
  f.design = false;
  f.clock->Advance(40000);
  game->Tick();
  EXPECT_EQ(game->Current().ActiveMs, 25000) << "another look";

  AdvState half = Hero();
  // The saved remainder counts on after a restart: 50000 + 30000 = 80000 ms, one step with 20000
  // left.
  half.ActiveMs = 50000;
  Fixture g;
  g.Write(half);
  auto second = g.Game();
  second->Resume();
  g.clock->Advance(30000);
  second->Tick();
  EXPECT_EQ(second->Current().Steps, 1);
  EXPECT_EQ(second->Current().ActiveMs, 20000);
  ASSERT_TRUE(second->CurrentRecap());
  EXPECT_EQ(second->CurrentRecap()->Minutes, 1);
  EXPECT_FALSE(second->CurrentRecap()->Closed);
  // The recap stays open while play goes on; Pause closes it, and here one minute of play is
  // enough to show it.
  second->Pause();
  EXPECT_TRUE(second->CurrentRecap()->Closed);
  EXPECT_TRUE(second->CurrentRecap()->Showable());
}

TEST(AdvGame, NoHeroRunsNothing) {
  Fixture f;
  auto game = f.Game();
  game->Resume();
  f.clock->Advance(60000);
  game->Tick();
  EXPECT_EQ(game->Current().Steps, 0);
  EXPECT_EQ(game->Current().ActiveMs, 0);
  // A fresh fixture is used so that no earlier tick could have written the file whose absence is
  // checked.
  Fixture g;
  auto quiet = g.Game();
  quiet->Pause();
  EXPECT_FALSE(fs::exists(g.path)) << "no hero and no recap: nothing to save";
}

TEST(AdvGame, BossNoticeBeatsSkillNotice) {
  Fixture f;
  AdvState s = Hero();
  // Two events are set up to fall in the same step: the hero is 0.01 experience short of level 20,
  // and the last stage before the boss is almost done. Only one toast may come out.
  s.HeroLevel = 19;
  s.Exp = AdvData::LevelExp[19] - 0.01;
  s.Stage = 9;
  s.StageProgress = 56.9;
  s.FlagsReached = 3;
  s.Steps = 100;
  f.Write(s);
  auto game = f.Game();
  game->RunSteps(1);
  EXPECT_EQ(game->Current().HeroLevel, 20) << "skills open at 20";
  ASSERT_EQ(f.toasts.size(), 1u);
  EXPECT_EQ(f.toasts[0], (AdvToast{AdvToast::Kind::BossReady, 0, 0}));
  EXPECT_EQ(f.events, (std::vector<std::pair<int, int>>{{0, 0}})) << "the companions hear of it";
  // The boss is still ready here, so this checks that asking again does not repeat the notice.
  game->CheckBossReady();
  EXPECT_EQ(f.toasts.size(), 1u) << "once per readiness";
  EXPECT_GE(f.changed, 1);
}

TEST(AdvGame, SavesAreThrottledForcedAndBackedUp) {
  Fixture f;
  auto game = f.Game();
  game->ChooseClass(2);
  EXPECT_EQ(f.Saved().HeroClass, 2) << "a decision is saved at once";
  game->Resume();
  f.clock->Advance(20000);
  game->Tick();
  EXPECT_EQ(f.Saved().ActiveMs, 0) << "play saves at most every five minutes";
  // Flush writes without waiting for SaveGapMs, so the 20000 ms that the tick left in memory reach
  // the disk.
  game->Flush();
  EXPECT_EQ(f.Saved().ActiveMs, 20000);
  const auto backup = Sys::ReadWholeFile(f.folder / (std::string(AdvSaveFile::FileName) + AdvSaveFile::BackupSuffix));
  ASSERT_TRUE(backup);
  // The backup is the file as it stood before the flush: class 2 from the decision, but none of
  // the active time.
  EXPECT_EQ(AdvState::FromJson(json::parse(*backup).at("state").dump()).ActiveMs, 0) << "the previous file";
  EXPECT_EQ(AdvState::FromJson(json::parse(*backup).at("state").dump()).HeroClass, 2);
  // The backup is replaced whole, never rewritten in place (a kill during the copy would tear
  // it): a second name of the old backup keeps the old bytes.
  const fs::path backupPath = f.folder / (std::string(AdvSaveFile::FileName) + AdvSaveFile::BackupSuffix);
  fs::create_hard_link(backupPath, f.folder / "old-backup");
  f.clock->Advance(20000);
  // This save moves the first flush's file into the backup, so the backup should now show 20000
  // ms.
  game->Flush();
  EXPECT_EQ(Sys::ReadWholeFile(f.folder / "old-backup"), backup);
  const auto next = Sys::ReadWholeFile(backupPath);
  ASSERT_TRUE(next);
  EXPECT_EQ(AdvState::FromJson(json::parse(*next).at("state").dump()).ActiveMs, 20000);
}

TEST(AdvGame, UnreadableSaveIsNeverOverwritten) {
  Fixture f;
  { std::ofstream(f.path) << "not json"; }
  const fs::path backup = f.folder / (std::string(AdvSaveFile::FileName) + AdvSaveFile::BackupSuffix);
  { std::ofstream(backup) << "older"; }
  auto game = f.Game();
  // A failed load still leaves a default state in memory to work on; only writing and exporting
  // are blocked.
  EXPECT_EQ(game->Current(), AdvState());
  EXPECT_TRUE(game->LoadFailed());
  // These calls cover a decision, a forced save and progress from play. None of them may touch the
  // save or its backup while the load counts as failed.
  game->ChooseClass(1);
  game->Flush();
  game->RunSteps(3);
  EXPECT_FALSE(game->ExportJson());
  EXPECT_EQ(Sys::ReadWholeFile(f.path), std::string("not json"));
  EXPECT_EQ(Sys::ReadWholeFile(backup), std::string("older"));

  AdvState imported = Hero();
  imported.Gold = 1234;
  // A working import ends the failed state and allows saving again. The unreadable file is moved
  // aside with its bytes unchanged, and the name loses its outer blanks.
  EXPECT_TRUE(game->ImportJson(json{{"state", json::parse(imported.ToJson())}, {"name", " Kim "}}));
  EXPECT_FALSE(game->LoadFailed());
  EXPECT_EQ(f.Saved().Gold, 1234);
  EXPECT_EQ(game->SaveName(), "Kim");
  const auto aside = f.Aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Sys::ReadWholeFile(aside[0]), std::string("not json"));
}

TEST(AdvGame, SaveWithoutAGameIsKeptAside) {
  Fixture f;
  // This is valid JSON, but its state is a number, so the load does not count as failed and saving
  // stays allowed.
  const std::string content = R"({"state":5,"recap":null,"slots":{}})";
  Base::Storage::WriteFileAtomic(f.path, content);
  auto game = f.Game();
  EXPECT_FALSE(game->LoadFailed());
  // Two saves are needed for the check: the first pushes the old file into the backup, and the
  // second replaces that backup. After that only the copy put aside can still hold the old
  // content.
  game->ChooseClass(0);
  game->ChooseClass(1);
  const auto aside = f.Aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Sys::ReadWholeFile(aside[0]), content) << "two saves later the old file still exists";
  EXPECT_EQ(f.Saved().HeroClass, 1);
}

TEST(AdvGame, SlotsCarryThePersonAcross) {
  Fixture f;
  AdvState first = Hero();
  first.Ascended = true;
  first.Gold = 500;
  first.DexCounts[0] = 7;
  AdvState third;
  third.HeroClass = 2;
  third.Zone = 3;
  third.Gold = 9;
  third.SlotIndex = 2;
  // The live state is slot 0. The entry for slot 2 is good and the one for slot 1 cannot be read,
  // so it is left out and its number counts as free.
  f.Write(first, json{{"2", AdvSlots::Slot::ToJson({third, "Third"})}, {"1", "junk"}});
  auto game = f.Game();
  EXPECT_EQ(game->Slots().size(), 2u);
  EXPECT_TRUE(game->CanAddSlot());
  game->NewSlot(1, "Bee");
  AdvState live = game->Current();
  EXPECT_EQ(live.SlotIndex, 1) << "the lowest free number";
  EXPECT_EQ(live.HeroClass, 1);
  EXPECT_EQ(live.Steps, 0);
  EXPECT_FALSE(live.Ascended);
  // The collection belongs to the person and is copied into the new slot, while steps and the
  // ascended flag start afresh.
  EXPECT_EQ(live.DexCounts[0], 7);
  EXPECT_EQ(game->SaveName(), "Bee");
  EXPECT_FALSE(game->CanAddSlot()) << "three slots";
  const auto slots = game->Slots();
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_TRUE(slots[1].IsCurrent);
  EXPECT_EQ(slots[2].Name, "Third");

  // With all three slots taken the call does nothing, so the live slot stays 1.
  game->NewSlot(0, "x");
  EXPECT_EQ(game->Current().SlotIndex, 1) << "no free slot";
  live = game->Current();
  // Current() returns a copy, so editing it does not change the game. The edited state goes back
  // in through an import, together with the other slots.
  live.DexCounts[5] = 40;  // the person's collection grows in slot 1
  ASSERT_TRUE(game->ImportJson(json{{"state", json::parse(live.ToJson())}, {"name", "Bee"},
                                    {"slots", game->ExportJson()->at("slots")}}));
  const int before = f.changed;
  // Slot 1 is already live, and 3 and -1 are out of range, so no switch happens and no listener is
  // called.
  game->SwitchSlot(1);
  game->SwitchSlot(3);
  game->SwitchSlot(-1);
  EXPECT_EQ(f.changed, before) << "nothing to switch to";
  // Slot 2 brings its own class, zone and gold, but the count of 40 gained in slot 1 comes along,
  // though the stored copy of slot 2 never had it.
  game->SwitchSlot(2);
  live = game->Current();
  EXPECT_EQ(live.SlotIndex, 2);
  EXPECT_EQ(live.HeroClass, 2);
  EXPECT_EQ(live.Zone, 3);
  EXPECT_EQ(live.Gold, 9);
  EXPECT_EQ(live.DexCounts[5], 40) << "the collection follows the person";
  EXPECT_EQ(game->SaveName(), "Third");

  const auto exported = game->ExportJson();
  ASSERT_TRUE(exported);
  EXPECT_FALSE(exported->at("slots").contains("2")) << "the live slot travels as the state";
  EXPECT_TRUE(exported->at("slots").contains("0"));
  EXPECT_TRUE(exported->at("slots").contains("1"));
}

TEST(AdvGame, ExportAndImport) {
  Fixture f;
  auto game = f.Game();
  EXPECT_FALSE(game->ExportJson()) << "nothing to export";
  AdvState s = Hero();
  const json slot = AdvSlots::Slot::ToJson({Hero(), "One"});
  EXPECT_FALSE(game->ImportJson(json{{"slots", json::object()}})) << "no state";
  // Of the four keys only "1" is taken: "x" is not a number, "7" is out of range, and "0" is the
  // number of the imported live state itself.
  ASSERT_TRUE(game->ImportJson(
      json{{"state", json::parse(s.ToJson())}, {"slots", {{"1", slot}, {"x", slot}, {"7", slot}, {"0", slot}}}}));
  const auto slots = game->Slots();
  ASSERT_EQ(slots.size(), 2u) << "only key 1 is another slot";
  EXPECT_EQ(slots[1].Index, 1);
  EXPECT_EQ(slots[1].Name, "One");
  EXPECT_EQ(game->SaveName(), "");

  // A watched fight blocks an import.
  AdvState ready = Hero();
  ready.BossReady = true;
  ready.Stage = 10;
  ASSERT_TRUE(game->ImportJson(json{{"state", json::parse(ready.ToJson())}}));
  // An empty result is the success case for a live fight: it was handed to the listener instead of
  // being settled, which the next check confirms.
  EXPECT_FALSE(game->FightBoss(true));
  ASSERT_EQ(f.fights.size(), 1u);
  EXPECT_FALSE(game->ImportJson(json{{"state", json::parse(s.ToJson())}}));
  EXPECT_TRUE(game->Current().BossReady);
  // Dropping the fight lifts the block without settling it, so the same import now goes through.
  game->DropFight(f.fights[0]);
  EXPECT_TRUE(game->ImportJson(json{{"state", json::parse(s.ToJson())}}));
}

TEST(AdvGame, BossFights) {
  Fixture f;
  AdvState s = Hero();
  s.HeroLevel = 100;
  s.Weapons[0] = Item{0, 0, 7, 4, 200000, 0, false};
  // Zone 7 is the last zone, so beating this boss ascends the hero. The level and weapon are set
  // high enough for the win that the test expects.
  s.Zone = 7;
  s.Stage = 10;
  s.BossReady = true;
  s.Steps = 100;
  s.BossRetryAt = Sys::UnixMs() + 120000;
  f.Write(s);
  auto game = f.Game();
  EXPECT_FALSE(game->FightBoss(false)) << "the hero rests";
  EXPECT_EQ(game->Current().BossRetryAt, s.BossRetryAt);
  // The wait ends exactly at BossRetryAt: after 120000 ms the fight is allowed, with no extra
  // millisecond.
  f.clock->Advance(120000);
  const auto won = game->FightBoss(false);
  ASSERT_TRUE(won);
  EXPECT_TRUE(won->Won);
  EXPECT_TRUE(game->Current().Ascended);
  EXPECT_FALSE(game->TakeEnding()) << "only a watched win shows the ending";
  ASSERT_EQ(f.feed.size(), 1u);
  EXPECT_EQ(f.feed[0]["event"], 2);
  EXPECT_EQ(f.feed[0]["won"], true);

  // The same state is imported again without the rest time, so the same win can be played as a
  // watched fight.
  s.BossRetryAt = 0;
  ASSERT_TRUE(game->ImportJson(json{{"state", json::parse(s.ToJson())}}));
  EXPECT_FALSE(game->FightBoss(true));
  ASSERT_EQ(f.fights.size(), 1u);
  EXPECT_FALSE(game->CanFightBoss()) << "a fight is watched";
  EXPECT_FALSE(game->FightBoss(true));
  EXPECT_FALSE(game->FinishFight(f.fights[0])) << "still running";
  // FinishFight refuses a fight that has not ended, so the listener's role of playing it through
  // is done here in one go.
  f.fights[0].Sim->RunToEnd();
  ASSERT_TRUE(game->FinishFight(f.fights[0]));
  EXPECT_TRUE(game->TakeEnding());
  // TakeEnding hands out the ending once and clears it, so a second caller gets false.
  EXPECT_FALSE(game->TakeEnding());
  EXPECT_FALSE(game->FinishFight(f.fights[0])) << "settled once";
  // Dropping a fight that is already settled must do no harm; the game is then free for another
  // one.
  game->DropFight(f.fights[0]);
  EXPECT_TRUE(game->CanFightBoss());
}

TEST(AdvGame, UnlocksFromABossMakeAShowableRecap) {
  Fixture f;
  AdvState s = Hero();
  s.HeroLevel = 60;
  s.Stage = 10;
  s.BossReady = true;
  s.Steps = 100;
  f.Write(s);
  auto game = f.Game();
  EXPECT_FALSE(game->CurrentRecap());
  ASSERT_TRUE(game->FightBoss(false)->Won);
  const auto recap = game->CurrentRecap();
  ASSERT_TRUE(recap);
  // No minute was played, so the unlocks alone must make the recap worth showing.
  EXPECT_EQ(recap->NewUnlocks, 12);
  EXPECT_TRUE(recap->Showable());
  EXPECT_EQ(AdvRecap::FromJson(json::parse(recap->ToJson().dump())), recap);
  EXPECT_EQ(recap->ToJson().begin().key(), "minutes");
  // Anything but an object is refused with an empty result, not an exception.
  EXPECT_FALSE(AdvRecap::FromJson(json::array()));
}

TEST(AdvGame, DecisionsSaveAndRefuse) {
  Fixture f;
  AdvState s = Hero();
  s.Steps = 40;
  s.Gold = 10000;
  s.Gems = 5;
  s.Gear[1] = Item{1, 3, 0, 0, 10, 0, false};
  f.Write(s);
  auto game = f.Game();
  EXPECT_GE(game->Forge(1), 1);
  EXPECT_EQ(f.Saved().Enhance[1], game->Current().Enhance[1]);
  // Gear was placed in slot 1 only. The value -1 means nothing was tried, unlike the results from
  // 1 up for a real attempt.
  EXPECT_EQ(game->Forge(2), -1) << "no item";
  EXPECT_FALSE(game->SetHunt(3));
  EXPECT_FALSE(game->SetTower(true));
  EXPECT_FALSE(game->BuyDeco(0)) << "the shop opens after the story";
  EXPECT_FALSE(game->OpenChest(0));
  EXPECT_EQ(game->ChestIndexOf(-1), -1);
  // Level 3 costs more than the one point a level 1 hero has. The refusal must also leave
  // automatic talents on, as the next check shows.
  EXPECT_FALSE(game->Change(0, 0, 3)) << "level 1 pays one point";
  EXPECT_TRUE(game->Current().AutoTalentsOn);
  game->SetAutoTalents(false);
  // With automatic talents off, a single level fits the one point, and both decisions are on disk
  // at once.
  EXPECT_TRUE(game->Change(0, 1, 1));
  EXPECT_FALSE(f.Saved().AutoTalentsOn);
  EXPECT_EQ(f.Saved().TalentKinds[0], 1);
}

TEST(AdvGame, ListenersRunOutsideTheLock) {
  // A listener that waits for another thread's call into the game would hang if it were
  // called under the game's lock.
  Fixture f;
  AdvState s = Hero();
  s.Stage = 9;
  s.StageProgress = 56.9;
  s.FlagsReached = 3;
  s.Steps = 100;
  f.Write(s);
  auto game = f.Game();
  std::vector<bool> answered;
  auto other = [&] {
    // The wait has a limit, but the future of std::async also waits for its thread when destroyed.
    // A lock held by the caller would therefore stop the test at the end of this function.
    auto done = std::async(std::launch::async, [&] { return game->Current().Steps; });
    answered.push_back(done.wait_for(Tests::ScaledLimit(std::chrono::seconds(10))) == std::future_status::ready);
  };
  game->Notices().OnChanged(other);
  game->Notices().OnToast([&](const AdvToast&) { other(); });
  game->RunSteps(1);
  ASSERT_GE(answered.size(), 2u) << "a notice and a change";
  for (bool a : answered) EXPECT_TRUE(a);
}

TEST(AdvGame, SaveNameFileIsTrimmedCutAndReadOnce) {
  Fixture f;
  const fs::path file = f.folder / AdvSaveFile::NameFileName;
  Base::Storage::WriteFileAtomic(file, "  Aria \n");
  auto game = f.Game();
  EXPECT_EQ(game->SaveName(), "Aria");
  // The file is changed behind the game's back to prove that the first read is kept in memory.
  Base::Storage::WriteFileAtomic(file, "Other");
  EXPECT_EQ(game->SaveName(), "Aria") << "read once per run";

  // Twelve letters are cut to ten, both in memory and in the file.
  game->SetSaveName("Abcdefghijkl");
  EXPECT_EQ(game->SaveName(), "Abcdefghij");
  EXPECT_EQ(Sys::ReadWholeFile(file), std::optional<std::string>("Abcdefghij"));
  game->SetSaveName("   ");
  EXPECT_EQ(game->SaveName(), "");
  EXPECT_FALSE(fs::exists(file)) << "an empty name deletes the file";
  EXPECT_EQ(f.Game()->SaveName(), "") << "and the next run reads none";
}

TEST(AdvGame, Durations) {
  EXPECT_EQ(AdvGame::FormatDuration(59), "59분");
  EXPECT_EQ(AdvGame::FormatDuration(60), "1시간 0분");
  EXPECT_EQ(AdvGame::FormatDuration(125), "2시간 5분");
  // The search for "234" holds with or without a separator between groups of digits, so the check
  // does not depend on the separator used.
  EXPECT_NE(AdvGame::FormatNumber(1234567).find("234"), std::string::npos);
}

TEST(AdvGame, CreditIsBounded) {
  Fixture f;
  f.Write(Hero());
  auto game = f.Game();
  game->Credit(0);
  EXPECT_EQ(game->Current().Steps, 0);
  // Each credited minute is one step, even without Resume, and the recap is closed as soon as the
  // credit has run.
  game->Credit(3);
  EXPECT_EQ(game->Current().Steps, 3);
  EXPECT_TRUE(game->CurrentRecap()->Closed);
  // A count this large is cut to MaxCreditMinutes, 7 * 24 * 60 = 10080, so the total is 3 + 10080
  // = 10083 steps.
  game->Credit(int64_t{1} << 40);
  EXPECT_EQ(game->Current().Steps, 3 + AdvGame::MaxCreditMinutes);
}

TEST(AdvGame, SaveSurvivesAKillDuringItsWrite) {
  Fixture f;
  AdvState big = Hero();
  // Many chests and long names make the file bigger, so each write takes longer and the kill is
  // more likely to land inside one.
  for (int i = 0; i < 100; ++i) AdvChestAdd(big, 1, 0, 1, 0);
  json slots = json::object();
  for (int n = 1; n <= 2; ++n) {
    AdvState other = big;
    other.SlotIndex = n;
    slots[std::to_string(n)] = AdvSlots::Slot::ToJson({other, std::string(200, 'x')});
  }
  big.Steps = 40;
  big.Chests.clear();
  f.Write(big, slots);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto game = f.Game();
    // The child must never leave this loop, or it would go on to run the parent's checks and
    // cleanup. Only the kill ends it.
    for (;;) game->Credit(1);
  }
  // The state starts at 40 steps, so 80 on disk proves that the child has saved its own progress
  // before it is killed.
  ASSERT_TRUE(Tests::WaitUntil([&] { return f.Saved().Steps >= 80; }, 20000));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto text = Sys::ReadWholeFile(f.path);
  ASSERT_TRUE(text);
  // Parsing without exceptions turns a torn file into a discarded value, which is not an object
  // and fails the check.
  ASSERT_TRUE(json::parse(*text, nullptr, false).is_object());
  auto game = f.Game();
  EXPECT_FALSE(game->LoadFailed());
  EXPECT_GE(game->Current().Steps, 80);
  EXPECT_EQ(game->Slots().size(), 3u);
  EXPECT_TRUE(f.Aside().empty());
}

}  // namespace
}  // namespace Pylonar::Play
