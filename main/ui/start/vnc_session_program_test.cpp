// The real program under Xvfb with openbox opens a VNC host saved in the vault in a tab and
// shows the remote desktop of a real Xtigervnc server: its painted background and a clock
// window fill the tab. The screenshot stays in the build folder.
#include <signal.h>

#include <QImage>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/vnc/testdata/xvnc_server.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

bool LogHas(const std::string& text) {
  return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("").find(text) !=
         std::string::npos;
}

TEST(VncSessionInTheProgram, ASavedHostShowsTheRemoteDesktopInATab) {
  for (const char* tool : {"xdotool", "openbox", "Xtigervnc", "xsetroot", "xclock"}) {
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool << ", which is not installed";
  }
  // The remote desktop: a magenta background with a clock on it.
  Vnc::Tests::Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "None"}, "800x600"));
  std::vector<std::pair<std::string, std::string>> remoteEnv = {{"DISPLAY", server.Display()}};
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", "#c0208a"}, {.timeoutMs = 10000, .env = remoteEnv}).exitCode, 0);
  Tests::ChildProcess clock({"xclock", "-geometry", "300x300+250+150", "-update", "1"}, remoteEnv);

  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"LANG", "en_US.UTF-8"}};
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, env);
  Base::Prefs::SetString(Base::Lang::SettingKey, "en");
  Base::Prefs::Save();
  Hosts::Host host;
  host.Name = "Lab display";
  host.Protocol = Hosts::Protocol::VNC;
  host.Address = "127.0.0.1";
  host.Port = server.port;
  host.Os = Hosts::HostOs::LINUX;
  {
    Hosts::Vault vault;
    vault.Put(host);
  }
  Tests::ChildProcess program({PYLONAR_PROGRAM}, env);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$"}, {.timeoutMs = 10000, .env = env})
               .exitCode == 0;
  }, 20000)) << program.Log();
  // A second start hands the host over to the running program, which opens it in a tab.
  Sys::RunProcess({PYLONAR_PROGRAM, "--host", host.Id}, {.timeoutMs = 20000, .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return LogHas("Tab added: Lab display"); }, 20000)) << program.Log();

  // The tab shows the remote background: wait until the screen holds a good share of it.
  fs::create_directories(PYLONAR_SHOTS);
  std::string file = std::string(PYLONAR_SHOTS) + "/vnc-session.png";
  QImage shot;
  int remote = 0;
  Tests::WaitUntil([&] {
    auto r = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = 20000, .env = env});
    if (r.exitCode != 0) return false;
    shot = QImage(QString::fromStdString(file));
    remote = 0;
    for (int y = 0; y < shot.height(); y += 4) {
      for (int xx = 0; xx < shot.width(); xx += 4) {
        QColor c = shot.pixelColor(xx, y);
        if (std::abs(c.red() - 0xc0) < 12 && std::abs(c.green() - 0x20) < 12 && std::abs(c.blue() - 0x8a) < 12) ++remote;
      }
    }
    return remote > (shot.width() / 4) * (shot.height() / 4) / 5;
  }, 20000);
  ASSERT_EQ(shot.size(), QSize(1024, 768)) << file;
  EXPECT_GT(remote, (1024 / 4) * (768 / 4) / 5) << file << ": the remote background does not fill the tab";
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3)
    for (int xx = 0; xx < shot.width(); xx += 3) colours.insert(shot.pixel(xx, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 40u) << file << ": blank";
  ::kill(program.Pid(), SIGTERM);
  EXPECT_TRUE(Tests::WaitUntil([&] { return !program.Running(); }, 20000)) << program.Log();
}

}  // namespace
}  // namespace Pylonar
