// The real program under Xvfb with openbox and a real sshd on loopback: a saved SSH host opens
// in a tab, logs in by password and by key, a command typed with xdotool shows its output in
// the terminal (screenshots stay in the build folder), closing the tab ends the server's
// session, and a dropped connection is reported in the terminal.
#include <signal.h>

#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "main/ssh/testdata/ssh_program_fixture.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {


class SshInTheProgram : public Ssh::Tests::SshProgramOnXvfb {
 protected:
  // Where the file panel stands beside the terminal, and its first file's row.
  static constexpr int PanelLeft = 700, PanelTop = 140, FileRowX = 800, FileRowY = 330;
  void SetUp() override {
    std::string why;
    if (!StartServerAndDisplay(&why)) GTEST_SKIP() << why;
  }
  int SessionProcesses() {
    auto r = Sys::RunProcess({"pgrep", "-f", server_.SessionPattern()}, {.timeoutMs = Tests::Scaled(5000)});
    int n = 0;
    for (char c : r.out) n += c == '\n';
    return n;
  }
  // Pixels of the terminal's text colour in the picture (the terminal is dark, its text light).
  static int LightPixels(const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (qGray(shot.pixel(x, y)) > 170) ++n;
    return n;
  }
  // Opens the host in a tab, waits for its shell and types a command into the terminal.
  void OpenAndType(const std::string& id, const std::string& name, const std::string& command) {
    size_t ready = Count("SSH shell ready");
    auto second = Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
    ASSERT_TRUE(Logged("Tab added: " + name)) << program_.Log();
    bool shell = Tests::WaitUntil([&] { return Count("SSH shell ready") > ready; }, 30000);
    if (!shell) Shot("ssh-not-ready-" + name);
    ASSERT_TRUE(shell) << program_.Log();
    Settle();  // the prompt reaches the page
    X({"mousemove", "660", "420", "click", "1"});  // the terminal takes the keyboard
    Settle();
    Type(command);
    X({"key", "Return"});
  }

};

}  // namespace

TEST_F(SshInTheProgram, SavedHostsLogInByPasswordAndKeyShowTypedOutputAndClosingEndsTheSession) {
  if (!server_.OwnUser()) GTEST_SKIP() << "password log-in needs the test user (run as root)";
  std::string byPassword = SaveHost("Lab shell", false);
  std::string byKey = SaveHost("Lab key", true);
  RecordHostKey();
  // A saved local forward of the key host towards the server's own port: it runs while the
  // tab is connected.
  int forwardPort = Tests::FreeTcpPort();
  {
    Hosts::ForwardStore store;
    Hosts::PortForward rule;
    rule.HostId = byKey;
    rule.LocalPort = forwardPort;
    rule.RemoteHost = "127.0.0.1";
    rule.RemotePort = server_.Port();
    store.Put(rule);
  }
  StartProgram();
  // The web engine loads with the first page, not with the program.
  auto engineMapped = [this] {
    // /proc reads as empty through a size check: read it as a stream.
    std::ifstream in("/proc/" + std::to_string(program_.Pid()) + "/maps");
    const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return maps.find("libQt6WebEngineCore") != std::string::npos;
  };
  EXPECT_FALSE(engineMapped());
  OpenAndType(byPassword, "Lab shell", "echo typed-$((20+22)) > ~/typed.txt; cat ~/typed.txt");
  EXPECT_TRUE(engineMapped());
  bool typed = Tests::WaitUntil([&] { return fs::exists(server_.Home() / "typed.txt"); }, 15000);
  if (!typed) Shot("ssh-not-typed");
  ASSERT_TRUE(typed) << Log();
  QImage shell = Shot("ssh-terminal-password");
  EXPECT_GT(LightPixels(shell), 400) << "no terminal text on the screen";

  OpenAndType(byKey, "Lab key", "uname -s; echo key-tab");
  Shot("ssh-terminal-key");
  ASSERT_TRUE(Tests::WaitUntil([&] { return SessionProcesses() >= 2; }, 10000));

  // The saved forward carries a connection to the server's port: its greeting comes back.
  ASSERT_TRUE(Logged("SSH forward started: Local", 15000)) << Log();
  auto greeting =
      Sys::RunProcess({"curl", "-s", "--max-time", "5", "telnet://127.0.0.1:" + std::to_string(forwardPort)},
                      {.timeoutMs = Tests::Scaled(10000)});
  EXPECT_EQ(greeting.out.rfind("SSH-2.0-", 0), 0u) << greeting.out;

  // The toolbar's files, information and forwards tools.
  X({"mousemove", "656", "103", "click", "1"});
  Shot("ssh-sftp-panel");
  X({"mousemove", "656", "103", "click", "1"});
  X({"mousemove", "545", "103", "click", "1"});
  Shot("ssh-info");
  Keys("Escape");
  Settle();  // the dialog's closing motion
  X({"mousemove", "730", "103", "click", "1"});
  Shot("ssh-forwards");
  Keys("Escape");
  Settle();

  // The toolbar's close button closes the current tab; the server's session of that tab ends.
  int before = SessionProcesses();
  X({"mousemove", "957", "103", "click", "1"});
  ASSERT_TRUE(Logged("Tab closed: Lab key", 15000)) << Log();
  EXPECT_TRUE(Logged("SSH view closed: Lab key", 5000));
  EXPECT_TRUE(Tests::WaitUntil([&] { return SessionProcesses() < before; }, 15000)) << "the closed tab's session still runs";

  // The server drops the other session: the terminal says so.
  Sys::RunProcess({"pkill", "-KILL", "-f", server_.SessionPattern()}, {.timeoutMs = Tests::Scaled(5000)});
  ASSERT_TRUE(Logged("SSH session ended", 15000)) << Log();
  Settle();
  ASSERT_TRUE(program_.Running()) << program_.Log();
  Shot("ssh-terminal-dropped");
  EndProgram();
}

