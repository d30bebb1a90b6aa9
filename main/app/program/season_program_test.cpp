// The season notice in the real program under Xvfb: with a saved computer and a seasonal design
// in season, the first showing of the main window offers it once the splash has closed; the
// screenshot is kept in the build folder.
#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/base/prefs.h"
#include "main/kit/theme_design.h"
#include "main/ui/tools/notes/season_notice.h"
#include "platform/process.h"

namespace Pylonar {
namespace {

using SeasonProgram = EnglishProgram;

TEST_F(SeasonProgram, TheFirstShowingOffersTheDesignsInSeason) {
  Base::Prefs::SetString(UI::SeasonNotice::SeenKey, "");
  Base::Prefs::SetString(UI::ThemeDesign::OverrideKey, "garland:01-01~12-31");
  Base::Prefs::Save();
  Tests::SilentTcpPort quiet;
  {
    Hosts::Vault vault;
    vault.Put(QuietDisplay(quiet.Port()));
  }
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Seasonal designs are here$")) << AppLog();
  // The notice came after the start: the splash is gone, the main window is up beneath it.
  EXPECT_TRUE(SplashGone()) << "the splash still lies over the notice";
  EXPECT_TRUE(WindowShown("^Pylonar$")) << "the notice held the main window back";
  QImage shot = ShotNotBlank("season-notice");
  EXPECT_EQ(shot.size(), QSize(1024, 768));
  p.Stop();
}

}  // namespace
}  // namespace Pylonar
