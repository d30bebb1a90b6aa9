// The program's games: the bug hunt counts the main window's session minutes under its look
// and keeps its save in the data folder.
#include "main/app/program/play_wiring.h"

#include "main/app/program/playtime_wiring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/base/storage.h"
#include "main/play/bugs/bug_game.h"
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
  // The person is at the PC: input from a linked device counts as theirs.
  ProgramPlayTime().use.MarkLinkInput();

  games.bugs->SessionMinute();
  EXPECT_EQ(SavedMinutes(), -1) << "another look is current: no save";
  UI::Look::Set(Play::BugDesign, UI::Look::Dark);
  games.bugs->SessionMinute();
  games.bugs->SessionMinute();
  EXPECT_EQ(SavedMinutes(), 2);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
}

TEST(ProgramGames, BugHuntTakesNoSessionMinutesWhileThePersonIsAway) {
  UI::Look::SetDesignSource(std::make_shared<AllDesigns>());
  Play::Games games = ProgramGames();
  games.bugs->SetSessionActive([] { return true; });
  UI::Look::Set(Play::BugDesign, UI::Look::Dark);
  // No input in the program's windows and none from linked devices.
  games.bugs->SessionMinute();
  EXPECT_EQ(SavedMinutes(), -1);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
}

TEST(ProgramPlaySaves, TheAccountsHooksReachTheBugHuntAndTheTrip) {
  UI::Look::SetDesignSource(std::make_shared<AllDesigns>());
  Play::Games games = ProgramGames();
  Play::PlaySaves saves = ProgramPlaySaves(nullptr);
  EXPECT_EQ(saves.games, (std::vector<std::string>{"trip", "bug"}));
  UI::Look::Set(Play::BugDesign, UI::Look::Dark);
  EXPECT_TRUE(saves.mayTake("bug"));
  EXPECT_FALSE(saves.mayTake("trip"));
  EXPECT_FALSE(saves.exportSave("bug")) << "nothing credited yet";
  saves.credit("bug", 3);
  EXPECT_TRUE(saves.exportSave("bug"));
  EXPECT_EQ(saves.progress("bug", nlohmann::json{{"bugs", {{"3", {{"count", 2}}}, {"9", {{"count", 5}}}}},
                                                 {"counts", {{"1", 4}}}}),
            11);
  EXPECT_FALSE(saves.exportSave("trip"));
  EXPECT_TRUE(saves.importSave("trip", nlohmann::json{{"Mode", 0}, {"Meters", 4200}}));
  EXPECT_EQ(ProgramPlayTime().trip->CurrentState().Meters, 4200);
  EXPECT_EQ(saves.progress("trip", *saves.exportSave("trip")), 4);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
}

TEST(ProgramPlayTime, TripEventsReadAsNotifications) {
  using namespace Play::Time;
  // The tests run in English: the table's names are translated too.
  EXPECT_EQ(TripEventText(TripDrew{13}).toStdString(), "Travelling by Plane for now");
  EXPECT_EQ(TripEventText(TripArrived{1, 1, 2, 1720}).toStdString(), "Arrived in Beijing. Next: Taipei, 1720 km");
  EXPECT_EQ(TripEventText(TripLap{7}).toStdString(), "Round the world 7 times: World travel master");
}

}  // namespace
}  // namespace Pylonar
