// The program's games: the bug hunt and the adventure count the main window's session minutes
// under their looks and keep their saves in the data folder; the adventure's notices and boss
// cards reach the window.
#include "main/app/program/play_wiring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/bugs/bug_game.h"
#include "platform/clock.h"
#include "main/ui/kit/look.h"
#include "platform/files.h"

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
  Play::Games games = ProgramGames();
  ASSERT_TRUE(games.bugs);
  games.bugs->SetSessionActive([] { return true; });
  games.bugs->SetPlace("office");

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
  auto text = Sys::ReadWholeFile(Base::Storage::DataFolder() / Play::AdvGame::SaveFileName);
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
  Base::Storage::WriteFileAtomic(Base::Storage::DataFolder() / Play::AdvGame::SaveFileName,
                                 nlohmann::json{{"state", nlohmann::json::parse(s.ToJson())}}.dump());
  Play::Games games = ProgramGames();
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

}  // namespace
}  // namespace Pylonar
