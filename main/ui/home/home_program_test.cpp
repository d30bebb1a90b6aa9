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

class HomeInTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("xdotool")) GTEST_SKIP() << "needs xdotool, which is not installed";
    if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
    std::string why;
    if (!x_.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    env_ = {{"DISPLAY", x_.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"LANG", "en_US.UTF-8"}};
    wm_ = Tests::ChildProcess({"openbox", "--sm-disable"}, env_);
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
  void StartProgram() {
    Base::Prefs::Save();
    program_ = Tests::ChildProcess({PYLONAR_PROGRAM}, env_);
    ASSERT_TRUE(program_.Started());
    ASSERT_TRUE(Shown("^Pylonar$")) << program_.Log();
    Sys::RunProcess({"sleep", "1.5"});
    auto id = X({"search", "--onlyvisible", "--name", "^Pylonar$"});
    X({"windowactivate", "--sync", Trim(id.out)});
    Sys::RunProcess({"sleep", "0.5"});
  }
  void EndProgram() {
    ::kill(program_.Pid(), SIGTERM);
    ASSERT_TRUE(Tests::WaitUntil([&] { return !program_.Running(); }, 20000)) << program_.Log();
  }
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    auto nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
  }
  Sys::ProcessResult X(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return Sys::RunProcess(args, {.timeoutMs = 10000, .env = env_});
  }
  void Keys(const std::string& keys) { X({"key", "--clearmodifiers", "--delay", "60", keys}); }
  void Type(const std::string& text) { X({"type", "--delay", "30", text}); }
  bool Visible(const std::string& title) { return X({"search", "--onlyvisible", "--name", title}).exitCode == 0; }
  bool Shown(const std::string& title) {
    return Tests::WaitUntil([&] { return Visible(title); }, 20000);
  }
  bool Gone(const std::string& title) {
    return Tests::WaitUntil([&] { return !Visible(title); }, 20000);
  }
  // A screenshot of the whole screen, kept in the build folder: the screen's size and far
  // from blank. Gives the picture.
  QImage Shot(const std::string& name) {
    Sys::RunProcess({"sleep", "0.6"});
    fs::create_directories(PYLONAR_SHOTS);
    std::string file = std::string(PYLONAR_SHOTS) + "/" + name + ".png";
    auto r = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = 20000, .env = env_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    QImage shot(QString::fromStdString(file));
    EXPECT_EQ(shot.size(), QSize(1024, 768)) << file;
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
      for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
    EXPECT_GT(colours.size(), 40u) << file << ": blank";
    return shot;
  }
  Tests::XvfbDisplay x_;
  Tests::ChildProcess wm_, program_;
  std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace

TEST_F(HomeInTheProgram, AHostMadeInTheEditorSurvivesARestartAndOpensUnchanged) {
  StartProgram();
  QImage home = Shot("home-pane-dark");

  // Ctrl+N opens the editor; the keyboard fills the first page in reading order.
  Keys("ctrl+n");
  ASSERT_TRUE(Shown("^New computer$")) << program_.Log();
  Sys::RunProcess({"sleep", "0.8"});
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
  Sys::RunProcess({"sleep", "0.5"});
  Keys("Down");
  Keys("Return");
  ASSERT_TRUE(Shown("^Edit computer$")) << program_.Log();
  Shot("host-editor-dark-reopened");
  Sys::RunProcess({"sleep", "0.8"});
  Keys("ctrl+s");
  ASSERT_TRUE(Gone("^Edit computer$"));
  Sys::RunProcess({"sleep", "0.5"});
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
  Sys::RunProcess({"sleep", "0.8"});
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
