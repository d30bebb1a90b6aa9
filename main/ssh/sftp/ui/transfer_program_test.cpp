// The real program under Xvfb with openbox and a real sshd on loopback: a saved SSH host's
// "open files" entry in the saved-computers panel opens its transfer window, which connects,
// lists the server's home folder beside this computer's, lays itself out for a narrow window,
// shows its folder slots and pairs when wide, and compares a pair's two folders; screenshots
// stay in the build folder.
#include <pwd.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/sftp/folders/folder_lists.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"
#include "main/ui/home/program_on_xvfb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

class TransferWindowInTheProgram : public Tests::ProgramOnXvfb {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    if (!StartDisplay()) GTEST_SKIP() << Why();
    // The editor's web engine cannot start its sandbox as root, and its own libraries free a
    // page with a mismatched delete, which the sanitizer of the test build would stop for.
    if (::geteuid() == 0) env_.push_back({"QTWEBENGINE_DISABLE_SANDBOX", "1"});
    env_.push_back({"ASAN_OPTIONS", "new_delete_type_mismatch=0:detect_leaks=0"});
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Hosts::Vault vault;
    Hosts::Host h;
    h.Id = "lab-files";
    h.Name = "Lab files";
    h.Protocol = Hosts::Protocol::SSH;
    h.Os = Hosts::HostOs::LINUX;
    h.Address = "127.0.0.1";
    h.Port = server_.Port();
    h.User = server_.User();
    h.PrivateKey = server_.BootKey();
    vault.Put(h);
    Sftp::Tests::RecordHostKey(server_);
    Tests::WriteFile(server_.Home() / "notes.txt", "remote notes\n");
    SeedFolders(h);
  }
  // Two folders of a pair that differ, and slots of both sides that hold them.
  void SeedFolders(const Hosts::Host& h) {
    using L = Sftp::FolderLists;
    const fs::path home = Sys::HomeDir(), site = home / "site", remoteSite = server_.Home() / "site";
    Tests::WriteFile(site / "index.html", "<p>new page</p>\n");
    Tests::WriteFile(site / "style.css", "p { margin: 0 }\n");
    fs::create_directories(remoteSite);
    if (passwd* pw = getpwnam(server_.User().c_str())) (void)!chown(remoteSite.c_str(), pw->pw_uid, pw->pw_gid);
    Sftp::Tests::UserFile(server_, remoteSite / "index.html", "<p>old</p>\n", 0644);
    Sftp::Tests::UserFile(server_, remoteSite / "robots.txt", "User-agent: *\n", 0644);
    fs::last_write_time(remoteSite / "index.html", fs::file_time_type::clock::now() - std::chrono::hours(48));
    L::Slots local{}, remote{};
    local[0] = home.string();
    local[1] = site.string();
    remote[0] = server_.Home().string();
    remote[1] = remoteSite.string();
    L::SaveSlots(h, L::Side::Local, local);
    L::SaveSlots(h, L::Side::Remote, remote);
    L::SavePairs(h, {L::Pair{"site", site.string(), remoteSite.string()}});
  }
  std::string Log() { return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or(""); }
  bool Logged(const std::string& text, int64_t ms = 30000) {
    return Tests::WaitUntil([&] { return Log().find(text) != std::string::npos; }, ms);
  }
  Ssh::Tests::SshServer server_;
};

}  // namespace

TEST_F(TransferWindowInTheProgram, OpenFilesShowsBothSidesAndNarrowsToOne) {
  StartProgram();
  // The saved host's menu in the panel.
  X({"mousemove", "190", "262", "click", "3"});
  Shot("transfer-host-menu");
  X({"mousemove", "119", "525", "click", "1"});
  const std::string title = "^Lab files .* File transfer$";
  ASSERT_TRUE(Shown(title)) << program_.Log();
  ASSERT_TRUE(Logged("Transfer window: connected to Lab files")) << Log();
  QImage wide = Shot("transfer-window-program");
  // Fitted to this 1024-wide screen, the window opens in its medium layout.
  EXPECT_TRUE(Logged("Transfer window: layout medium")) << Log();

  // Made narrow, the window shows one side with the switch bar above it.
  const std::string id = Tests::ShownWindowId(title, env_);
  X({"windowsize", "--sync", id, "420", "640"});
  ASSERT_TRUE(Logged("Transfer window: layout narrow")) << Log();
  Shot("transfer-window-program-narrow");
  X({"windowsize", "--sync", id, "1010", "700"});
  X({"windowmove", "--sync", id, "4", "20"});
  ASSERT_TRUE(Logged("Transfer window: layout wide")) << Log();
  Shot("transfer-window-program-wide");

  // Shift+1 opens the stored pair on both sides; the rails mark the slots of both folders.
  Keys("shift+1");
  Shot("transfer-window-program-pair");
  // The compare button's first entry compares the pair's two folders in a dialog.
  X({"mousemove", "950", "62", "click", "1"});
  Shot("transfer-compare-menu");
  X({"mousemove", "870", "115", "click", "1"});
  const std::string compare = "^Compare folders$";
  bool compared = Shown(compare);
  if (!compared) Shot("transfer-compare-missing");
  ASSERT_TRUE(compared) << Log();
  Shot("transfer-compare-dialog");
  Keys("Escape");
  ASSERT_TRUE(Gone(compare));
  // The first slot of each side brings both panes home again.
  Keys("ctrl+1");
  Keys("alt+1");
  Settle();

  // The server's file (below its folder) opens in the editor from the row menu.
  X({"mousemove", "617", "343", "click", "3"});
  Shot("transfer-row-menu");
  X({"mousemove", "670", "366", "click", "1"});
  const std::string editor = "^Lab files - .*/notes\\.txt$";
  ASSERT_TRUE(Shown(editor)) << Log();
  Shot("transfer-editor");
  Keys("alt+F4");
  ASSERT_TRUE(Gone(editor));
  // And its last lines in the tail view.
  X({"mousemove", "617", "343", "click", "3"});
  Settle();
  X({"mousemove", "699", "397", "click", "1"});
  const std::string tail = "notes\\.txt.*500";
  bool tailShown = Shown(tail);
  if (!tailShown) Shot("transfer-tail-missing");
  ASSERT_TRUE(tailShown) << Log();
  ASSERT_TRUE(Logged("Tail view loaded: ")) << Log();
  Shot("transfer-tail-view");
  Keys("Escape");
  ASSERT_TRUE(Gone(tail));

  // Opening the files again brings the same window back: no second one.
  X({"windowminimize", "--sync", id});
  Settle();
  X({"mousemove", "190", "262", "click", "3"});
  Settle();
  X({"mousemove", "119", "525", "click", "1"});
  ASSERT_TRUE(Shown(title));
  auto all = X({"search", "--onlyvisible", "--name", title}).out;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
  X({"windowactivate", "--sync", id});
  Keys("alt+F4");
  EXPECT_TRUE(Gone(title));
  ASSERT_TRUE(program_.Running()) << program_.Log();
  EndProgram();
}

}  // namespace Pylonar
