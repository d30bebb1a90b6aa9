// The host page of the real program under Xvfb with openbox: a game added by hand is listed,
// and a click on its row opens the game's details; the screenshots are kept in the build
// folder. The page's game-features switch announces this PC's link again.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <QImage>

#include <gtest/gtest.h>

#include "main/app/program/host_wiring.h"
#include "main/app/program/real_program_test_support.h"
#include "main/base/prefs.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/games/game_library.h"
#include "main/ui/settings/pages/components_page.h"
#include "main/ui/settings/pages/host_page.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/picture_check.h"
#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

class HostProgram : public EnglishProgram {};

// The centre of the pixels of `area` near `colour`, or none when there are few.
std::optional<QPoint> CentreOf(const QImage& shot, const QRect& area, QRgb colour) {
  long sx = 0, sy = 0, n = 0;
  for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), shot.height() - 1); ++y)
    for (int x = std::max(area.left(), 0); x <= std::min(area.right(), shot.width() - 1); ++x) {
      const QRgb c = shot.pixel(x, y);
      if (std::abs(qRed(c) - qRed(colour)) < 30 && std::abs(qGreen(c) - qGreen(colour)) < 30 &&
          std::abs(qBlue(c) - qBlue(colour)) < 30) {
        sx += x, sy += y, ++n;
      }
    }
  if (n < 20) return std::nullopt;
  return QPoint(static_cast<int>(sx / n), static_cast<int>(sy / n));
}

}  // namespace

// The host page's game-features switch announces this PC's link again each time it changes.
TEST(HostServices, TheGameFeaturesSwitchAnnouncesThisPcsLinkAgainWhenItChanges) {
  Tests::EventCount announced;
  std::atomic<int> count{0};
  auto services = ProgramHostServices(nullptr, [&] {
    ++count;
    announced.Add();
  });
  const bool was = Companion::GameFeatures::Enabled();
  services->setGameFeatures(!was);
  EXPECT_EQ(Companion::GameFeatures::Enabled(), !was);
  ASSERT_TRUE(announced.WaitUntil([&] { return count.load() == 1; }));
  services->setGameFeatures(was);
  ASSERT_TRUE(announced.WaitUntil([&] { return count.load() == 2; }));
}

TEST_F(HostProgram, AGameOfTheHostPageOpensItsDetails) {
  Base::Prefs::SetBool(UI::ComponentsPage::PromptShownKey, true);
  // A game added by hand: its program in a folder of its own.
  const std::filesystem::path folder = Tests::MakeTempDir("star-farm");
  std::ofstream(folder / "farm.x86_64") << "#!/bin/sh\n";
  std::filesystem::permissions(folder / "farm.x86_64", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  Base::Prefs::SetString(Games::GameLibrary::AddedSetting, "Star Farm\t" + (folder / "farm.x86_64").string());
  Base::Prefs::Save();
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  auto r = Run({"--settings", "host"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(WindowShown("^Settings$")) << AppLog();
  QRect g;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (g = WindowRect("^Settings$")).width() > 0; }, 10000));
  // The game features are turned on with the page's master switch, the first row of the page.
  // The page has slid in once two pictures of the window agree.
  QImage last;
  ShotUntil("host_page", [&](const QImage& shot) {
    const QImage window = shot.copy(g);
    const bool still = window == last && Tests::NotBlank(window);
    last = window;
    return still;
  });
  Click(g.x() + 247, g.y() + 212);
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Game features on") != std::string::npos; }, 10000)) << AppLog();

  // The list stands at the end of the page: the wheel over the page brings it into view, and
  // the row shows the glyph of games added by hand in their colour.
  const QRgb added = UI::HostPage::SourceColour(Games::GameLibrary::AddedTag);
  std::optional<QPoint> row;
  ShotUntil("host_page_game", [&](const QImage& shot) {
    Sys::RunProcess({"xdotool", "mousemove", std::to_string(g.x() + 500), std::to_string(g.y() + 300), "click",
                     "--repeat", "10", "--delay", "20", "5"},
                    {.timeoutMs = Tests::Scaled(10000), .env = env_});
    row = CentreOf(shot, g.adjusted(190, 60, -120, 0), added);
    return row.has_value();
  });
  ASSERT_TRUE(row) << "no game row on the host page";
  Click(row->x(), row->y());
  ASSERT_TRUE(WindowShown("^Star Farm$")) << AppLog();
  QRect d;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (d = WindowRect("^Star Farm$")).width() > 0; }, 10000));
  EXPECT_GT(d.width(), 600);
  const QImage shot = ShotUntil("host_game_details", [&](const QImage& s) {
    return CentreOf(s, d, added).has_value();  // the dialog's badge and cover cell in the game's colour
  });
  const QImage dialog = shot.copy(d);
  EXPECT_TRUE(Tests::NotBlank(dialog));
  std::set<QRgb> colours;
  for (int y = 0; y < dialog.height(); y += 2)
    for (int x = 0; x < dialog.width(); x += 2) colours.insert(dialog.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 20u) << "texts and controls";
  EXPECT_TRUE(CentreOf(shot, d, added)) << "the game's colour";
  Keys({"Escape"});
  EXPECT_TRUE(WindowGone("^Star Farm$"));
  p.Stop();
}

}  // namespace Pylonar