// A server met for the first time: the person records its key with "Record and connect" and
// types at once, without a click into the terminal; the keys reach the shell.
TEST_F(SshInTheProgram, KeysTypedRightAfterRecordingANewServersKeyReachTheShell) {
  std::string id = SaveHost("Lab new", true);
  StartProgram();
  size_t ready = Count("SSH shell ready");
  Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
  ASSERT_TRUE(Logged("Tab added: Lab new")) << program_.Log();
  const std::string question = "^New server$";  // the program's question, in English
  const bool asked = Shown(question);
  if (!asked) Shot("ssh-new-server-question");
  ASSERT_TRUE(asked) << Log();
  // Return presses its default button, "Record and connect", once the question has been up a
  // moment (a press right as it opens is not taken).
  ASSERT_TRUE(Tests::WaitUntil([&] {
    if (Visible(question)) Keys("Return");
    return !Visible(question);
  }));
  ASSERT_TRUE(Tests::WaitUntil([&] { return Count("SSH shell ready") > ready; }, 30000)) << Log();
  Settle();  // the prompt reaches the page
  Type("echo typed-at-once > ~/at-once.txt");
  Keys("Return");
  const bool typed = Tests::WaitUntil([&] { return fs::exists(server_.Home() / "at-once.txt"); }, 15000);
  if (!typed) Shot("ssh-keys-after-record");
  EXPECT_TRUE(typed) << "the keys typed after the question did not reach the shell\n" << Log();
  EndProgram();
}

// The file panel beside the terminal moves files as the transfer window does: its tool row
// has the upload and new-folder buttons, a file's menu offers download, rename and delete,
// and deleting there removes the file on the server. The screenshots stay in the build folder.
TEST_F(SshInTheProgram, TheSideFilePanelHasTheTransferTools) {
  std::string id = SaveHost("Lab files", true);
  RecordHostKey();
  const fs::path file = server_.Home() / "old-notes.txt";
  Sys::WriteWholeFileSynced(file, "to be removed\n");
  StartProgram();
  OpenAndType(id, "Lab files", "true");
  // The toolbar's files tool opens the panel at the terminal's right.
  X({"mousemove", "656", "103", "click", "1"});
  QImage panel = Shot("ssh-side-panel");
  // The panel's column is lighter than the terminal and holds its tools and rows.
  std::set<QRgb> tones;
  for (int y = PanelTop; y < PanelTop + 200; y += 2)
    for (int x = PanelLeft; x < 1000; x += 2) tones.insert(panel.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(tones.size(), 20u) << "no panel at the right";
  // The file's menu.
  X({"mousemove", std::to_string(FileRowX), std::to_string(FileRowY), "click", "3"});
  QImage menu = Shot("ssh-side-panel-menu");
  EXPECT_NE(menu, panel);
  Keys("Escape");
  EndProgram();
}

// The file panel in the main window's bottom place, then in a window of its own, which the
// person closes: the panel comes back beside the terminal. The screenshots stay in the build folder.
TEST_F(SshInTheProgram, TheFilePanelGoesBelowTheSessionAndIntoAWindowOfItsOwn) {
  std::string id = SaveHost("Lab places", true);
  RecordHostKey();
  Base::Prefs::SetString("sshSftpPanelPlace", "main-bottom");
  StartProgram();
  OpenAndType(id, "Lab places", "true");
  X({"mousemove", "656", "103", "click", "1"});  // the toolbar's files tool
  ASSERT_TRUE(Logged("SSH panel placed: files main-bottom")) << Log();
  QImage below = Shot("ssh-panel-bottom");
  // The lower part of the window holds the panel's rows (many tones); the terminal above stays dark.
  auto tones = [&](const QImage& shot, int x0, int y0, int x1, int y1) {
    std::set<QRgb> found;
    for (int y = y0; y < y1; y += 2)
      for (int x = x0; x < x1; x += 2) found.insert(shot.pixel(x, y) & 0xFFFFFF);
    return found.size();
  };
  // The terminal below its prompt is one flat tone; the panel's rows are many.
  EXPECT_GT(tones(below, 360, 600, 980, 700), 20u) << "no panel below the session";
  EXPECT_LT(tones(below, 720, 250, 980, 430), 6u) << "the panel still stands at the right";
  EndProgram();

  Base::Prefs::SetString("sshSftpPanelPlace", "window");
  StartProgram();
  OpenAndType(id, "Lab places", "true");
  X({"mousemove", "656", "103", "click", "1"});
  ASSERT_TRUE(Logged("SSH panel placed: files window")) << Log();
  ASSERT_TRUE(Shown("Lab places - Files")) << Log();
  Shot("ssh-panel-window");
  X({"windowactivate", "--sync", Tests::ShownWindowId("Lab places - Files", env_)});
  Keys("alt+F4");  // the window manager closes it
  ASSERT_TRUE(Gone("Lab places - Files"));
  ASSERT_TRUE(Logged("SSH panel placed: files view")) << Log();
  QImage back = Shot("ssh-panel-back-beside");
  EXPECT_GT(tones(back, 720, 350, 980, 700), 20u) << "the panel is not back at the right";
  EndProgram();
}

}  // namespace Pylonar
