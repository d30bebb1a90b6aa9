// The program's games: the bug hunt and the adventure count the main window's session minutes
// under their looks and keep their saves in the data folder; the adventure's notices and boss
// cards reach the window; the world trip moves on the main window's session minutes and the
// window tells of its events.
#include "main/app/program/play_run_wiring.h"
#include "main/app/program/play_wiring.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "main/app/program/playtime_wiring.h"
#include "main/app/program/serve_wiring.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/storage.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/play/bugs/bug_log.h"
#include "main/play/dig/dig_game.h"
#include "main/kit/kit_test_app.h"
#include "platform/clock.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/ui/play/adv_collection.h"
#include "main/ui/play/play_test_games.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/toast_host.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {

struct AllDesigns : UI::DesignSource {
  bool Known(const std::string&) override { return true; }
  bool InSeason(const std::string&) override { return true; }
  std::map<std::string, std::string> Palette(const std::string&, const std::string&) override { return {}; }
  double Roundness(const std::string&) override { return 1; }
};

int SavedMinutes() {
  auto text = Sys::ReadWholeFile(Base::Storage::DataFolder() / Play::Bugs::BugGame::SaveName);
  return text ? nlohmann::json::parse(*text).value("minutes", -1) : -1;
}

TEST(ProgramGames, BugHuntCountsSessionMinutesUnderItsLook) {
  UI::Look::SetDesignSource(std::make_shared<AllDesigns>());
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);  // whatever an earlier test left
  auto play = ProgramPlay::Make();
  Play::Games games = ProgramGames(*play);
  ASSERT_TRUE(games.bugs);
  games.bugs->SetSessionActive([] { return true; });
  games.bugs->SetPlace("office");
  // The person is at the PC: input from a linked device counts as theirs.
  play->Time().use.MarkLinkInput();

  games.bugs->SessionMinute();
  EXPECT_EQ(SavedMinutes(), -1) << "another look is current: no save";
  UI::Look::Set(Play::BugDesign, UI::Look::Dark);
  games.bugs->SessionMinute();
  games.bugs->SessionMinute();
  EXPECT_EQ(SavedMinutes(), 2);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
}

Play::AdvState SavedAdventure() {
  auto text = Sys::ReadWholeFile(Base::Storage::DataFolder() / Play::AdvSaveFile::FileName);
  return text ? Play::AdvState::FromJson(nlohmann::json::parse(*text).at("state").dump()) : Play::AdvState();
}

TEST(ProgramGames, AdventureStepsWithSessionsAndSettlesItsBoss) {
  std::filesystem::create_directories(Base::App::LogFolder());
  UI::Look::SetDesignSource(std::make_shared<AllDesigns>());
  UI::Look::Set(Play::AdventureDesign, UI::Look::Dark);
  // A hero one step before the first boss.
  Play::AdvState s;
  s.HeroClass = 1;
  s.HeroLevel = 60;
  s.Steps = 50;
  s.Stage = 9;
  s.StageProgress = 56.5;
  s.FlagsReached = 3;
  Base::Storage::WriteFileAtomic(Base::Storage::DataFolder() / Play::AdvSaveFile::FileName,
                                 nlohmann::json{{"state", nlohmann::json::parse(s.ToJson())}}.dump());
  auto play = ProgramPlay::Make();
  Play::Games games = ProgramGames(*play);
  ASSERT_TRUE(games.adventure);
  games.adventure->SetProviders({[] { return true; }, [] { return std::optional<std::string>("SSH"); },
                                 [] { return true; }});
  std::vector<Play::AdventureToast> toasts;
  games.adventure->SetToastCallback([&](const Play::AdventureToast& t) { toasts.push_back(t); });
  std::shared_ptr<Play::BossLive> live;
  games.adventure->SetBossLiveCallback([&](std::shared_ptr<Play::BossLive> l) { live = std::move(l); });
  EXPECT_EQ(games.adventure->DisplayLevel(), 60);

  games.adventure->SessionStarted();
  games.adventure->SessionMinute(Sys::TickMs() + 60000);
  ASSERT_FALSE(toasts.empty());
  EXPECT_EQ(toasts.back().kind, Play::AdventureToast::Kind::BossReady);
  EXPECT_EQ(games.adventure->BossName(0), games.adventure->BossName(-4));
  games.adventure->SessionsEnded();
  Play::AdvState saved = SavedAdventure();
  EXPECT_EQ(saved.Steps, 51);
  EXPECT_EQ(saved.MinutesByKind[1], 1) << "an SSH session";
  EXPECT_TRUE(saved.BossReady);

  // The boss card starts a watched fight; a fight no window settles is played out.
  games.adventure->Peek(true);
  ASSERT_TRUE(live);
  live.reset();
  saved = SavedAdventure();
  EXPECT_FALSE(saved.BossReady);
  EXPECT_EQ(saved.Zone, 1);
  EXPECT_EQ(toasts.back().kind, Play::AdventureToast::Kind::BossWon);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
}

