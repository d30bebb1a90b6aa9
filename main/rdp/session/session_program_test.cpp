// The real program under Xvfb with openbox: a saved RDP host handed to the running program
// opens in a tab and shows the desktop of a shadow server (its own private display). The
// screenshot stays in the build folder.
#include <signal.h>

#include <QImage>
#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>


#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/session_test_support.h"
#include "main/rdp/session/shadow_program_test_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/helpers.h"
#include "testsupport/window_shown.h"
#include "testsupport/screen_watch.h"

namespace Pylonar {
namespace fs = std::filesystem;
namespace {

std::string AppLog() {
  return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("");
}

TEST(RdpInTheProgram, ASavedHostOpensInATabAndShowsTheRemoteDesktop) {
  Tests::ShadowDesktopForProgram desk;
  if (std::string why = desk.Start(); !why.empty()) GTEST_SKIP() << why;
  auto& remote = desk.remote;
  auto& env = desk.env;
  Hosts::Host& h = desk.host;

  Tests::ChildProcess program({PYLONAR_PROGRAM}, env);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(Tests::WindowShown("^Pylonar$", env)) << program.Log();
  auto second = Sys::RunProcess({PYLONAR_PROGRAM, "--host", h.Id}, {.timeoutMs = Tests::Scaled(20000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return AppLog().find("RDP connected") != std::string::npos; }, 40000))
      << AppLog();

  // The remote window's blue background shows in the tab.
  fs::create_directories(PYLONAR_SHOTS);
  const std::string file = std::string(PYLONAR_SHOTS) + "/rdp-session-tab.png";
  QImage shot;
  int remotePixels = 0;
  ASSERT_TRUE(Tests::WaitUntil(
      [&] {
        Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = Tests::Scaled(20000), .env = env});
        shot = QImage(QString::fromStdString(file));
        remotePixels = 0;
        for (int py = 0; py < shot.height(); py += 2)
          for (int px = 0; px < shot.width(); px += 2)
            if (Tests::Near(shot.pixel(px, py) & 0xFFFFFF, Tests::TestWindow::Background)) ++remotePixels;
        return remotePixels > 20000;
      },
      30000))
      << "remote pixels seen: " << remotePixels << "\n"
      << AppLog();
  EXPECT_EQ(shot.size(), QSize(1024, 768));
  std::set<QRgb> colours;
  for (int py = 0; py < shot.height(); py += 3)
    for (int px = 0; px < shot.width(); px += 3) colours.insert(shot.pixel(px, py) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 20u) << "blank";

  // F11 makes the window full screen with its floating bar; the bar takes its own clicks: its
  // leave button ends full screen and the remote desktop sees no click.
  Sys::RunProcess(
      {"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$", "windowactivate", "--sync", "key", "F11"},
      {.timeoutMs = Tests::Scaled(10000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return AppLog().find("Full screen on") != std::string::npos; }, 15000)) << AppLog();
  std::optional<Tests::WindowPlace> bar;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (bar = Tests::PlaceOfWindow("^Shadow desktop", env)).has_value(); }, 15000))
      << "the full-screen bar did not show";
  const int barX = bar->x, barY = bar->y, barW = bar->width;
  EXPECT_EQ(barY, 6) << barX << "," << barY << " " << barW << "x" << bar->height;
  const std::string fullFile = std::string(PYLONAR_SHOTS) + "/rdp-full-screen-bar.png";
  Sys::RunProcess({PYLONAR_SCREEN_GRAB, fullFile}, {.timeoutMs = Tests::Scaled(20000), .env = env});
  QImage fullShot(QString::fromStdString(fullFile));
  ASSERT_EQ(fullShot.size(), QSize(1024, 768));
  EXPECT_FALSE(Tests::Near(fullShot.pixel(barX + barW / 2, barY + 18) & 0xFFFFFF, Tests::TestWindow::Background))
      << "the bar is drawn over the desktop";
  auto presses = [&] {
    size_t n = 0;
    for (const auto& e : remote.Events()) n += e.type == Tests::TestWindow::ButtonPress;
    return n;
  };
  const size_t before = presses();
  Sys::RunProcess(
      {"xdotool", "mousemove", "--sync", std::to_string(barX + barW - 52), std::to_string(barY + 18), "click", "1"},
      {.timeoutMs = Tests::Scaled(10000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return AppLog().find("Full screen off") != std::string::npos; }, 15000)) << AppLog();
  // A click on the desktop itself does reach the remote side, so the bar's click would have.
  Sys::RunProcess({"xdotool", "mousemove", "--sync", "512", "500", "click", "1"},
                  {.timeoutMs = Tests::Scaled(10000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return presses() > before; }, 15000)) << "a click on the desktop never arrived";
  EXPECT_EQ(presses(), before + 1) << "the bar's click reached the remote desktop too";

  // Ctrl+Alt+R in the session opens its macro list over the desktop.
  Sys::RunProcess(
      {"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$", "windowactivate", "--sync", "key", "ctrl+alt+r"},
      {.timeoutMs = Tests::Scaled(10000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return AppLog().find("Macro list opened") != std::string::npos; }, 15000))
      << AppLog();
  const std::string panelFile = std::string(PYLONAR_SHOTS) + "/rdp-macro-panel-in-program.png";
  QImage panelShot;
  ASSERT_TRUE(Tests::WaitUntil(
      [&] {
        Sys::RunProcess({PYLONAR_SCREEN_GRAB, panelFile}, {.timeoutMs = Tests::Scaled(20000), .env = env});
        panelShot = QImage(QString::fromStdString(panelFile));
        int left = 0;
        for (int py = 0; py < panelShot.height(); py += 2)
          for (int px = 0; px < panelShot.width(); px += 2)
            if (Tests::Near(panelShot.pixel(px, py) & 0xFFFFFF, Tests::TestWindow::Background)) ++left;
        // The panel covers part of the desktop, and it is drawn: of the desktop pixels it hides,
        // most are not black.
        int covered = 0, black = 0;
        for (int py = 0; py < panelShot.height() && py < shot.height(); py += 2)
          for (int px = 0; px < panelShot.width() && px < shot.width(); px += 2) {
            bool was = Tests::Near(shot.pixel(px, py) & 0xFFFFFF, Tests::TestWindow::Background);
            bool is = Tests::Near(panelShot.pixel(px, py) & 0xFFFFFF, Tests::TestWindow::Background);
            if (was && !is) ++covered, black += (panelShot.pixel(px, py) & 0xFFFFFF) == 0;
          }
        return !panelShot.isNull() && left < remotePixels * 9 / 10 && black < covered / 2;
      },
      15000));
  EXPECT_EQ(panelShot.size(), QSize(1024, 768));

  ::kill(program.Pid(), SIGTERM);
  EXPECT_TRUE(Tests::WaitUntil([&] { return !program.Running(); }, 20000)) << program.Log();
}


