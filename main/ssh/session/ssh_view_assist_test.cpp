// The SSH view's side panels and the terminal's last lines for the assistant, with the real
// terminal page (offscreen) against Debian's sshd on loopback.

#include <QApplication>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "main/kit/modal.h"
#include "main/ssh/assist/ui/commands_panel.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/sftp/ui/side_column.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/ssh/ui/term_page.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Ssh {
namespace {

QApplication& PageApp() {
  static QApplication* app = [] {
    // The sandbox cannot start as root; the program itself never turns it off.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return &Pylonar::Tests::KitApp();
  }();
  return *app;
}

// The test's sshd as a host of the person's list, signed in to with the server's key.
Hosts::Host LabHost(Tests::SshServer& server) {
  Hosts::Host h;
  h.Name = "lab";
  h.Protocol = Hosts::Protocol::SSH;
  h.Os = Hosts::HostOs::LINUX;
  h.Address = "127.0.0.1";
  h.Port = server.Port();
  h.User = server.User();
  h.PrivateKey = server.BootKey();
  return h;
}
// The view's neighbours where the person trusts the server's host key when asked.
SshView::Neighbours TrustingNeighbours() {
  SshView::Neighbours d;
  d.ask = [](const KnownHosts::Question&) { return true; };
  return d;
}
// No password is asked for: the key signs in.
std::optional<std::string> NoPassword(const Hosts::Host&, const std::function<bool()>&) { return std::string(); }

TEST(SshViewAssist, TranscriptTrimsTheBlankRowsUnderTheCursor) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"\n\n   \n", ""},
      {"$ ls\na  b\n$ \n\n\n", "$ ls\na  b\n$ "},  // the prompt keeps its blank
      {"  indented\nlast", "  indented\nlast"},
  };
  for (const auto& c : cases) EXPECT_EQ(SshViewTools::TrimTranscript(c.in), c.out) << c.in;
}

TEST(SshViewAssist, TheTerminalsLinesAndTheSidePanelsOfAConnectedView) {
  PageApp();
  Tests::SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  SshView view(LabHost(server), NoPassword, TrustingNeighbours());
  view.resize(1100, 640);
  view.show();

  std::optional<std::string> early;
  view.Transcript([&](std::string t) { early = t; });
  EXPECT_EQ(early, std::optional<std::string>("")) << "a page that is not ready has no lines";

  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view.State() == UI::ISessionView::Connected; }));
  view.SendText("echo marker-$((6*7))\r");
  std::string lines;
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] {
    bool got = false;
    view.Transcript([&](std::string t) { lines = std::move(t), got = true; });
    Pylonar::Tests::PumpUntil([&] { return got; }, 5000);
    return lines.find("marker-42") != std::string::npos;
  })) << lines;
  EXPECT_NE(lines.back(), '\n');

  // One side panel at a time, each beside the terminal; the second toggle hides it.
  view.ToggleAi();
  ASSERT_TRUE(view.AiShown());
  ASSERT_NE(view.Panels().AiSide(), nullptr);
  EXPECT_TRUE(view.Panels().AiSide()->isVisible());
  view.ToggleCommands();
  EXPECT_FALSE(view.AiShown());
  ASSERT_TRUE(view.CommandsShown());
  EXPECT_TRUE(view.Panels().CommandsSide()->isVisible());
  EXPECT_GE(view.Panels().CommandsSide()->width(), Sftp::SideColumn::PanelMinWidth);
  view.ToggleSftpPanel();
  EXPECT_TRUE(view.FilesShown());
  EXPECT_FALSE(view.CommandsShown());
  view.ToggleCommands();
  EXPECT_FALSE(view.FilesShown());
  view.ToggleCommands();
  EXPECT_FALSE(view.CommandsShown());
  EXPECT_EQ(view.Panels().CommandsSide(), nullptr);
  view.Close();
}

// The commands panel's path button opens the remote file picker in the terminal's own folder
// (a folder whose name holds a quote); the file clicked there goes into the command
// line quoted, and the command then reads that file on the server.
TEST(SshViewAssist, ThePickerOfTheCommandsPanelOpensInTheShellsFolder) {
  PageApp();
  Tests::SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  SshView view(LabHost(server), NoPassword, TrustingNeighbours());
  view.resize(1100, 640);
  view.show();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view.State() == UI::ISessionView::Connected; }));
  view.SendText("mkdir -p \"$HOME/it's-here\" && printf 'one\\ntwo\\n' > \"$HOME/it's-here/notes.txt\" && cd \"$HOME/it's-here\"\r");
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] {
    auto folder = view.ShellFolder();
    return folder && folder->size() >= 9 && folder->substr(folder->size() - 9) == "it's-here";
  })) << view.ShellFolder().value_or("none");

  view.ToggleCommands();
  auto* panel = dynamic_cast<CommandsPanel*>(view.Panels().CommandsSide());
  ASSERT_TRUE(panel);
  panel->Line()->setText("wc -l");
  panel->Line()->end(false);
  // The picker is modal: a timer clicks the file's row once the folder's listing shows it.
  int64_t waited = 0;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    waited += 50;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* modal = dynamic_cast<UI::Modal*>(w);
      if (!modal || !modal->isVisible()) continue;
      for (auto* row : modal->findChildren<QPushButton*>())
        if (row->accessibleName() == "notes.txt" && row->isVisible()) {
          driver.stop();
          row->click();
          return;
        }
      if (waited > 20000) {
        driver.stop();
        modal->Close(false);
      }
    }
  });
  driver.start(50);
  panel->findChild<QPushButton*>("pickPath")->click();
  const std::string line = panel->Line()->text().toStdString();
  const std::string end = "/it'\\''s-here/notes.txt'";
  ASSERT_EQ(line.rfind("wc -l '/", 0), 0u) << line;
  ASSERT_GE(line.size(), end.size());
  EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
  panel->RunLine();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return !panel->Running(); }, 20000));
  EXPECT_EQ(panel->Output()->toPlainText().toStdString().rfind("2 ", 0), 0u) << panel->Output()->toPlainText().toStdString();
  view.Close();
}

}  // namespace
}  // namespace Pylonar::Ssh
