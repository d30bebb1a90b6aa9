// The program's games: the bug hunt counts the main window's session minutes under its look
// and keeps its save in the data folder.
#include "main/app/program/play_wiring.h"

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

  games.bugs->SessionMinute();
  EXPECT_EQ(SavedMinutes(), -1) << "another look is current: no save";
  UI::Look::Set(Play::BugDesign, UI::Look::Dark);
  games.bugs->SessionMinute();
  games.bugs->SessionMinute();
  EXPECT_EQ(SavedMinutes(), 2);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  UI::Look::SetDesignSource(nullptr);
}

}  // namespace
}  // namespace Pylonar