// An RDP session's own texts in every language shipped: the tab's toolbar with the user's name,
// then the connecting card once the server went away ("The connection dropped; resuming...").
// With the kit's report of cut texts on, none of them may be cut.
class RdpTextsInTheProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(RdpTextsInTheProgram, TheToolbarAndTheResumingCardShowTheirTextsWhole) {
  Tests::ShadowDesktopForProgram desk;
  if (std::string why = desk.Start(); !why.empty()) GTEST_SKIP() << why;
  Base::Prefs::SetString(Base::Lang::SettingKey, GetParam());
  Base::Prefs::Save();
  auto env = desk.env;
  env.emplace_back("PYLONAR_REPORT_CUT_TEXTS", "1");
  const std::string shots = std::string(PYLONAR_SHOTS) + "/rdp-texts-" + GetParam();
  fs::create_directories(PYLONAR_SHOTS);

  Tests::ChildProcess program({PYLONAR_PROGRAM}, env);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(Tests::WindowShown("^Pylonar$", env)) << program.Log();
  Sys::RunProcess({PYLONAR_PROGRAM, "--host", desk.host.Id}, {.timeoutMs = Tests::Scaled(20000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return AppLog().find("RDP connected") != std::string::npos; }, 40000)) << AppLog();
  // The desktop shows in the tab: the toolbar is laid out for it.
  ASSERT_TRUE(Tests::WaitUntil(
      [&] {
        Sys::RunProcess({PYLONAR_SCREEN_GRAB, shots + "-session.png"}, {.timeoutMs = Tests::Scaled(20000), .env = env});
        QImage shot(QString::fromStdString(shots + "-session.png"));
        int remote = 0;
        for (int py = 0; py < shot.height(); py += 4)
          for (int px = 0; px < shot.width(); px += 4)
            remote += Tests::Near(shot.pixel(px, py) & 0xFFFFFF, Tests::TestWindow::Background);
        return remote > 5000;
      },
      30000))
      << AppLog();

  desk.peer.Stop();
  ASSERT_TRUE(Tests::WaitUntil([&] { return AppLog().find("RDP interrupted: yes") != std::string::npos; }, 30000)) << AppLog();
  // The card after its fade: what is read is the still picture.
  Tests::ScreenWatch screen(desk.x.Name());
  screen.Settled();
  Sys::RunProcess({PYLONAR_SCREEN_GRAB, shots + "-resuming.png"}, {.timeoutMs = Tests::Scaled(20000), .env = env});

  std::string cuts;
  const std::string log = AppLog();
  for (size_t at = log.find("Text cut: "); at != std::string::npos; at = log.find("Text cut: ", at + 1))
    cuts += log.substr(at, log.find('\n', at) - at) + "\n";
  EXPECT_TRUE(cuts.empty()) << GetParam() << ":\n" << cuts;
  ::kill(program.Pid(), SIGTERM);
  EXPECT_TRUE(Tests::WaitUntil([&] { return !program.Running(); }, 20000)) << program.Log();
}

INSTANTIATE_TEST_SUITE_P(Languages, RdpTextsInTheProgram, ::testing::Values("en", "ja", "zh"),
                         [](const ::testing::TestParamInfo<const char*>& language) { return std::string(language.param); });

}  // namespace
}  // namespace Pylonar
