// The real program under Xvfb with openbox, driven by xdotool: a host made in the editor is
// saved, survives a restart and opens again in the editor unchanged; screenshots of the home
// pane and the host editor in the dark and light looks stay in the build folder.
#include <signal.h>

#include <QImage>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "main/ui/home/program_on_xvfb.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

using Hosts::Host;

Host::Json Plain(const Host& h) {
  return h.ToJson([](std::string_view s) { return std::string(s); }, true);
}

std::optional<Host> SavedByAddress(const std::string& address) {
  Hosts::Vault vault;
  for (const Host& h : vault.Hosts())
    if (h.Address == address) return h;
  return std::nullopt;
}

class HomeInTheProgram : public Tests::ProgramOnXvfb {
 protected:
  void SetUp() override {
    if (!StartDisplay()) GTEST_SKIP() << Why();
    // An English person with two saved hosts already.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Hosts::Vault vault;
    Host a, b;
    a.Name = "Living room PC";
    a.Address = "192.168.0.20";
    a.Tags = {"home", "media"};
    a.Colour = 2;
    a.LastConnected = Sys::UnixMs() - 3 * 3600 * 1000;
    b.Name = "Build server";
    b.Protocol = Hosts::Protocol::SSH;
    b.Port = 22;
    b.User = "ci";
    b.Address = "build.example.lan";
    b.Os = Hosts::HostOs::LINUX;
    b.Tags = {"work", "ci", "linux", "fast"};
    b.Favourite = true;
    vault.Put(a);
    vault.Put(b);
  }
};

}  // namespace

TEST_F(HomeInTheProgram, AHostMadeInTheEditorSurvivesARestartAndOpensUnchanged) {
  StartProgram();
  QImage home = Shot("home-pane-dark");

  // Ctrl+N opens the editor; the keyboard fills the first page in reading order.
  Keys("ctrl+n");
  ASSERT_TRUE(Shown("^New computer$")) << program_.Log();
  Settle();
  Type("Lab PC");
  Keys("Tab");
  Type("lab.example.lan");
  Keys("Tab");
  Type("3390");
  Keys("Tab");
  Type("kim");
  Keys("Tab");
  Type("CORP");
  Keys("Tab");
  Type("pw-123!");
  QImage editor = Shot("host-editor-dark");
  EXPECT_NE(editor, home);
  Keys("ctrl+s");
  ASSERT_TRUE(Gone("^New computer$"));
  ASSERT_TRUE(Tests::WaitUntil([] {
    return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Hosts::Vault::HostsFileName).value_or("").find("lab.example.lan") !=
           std::string::npos;
  }, 10000));
  Shot("home-pane-dark-with-new-host");
  EndProgram();

  auto saved = SavedByAddress("lab.example.lan");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Name, "Lab PC");
  EXPECT_EQ(saved->Port, 3390);
  EXPECT_EQ(saved->User, "kim");
  EXPECT_EQ(saved->Domain, "CORP");
  EXPECT_EQ(saved->Password, "pw-123!");
  std::string file = Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Hosts::Vault::HostsFileName).value_or("");
  EXPECT_EQ(file.find("pw-123!"), std::string::npos) << "the password is sealed";

  // After a restart: find it, open it in the editor and save without a change.
  StartProgram();
  Keys("ctrl+f");
  Type("Lab PC");
  Settle();
  Keys("Down");
  // The card's menu (its "more" button), the saved-computers panel's own: Connect first, then Edit.
  QImage before = Shot("home-before-menu");
  X({"mousemove", "636", "293", "click", "1"});
  // The menu opens below the button, under the host's name; Edit is its second row.
  constexpr int EditX = 517, EditY = 425;
  ASSERT_TRUE(Tests::WaitUntil([&] { return Shot("host-menu").pixel(EditX, EditY) != before.pixel(EditX, EditY); }, 20000));
  X({"mousemove", std::to_string(EditX), std::to_string(EditY), "click", "1"});
  ASSERT_TRUE(Shown("^Edit computer$")) << program_.Log();
  Shot("host-editor-dark-reopened");
  Settle();
  Keys("ctrl+s");
  ASSERT_TRUE(Gone("^Edit computer$"));
  Settle();
  EndProgram();
  auto again = SavedByAddress("lab.example.lan");
  ASSERT_TRUE(again);
  EXPECT_EQ(Plain(*again), Plain(*saved));
}

TEST_F(HomeInTheProgram, HomePaneAndEditorInTheLightLook) {
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::LightMode);
  StartProgram();
  QImage home = Shot("home-pane-light");
  // The light look: the window's background is light.
  QRgb middle = home.pixel(512, 600);
  EXPECT_GT(qGray(middle), 180) << std::hex << middle;
  Keys("ctrl+n");
  ASSERT_TRUE(Shown("^New computer$")) << program_.Log();
  Settle();
  Type("Office");
  Keys("Tab");
  Type("office pc");  // a space: the address is refused with its message
  Keys("ctrl+s");
  Shot("host-editor-light-error");
  EXPECT_TRUE(Visible("^New computer$"));
  Keys("Escape");
  ASSERT_TRUE(Gone("^New computer$"));
  EndProgram();
  EXPECT_FALSE(SavedByAddress("office pc"));
}

}  // namespace Pylonar
