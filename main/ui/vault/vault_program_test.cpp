// The real program under Xvfb with openbox: the saved-computers panel beside the home pane
// in the dark and light looks, and the quick-open palette from the title bar's new-tab button;
// the screenshots stay in the build folder.
#include <signal.h>

#include <QImage>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

using Hosts::Host;

class VaultInTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("xdotool")) GTEST_SKIP() << "needs xdotool, which is not installed";
    if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
    std::string why;
    if (!x_.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    env_ = {{"DISPLAY", x_.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"LANG", "en_US.UTF-8"}};
    wm_ = Tests::ChildProcess({"openbox", "--sm-disable"}, env_);
    // An English person with saved hosts in two groups, two systems, tags and a pin.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Hosts::Vault vault;
    auto add = [&](std::string name, std::string address, std::string group, std::vector<std::string> tags,
                   Hosts::HostOs os, Hosts::Protocol protocol, bool pinned, int64_t agoMs) {
      Host h;
      h.Name = std::move(name);
      h.Address = std::move(address);
      h.Group = std::move(group);
      h.Tags = std::move(tags);
      h.Os = os;
      h.Protocol = protocol;
      if (protocol == Hosts::Protocol::SSH) {
        h.Port = 22;
        h.User = "ops";
      }
      h.Favourite = pinned;
      h.Colour = static_cast<int32_t>(vault.Hosts().size() % 8) + 1;
      h.LastConnected = agoMs ? Sys::UnixMs() - agoMs : 0;
      vault.Put(h);
    };
    add("Living room PC", "192.168.0.20", "Home", {"media"}, Hosts::HostOs::WINDOWS, Hosts::Protocol::RDP, true, 3 * 3600000LL);
    add("Build server", "build.example.lan", "Work", {"ci", "linux", "fast"}, Hosts::HostOs::LINUX, Hosts::Protocol::SSH,
        false, 0);
    add("Web 1", "web1.example.lan", "Work", {"web"}, Hosts::HostOs::LINUX, Hosts::Protocol::SSH, false, 86400000LL);
    add("Studio Mac", "studio.local", "Home", {}, Hosts::HostOs::MAC, Hosts::Protocol::VNC, false, 0);
    add("Office desk", "10.0.4.12", "", {"work"}, Hosts::HostOs::WINDOWS, Hosts::Protocol::RDP, false, 600000);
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
  // Distinct colours in the left column, where the panel stands.
  static size_t PanelColours(const QImage& shot) {
    std::set<QRgb> colours;
    for (int y = 90; y < 720; y += 2)
      for (int x = 45; x < 330; x += 2) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
    return colours.size();
  }
  Tests::XvfbDisplay x_;
  Tests::ChildProcess wm_, program_;
  std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace

TEST_F(VaultInTheProgram, PanelAndQuickOpenInTheDarkLook) {
  StartProgram();
  QImage shot = Shot("vault-panel-dark");
  EXPECT_GT(PanelColours(shot), 60u) << "the panel column looks empty";
  // The new-tab button of the title bar opens the palette; typing narrows it.
  X({"mousemove", "167", "60"});
  X({"click", "1"});
  ASSERT_TRUE(Shown("^Quick open$")) << program_.Log();
  Sys::RunProcess({"sleep", "0.6"});
  Type("web");
  QImage palette = Shot("quick-open-dark");
  EXPECT_NE(palette, shot);
  Keys("Escape");
  ASSERT_TRUE(Gone("^Quick open$"));
  EndProgram();
}

TEST_F(VaultInTheProgram, CompactPanelInTheLightLook) {
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::LightMode);
  Base::Prefs::SetString("vaultStyle", "compact");
  StartProgram();
  QImage shot = Shot("vault-panel-light-compact");
  EXPECT_GT(qGray(shot.pixel(700, 690)), 150) << "the light look";
  EXPECT_GT(PanelColours(shot), 60u) << "the panel column looks empty";
  EndProgram();
}

}  // namespace Pylonar