TEST(ProgramGames, BugHuntTakesNoSessionMinutesWhileThePersonIsAway) {
  UI::Look::SetDesignSource(std::make_shared<AllDesigns>());
  auto play = ProgramPlay::Make();
  Play::Games games = ProgramGames(*play);
  games.bugs->SetSessionActive([] { return true; });
  UI::Look::Set(Play::BugDesign, UI::Look::Dark);
  // No input in the program's windows and none from linked devices.
  games.bugs->SessionMinute();
  EXPECT_EQ(SavedMinutes(), -1);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
}

// Under the fossil look the first session of the day digs once for free; the find reaches the
// window's card on the UI thread with the host as its place, and the dig is saved.
TEST(ProgramGames, TheDigsFirstSessionOfTheDayDigsAndShowsTheFind) {
  Tests::KitApp();
  std::filesystem::create_directories(Base::App::LogFolder());
  const auto save = Base::Storage::DataFolder() / Play::Fossils::DigGame::SaveName;
  std::filesystem::remove(save);
  UI::Look::SetDesignSource(std::make_shared<AllDesigns>());
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  auto play = ProgramPlay::Make();
  Play::Games games = ProgramGames(*play);
  ASSERT_TRUE(games.dig);
  std::vector<Play::DigFind> cards;
  games.dig->OnFind([&](const Play::DigFind& f) { cards.push_back(f); });
  games.dig->SessionStarted("office", true);
  EXPECT_FALSE(std::filesystem::exists(save)) << "another look is current: nothing happens";
  UI::Look::Set(Play::DigDesign, UI::Look::Dark);
  games.dig->SessionStarted("office", true);
  ASSERT_TRUE(Tests::PumpUntil([&] { return !cards.empty(); }));
  ASSERT_TRUE(cards[0].kind);
  EXPECT_EQ(cards[0].place, "office");
  EXPECT_EQ(games.dig->Count(*cards[0].kind), 1);
  games.dig->SessionStarted("office", true);
  auto text = Sys::ReadWholeFile(save);
  ASSERT_TRUE(text);
  EXPECT_EQ(nlohmann::json::parse(*text).value("digs", -1), 1) << "one free dig a day";
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
}

