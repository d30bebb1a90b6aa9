// The real program under Xvfb with openbox: with the RDP settings' shared folder set, a saved
// host opened from the command line connects to the loopback drive server, which sees the
// folder as the program's drive and reads a file from it.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/registry/seasons_seen_test_support.h"
#include "main/hosts/vault.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/session/session_test_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "rdp/drive_server_test_support.h"
#include "testsupport/helpers.h"
#include "testsupport/window_shown.h"
#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

// Reads the log anew at each call, so a later check sees what the program has written since. A log
// that cannot be read counts as empty text, which fails the search below instead of throwing.
std::string AppLog() {
  return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("");
}

TEST(SharedFolderInTheProgram, TheServerReadsAFileOfTheFolderSetInTheSettings) {
  PYLONAR_REQUIRE_TOOL("xdotool");
  PYLONAR_REQUIRE_TOOL("openbox");
  Tests::DriveServer server;
  std::string why;
  if (!server.Start("plan.txt", why)) GTEST_SKIP() << why;
  // Declared before the window manager and the program, so it is destroyed after both and they
  // never outlive their display.
  Tests::XvfbDisplay x;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  const std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"LANG", "en_US.UTF-8"}};
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, env);

  const auto folder = Tests::MakeTempDir("program-share") / "Shared";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "plan.txt") << "meet at nine";
  Base::Prefs::SetString(Base::Lang::SettingKey, "en");
  Base::Prefs::SetString(Rdp::RdpView::SharedFolderKey, folder.string());
  Tests::MarkSeasonsSeen();
  // The program is a separate process, so the settings have to be saved before it starts.
  Base::Prefs::Save();
  Hosts::Host host;
  host.Name = "Drive desk";
  host.Address = "127.0.0.1";
  host.Port = server.Port();
  host.User = "tester";
  host.Password = "secret";
  {
    Hosts::Vault vault;
    vault.Put(host);
  }
  // The key holds the server's port, known only once the server has started. Nobody is there to
  // answer a certificate question, so the answer is stored beforehand.
  Rdp::CertTrust::Set(Rdp::CertTrust::Key("127.0.0.1", server.Port()),
                      Tests::CertificateSha256(server.CertificateFile()));

  Tests::ChildProcess program({PYLONAR_PROGRAM}, env);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(Tests::WindowShown("^Pylonar$", env)) << program.Log();
  // The first window must be up before this second start. Its result is not looked at: the
  // server's read shows that the host was opened.
  Sys::RunProcess({PYLONAR_PROGRAM, "--host", host.Id}, {.timeoutMs = Tests::Scaled(20000), .env = env});
  ASSERT_TRUE(server.heard.WaitUntil([&] { return server.Snapshot().read; }, 40000)) << AppLog();
  // One snapshot taken after the read, so the three checks below look at the same moment.
  const auto seen = server.Snapshot();
  EXPECT_EQ(seen.drives, std::vector<std::string>{Rdp::RdpView::SharedFolderName});
  EXPECT_EQ(seen.names, std::vector<std::string>{"plan.txt"});
  EXPECT_EQ(seen.file, "meet at nine");
  EXPECT_NE(AppLog().find("RDP shared folder " + folder.string()), std::string::npos) << AppLog();

  ::kill(program.Pid(), SIGTERM);
  // The wait ends before the destructors take the window manager and the display away.
  EXPECT_TRUE(Tests::WaitUntil([&] { return !program.Running(); }, 20000)) << program.Log();
}

}  // namespace
}  // namespace Pylonar
