// The real program under Xvfb with openbox opens a VNC host saved in the vault in a tab and
// shows the remote desktop of a real Xtigervnc server: its painted background and a clock
// window fill the tab; a server that never answers keeps the connecting card up; the files
// tool opens the SFTP panel of the SSH host saved under the same address beside the desktop.
// The screenshots stay in the build folder.
#include <signal.h>

#include <QImage>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/ui/home/program_on_xvfb.h"
#include "main/vnc/testdata/xvnc_server.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/window_shown.h"
#include "testsupport/test_env.h"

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
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", "#c0208a"}, {.timeoutMs = Tests::Scaled(10000), .env = remoteEnv})
                .exitCode,
            0);
  Tests::ChildProcess clock({"xclock", "-geometry", "300x300+250+150", "-update", "1"}, remoteEnv);

  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"LANG", "en_US.UTF-8"}};
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, env);
  Base::Prefs::SetString(Base::Lang::SettingKey, "en");
  Tests::MarkSeasonsSeen();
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
  ASSERT_TRUE(Tests::WindowShown("^Pylonar$", env)) << program.Log();
  // A second start hands the host over to the running program, which opens it in a tab.
  Sys::RunProcess({PYLONAR_PROGRAM, "--host", host.Id}, {.timeoutMs = Tests::Scaled(20000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return LogHas("Tab added: Lab display"); }, 20000)) << program.Log();

  // The tab shows the remote background: wait until the screen holds a good share of it.
  fs::create_directories(PYLONAR_SHOTS);
  std::string file = std::string(PYLONAR_SHOTS) + "/vnc-session.png";
  QImage shot;
  int remote = 0;
  Tests::WaitUntil(
      [&] {
        auto r = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = Tests::Scaled(20000), .env = env});
        if (r.exitCode != 0) return false;
        shot = QImage(QString::fromStdString(file));
        remote = 0;
        for (int y = 0; y < shot.height(); y += 4) {
          for (int xx = 0; xx < shot.width(); xx += 4) {
            QColor c = shot.pixelColor(xx, y);
            if (std::abs(c.red() - 0xc0) < 12 && std::abs(c.green() - 0x20) < 12 && std::abs(c.blue() - 0x8a) < 12)
              ++remote;
          }
        }
        return remote > (shot.width() / 4) * (shot.height() / 4) / 5;
      },
      20000);
  ASSERT_EQ(shot.size(), QSize(1024, 768)) << file;
  EXPECT_GT(remote, (1024 / 4) * (768 / 4) / 5) << file << ": the remote background does not fill the tab";
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3)
    for (int xx = 0; xx < shot.width(); xx += 3) colours.insert(shot.pixel(xx, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 40u) << file << ": blank";
  ::kill(program.Pid(), SIGTERM);
  EXPECT_TRUE(Tests::WaitUntil([&] { return !program.Running(); }, 20000)) << program.Log();
}

// The remote background's share of a picture region (every fourth pixel of it counted).
int MagentaIn(const QImage& shot, QRect region) {
  int n = 0;
  for (int y = region.top(); y <= region.bottom(); y += 4)
    for (int xx = region.left(); xx <= region.right(); xx += 4) {
      QColor c = shot.pixelColor(xx, y);
      if (std::abs(c.red() - 0xc0) < 12 && std::abs(c.green() - 0x20) < 12 && std::abs(c.blue() - 0x8a) < 12) ++n;
    }
  return n;
}

class VncInTheProgram : public Tests::ProgramOnXvfb {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xtigervnc", "xsetroot"}) {
      if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool << ", which is not installed";
    }
    if (!StartDisplay()) GTEST_SKIP() << Why();
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
  }
  std::string SaveVnc(const std::string& name, int port) {
    Hosts::Host host;
    host.Name = name;
    host.Protocol = Hosts::Protocol::VNC;
    host.Address = "127.0.0.1";
    host.Port = port;
    host.Os = Hosts::HostOs::LINUX;
    Hosts::Vault vault;
    vault.Put(host);
    return host.Id;
  }
  void Open(const std::string& id, const std::string& name) {
    Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
    ASSERT_TRUE(Tests::WaitUntil([&] { return LogHas("Tab added: " + name); }, 20000)) << program_.Log();
  }
};

TEST_F(VncInTheProgram, ConnectingCardThenTheDesktopWithTheFilesPanelOfTheSameAddress) {
  // A server that takes the connection and never speaks: the attempt stays at its card.
  Tests::SilentTcpPort quiet;
  ASSERT_NE(quiet.Port(), 0);
  std::string silent = SaveVnc("Quiet display", quiet.Port());

  Vnc::Tests::Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "None"}, "800x600"));
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", "#c0208a"},
                            {.timeoutMs = Tests::Scaled(10000), .env = {{"DISPLAY", server.Display()}}})
                .exitCode,
            0);
  std::string desktop = SaveVnc("Lab display", server.port);
  // The SSH host under the same address, whose files the VNC tab shows; its key is known.
  Ssh::Tests::SshServer sshd;
  std::string why;
  if (!sshd.Start(&why)) GTEST_SKIP() << why;
  {
    Hosts::Host h;
    h.Name = "Lab files";
    h.Protocol = Hosts::Protocol::SSH;
    h.Os = Hosts::HostOs::LINUX;
    h.Address = "127.0.0.1";
    h.Port = sshd.Port();
    h.User = sshd.User();
    h.PrivateKey = sshd.BootKey();
    Hosts::Vault vault;
    vault.Put(h);
    std::string pub = Sys::ReadWholeFile(sshd.HostKeyPublicFile()).value_or("");
    auto sp = pub.find(' '), sp2 = pub.find_first_of(" \n", sp + 1);
    ASSERT_NE(sp, std::string::npos);
    fs::create_directories(Ssh::KnownHosts::Path().parent_path());
    Sys::WriteWholeFileSynced(Ssh::KnownHosts::Path(),
                              "[127.0.0.1]:" + std::to_string(sshd.Port()) + " " + pub.substr(0, sp2) + "\n");
    Tests::WriteFile(sshd.Home() / "vnc-files-mark.txt", "mark\n");
  }
  StartProgram();

  Open(silent, "Quiet display");
  Sys::RunProcess({"sleep", "2.5"});  // the card's elapsed pill shows from 2 s
  QImage card = Shot("vnc-connecting");
  EXPECT_EQ(MagentaIn(card, card.rect()), 0);

  Open(desktop, "Lab display");
  QImage shot;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    shot = Shot("vnc-desktop");
    return MagentaIn(shot, shot.rect()) > (1024 / 4) * (768 / 4) / 5;
  }, 20000)) << "the remote background does not fill the tab";

  X({"mousemove", "693", "103", "click", "1"});  // the toolbar's files tool
  // The right part of the tab becomes the panel; the desktop keeps the rest.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    shot = Shot("vnc-sftp-panel");
    return MagentaIn(shot, QRect(760, 160, 250, 500)) == 0;
  }, 20000)) << "no panel beside the desktop";
  shot = Shot("vnc-sftp-panel");
  EXPECT_GT(MagentaIn(shot, QRect(360, 160, 300, 500)), 500) << "the desktop left no room";
  EXPECT_TRUE(sshd.Log().find("Accepted publickey for " + sshd.User()) != std::string::npos) << sshd.Log();
  EndProgram();
}

}  // namespace
}  // namespace Pylonar