// A find of the bug hunt reaches the paired devices through the companion host the program
// wired (the host's play feed lists it, before the main window's card shows it); without a
// host, and once the program's host is gone, nobody is told.
TEST(ProgramGames, AFindIsToldThroughTheCompanionHostTheProgramWired) {
  Tests::KitApp();
  std::filesystem::create_directories(Base::App::LogFolder());
  auto play = ProgramPlay::Make();
  Play::Games games = ProgramGames(*play);
  auto bugs = std::dynamic_pointer_cast<Play::Bugs::BugHuntLink>(games.bugs);
  ASSERT_TRUE(bugs);
  int cards = 0;
  bugs->OnCatch([&](const Play::BugFind&) { ++cards; });
  auto& feed = play->Time().feed;
  // One find (a roll's minutes), told and shown on the UI thread.
  const auto find = [&] {
    const int shown = cards;
    bugs->Game()->Credit(Play::Bugs::BugRoll::Cost, "office");
    return Tests::PumpUntil([&] { return cards > shown; });
  };

  const int untold = feed.Version();
  ASSERT_TRUE(find());
  EXPECT_EQ(feed.Version(), untold) << "no host was wired";

  auto n = std::make_unique<Neighbours>();
  auto host = std::make_shared<ProgramHost>(play);
  AddCompanionHost(*n, host, [] { return nullptr; }, std::make_shared<Link::MailboxTakers>(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(find());
  const int told = feed.Version();
  EXPECT_EQ(told, untold + 1) << "the host heard the find once";
  ASSERT_FALSE(feed.Recent().empty());
  EXPECT_EQ(feed.Recent()[0].Kind, "bug");

  n.reset();
  host.reset();
  ASSERT_TRUE(find());
  EXPECT_EQ(feed.Version(), told) << "the host went with the program";
}

TEST(ProgramPlaySaves, TheAccountsHooksReachTheBugHuntTheDigTheTripTheFishingAndThePlant) {
  Tests::KitApp();  // the play-time rules watch the program's windows
  UI::Look::SetDesignSource(std::make_shared<AllDesigns>());
  auto play = ProgramPlay::Make();
  Play::Games games = ProgramGames(*play);
  Play::PlaySaves saves = ProgramPlaySaves(play->Time(), nullptr);
  EXPECT_EQ(saves.games, (std::vector<std::string>{"adventure", "fishing", "trip", "plant", "bug", "dig"}));
  // The plant takes account minutes under any look; its save is its growth total (its file
  // goes with the test).
  const std::filesystem::path plantFile = Base::Storage::DataFolder() / "plant.txt";
  std::filesystem::remove(plantFile);
  struct Remove {
    std::filesystem::path file;
    ~Remove() { std::filesystem::remove(file); }
  } removePlant{plantFile};
  EXPECT_TRUE(saves.mayTake("plant"));
  EXPECT_FALSE(saves.exportSave("plant"));
  saves.credit("plant", 12);
  EXPECT_EQ(saves.exportSave("plant"), (nlohmann::json{{"growth", 12}}));
  EXPECT_EQ(saves.progress("plant", nlohmann::json{{"growth", 40}}), 40);
  // The fishing game takes no account minutes; its save counts every catch.
  EXPECT_FALSE(saves.mayTake("fishing"));
  EXPECT_EQ(saves.progress("fishing", nlohmann::json{{"fish", {{"3", {{"count", 2}}}, {"9", {{"count", -5}}}}},
                                                     {"junk", {{"1", 4}, {"2", "x"}}}}),
            6);
  UI::Look::Set(Play::BugDesign, UI::Look::Dark);
  EXPECT_TRUE(saves.mayTake("bug"));
  EXPECT_FALSE(saves.mayTake("trip"));
  EXPECT_FALSE(saves.exportSave("bug")) << "nothing credited yet";
  saves.credit("bug", 3);
  EXPECT_TRUE(saves.exportSave("bug"));
  EXPECT_EQ(saves.progress("bug", nlohmann::json{{"bugs", {{"3", {{"count", 2}}}, {"9", {{"count", 5}}}}},
                                                 {"counts", {{"1", 4}}}}),
            11);
  // The dig takes the account's minutes under its own look; its save counts the digs made.
  EXPECT_FALSE(saves.mayTake("dig"));
  UI::Look::Set(Play::DigDesign, UI::Look::Dark);
  EXPECT_TRUE(saves.mayTake("dig"));
  EXPECT_FALSE(saves.exportSave("dig")) << "nothing credited yet";
  saves.credit("dig", 5);
  ASSERT_TRUE(saves.exportSave("dig"));
  EXPECT_EQ(saves.progress("dig", *saves.exportSave("dig")), 1);
  EXPECT_FALSE(saves.exportSave("trip"));
  EXPECT_TRUE(saves.importSave("trip", nlohmann::json{{"Mode", 0}, {"Meters", 4200}}));
  EXPECT_EQ(play->Time().trip->CurrentState().Meters, 4200);
  EXPECT_EQ(saves.progress("trip", *saves.exportSave("trip")), 4);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
}

nlohmann::json AdventureSave(int heroClass, int64_t steps) {
  Play::AdvState s;
  s.HeroClass = heroClass;
  s.Steps = steps;
  return nlohmann::json::parse(s.ToJson());
}

// The account's minutes run the adventure's steps while a hero plays under its look; its save
// travels whole (the live hero, the save's name, the other heroes) and is measured in seconds
// played by every hero.
TEST(ProgramPlaySaves, TheAccountsHooksReachTheAdventure) {
  Tests::KitApp();
  std::filesystem::create_directories(Base::App::LogFolder());
  UI::Look::SetDesignSource(std::make_shared<AllDesigns>());
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  Base::Storage::WriteFileAtomic(Base::Storage::DataFolder() / Play::AdvSaveFile::FileName,
                                 nlohmann::json{{"state", AdventureSave(-1, 0)}}.dump());
  auto play = ProgramPlay::Make();
  Play::Games games = ProgramGames(*play);
  Play::PlaySaves saves = ProgramPlaySaves(play->Time(), nullptr);
  ASSERT_FALSE(saves.games.empty());
  EXPECT_EQ(saves.games.front(), "adventure");
  EXPECT_FALSE(saves.exportSave("adventure")) << "no hero, no saved heroes: nothing to keep";
  UI::Look::Set(Play::AdventureDesign, UI::Look::Dark);
  EXPECT_FALSE(saves.mayTake("adventure")) << "no hero chosen yet";
  play->Adventure()->ChooseClass(0);
  EXPECT_TRUE(saves.mayTake("adventure"));
  saves.credit("adventure", 3);
  EXPECT_EQ(SavedAdventure().Steps, 3);
  auto mine = saves.exportSave("adventure");
  ASSERT_TRUE(mine);
  EXPECT_EQ(saves.progress("adventure", *mine), 3 * 60);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  EXPECT_FALSE(saves.mayTake("adventure")) << "another look is current";

  const nlohmann::json far = {
      {"state", AdventureSave(2, 500)},
      {"name", "Far"},
      {"slots", {{"1", {{"state", AdventureSave(1, 40)}, {"name", "Old"}}}, {"2", "not a slot"}}}};
  EXPECT_EQ(saves.progress("adventure", far), (500 + 40) * 60);
  const Play::Time::AdventureSummary shown = play->Time().Games().adventure->Summary(far);
  EXPECT_EQ(shown.heroName, "Far");
  EXPECT_EQ(shown.heroClass, 2);
  EXPECT_EQ(shown.floor, 0) << "the first floor";
  EXPECT_EQ(shown.savedSlots, 2);
  EXPECT_EQ(shown.playSeconds, (500 + 40) * 60);
  ASSERT_TRUE(saves.importSave("adventure", far));
  EXPECT_EQ(SavedAdventure().HeroClass, 2);
  EXPECT_EQ(SavedAdventure().Steps, 500);
  EXPECT_EQ(play->Adventure()->SaveName(), "Far");
  ASSERT_EQ(play->Adventure()->Slots().size(), 2u) << "the readable saved hero came along";
  EXPECT_EQ(play->Adventure()->Slots()[1].Name, "Old");
  UI::Look::SetDesignSource(nullptr);
}

TEST(ProgramPlayTime, TripEventsReadAsNotifications) {
  using namespace Play::Time;
  // The tests run in English: the table's names are translated too.
  EXPECT_EQ(TripEventText(TripDrew{13}).toStdString(), "Travelling by Plane for now");
  EXPECT_EQ(TripEventText(TripArrived{1, 1, 2, 1720}).toStdString(), "Arrived in Beijing. Next: Taipei, 1720 km");
  EXPECT_EQ(TripEventText(TripLap{7}).toStdString(), "Round the world 7 times: World travel master");
}

// The gold stamp tier and the weekday share a word in the source language but not in English.
TEST(ProgramPlayTexts, TheStampTiersReadAsTheirOwnWords) {
  EXPECT_EQ(UI::AdvDex::TierName(1).toStdString(), "bronze");
  EXPECT_EQ(UI::AdvDex::TierName(2).toStdString(), "silver");
  EXPECT_EQ(UI::AdvDex::TierName(3).toStdString(), "gold");
  EXPECT_EQ(Base::Lang::Tr("금"), "Fri") << "the weekday keeps its word";
}

TEST(ProgramPlayTime, TheTripMovesEachSessionMinuteUnderItsLookAndTheWindowTellsOfIt) {
  Tests::KitApp();
  UI::Motion::SetEnabled(false);
  Tests::ScopedFakeClock clock;
  UI::Look::SetDesignSource(std::make_shared<AllDesigns>());
  auto play = ProgramPlay::Make();
  {
    UI::MainWindow window(UI::MainWindow::Neighbours{});
    window.resize(1000, 700);
    window.show();
    Tests::PumpPosted();
    (void)WirePlayTime(*play, &window);
    // Setting up the trip's look draws its means of travel and tells of it.
    UI::Look::Set(Play::Time::Design::Trip, UI::Look::Dark);
    Tests::PumpPosted();
    const int mode = play->Time().trip->CurrentState().Mode;
    ASSERT_GE(mode, 0);
    EXPECT_EQ(window.Toasts()->Text(), TripEventText(Play::Time::TripDrew{mode}));
    clock->Advance(60'000);
    EXPECT_EQ(play->Time().trip->CurrentState().Meters, 0) << "no session yet";
    auto view = std::make_unique<Tests::PlayFakes::View>("h1", "office");
    auto* raw = view.get();
    auto* tab = window.AddTab(std::move(view), "h1");
    play->Time().use.MarkLinkInput();  // the person is at the PC
    raw->SetState(UI::ISessionView::Connected);
    Tests::PumpPosted();
    clock->Advance(60'000);
    EXPECT_EQ(play->Time().trip->CurrentState().Meters,
              Play::Time::TripTables::Modes()[static_cast<size_t>(mode)].Kmh * 50);
    // Away from the PC for good: the minutes stop counting.
    clock->Advance(6 * 60'000);
    const int64_t away = play->Time().trip->CurrentState().Meters;
    clock->Advance(60'000);
    EXPECT_EQ(play->Time().trip->CurrentState().Meters, away);
    // Without a session no minute is counted, whatever the person does.
    window.CloseTab(tab);
    play->Time().use.MarkLinkInput();
    clock->Advance(2 * 60'000);
    EXPECT_EQ(play->Time().trip->CurrentState().Meters, away);
  }
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
  UI::Motion::SetEnabled(true);
}

}  // namespace
}  // namespace Pylonar
