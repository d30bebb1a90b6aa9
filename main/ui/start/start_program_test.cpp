// The real program under Xvfb with openbox: a later start that names a saved VNC host opens its
// tab with the session toolbar; F11 turns full screen on with its floating bar and Ctrl+Esc
// leaves it. Screenshots stay in the build folder.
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

class StartInTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("xdotool")) GTEST_SKIP() << "needs xdotool, which is not installed";
    if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
    std::string why;
    if (!x_.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    env_ = {{"DISPLAY", x_.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"LANG", "en_US.UTF-8"}};
    wm_ = Tests::ChildProcess({"openbox", "--sm-disable"}, env_);
    // An English person with one saved VNC host whose server is not running.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Hosts::Vault vault;
    Host v;
    v.Name = "Lab display";
    v.Protocol = Hosts::Protocol::VNC;
    v.Address = "127.0.0.1";
    v.Port = Tests::FreeTcpPort();
    v.Os = Hosts::HostOs::LINUX;
    vault.Put(v);
    id_ = v.Id;
  }
  std::string id_;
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

TEST_F(StartInTheProgram, AHandedOverHostOpensItsTabWithTheToolbarAndFullScreen) {
  StartProgram();
  // A second start hands the host over to the running program.
  auto second = Sys::RunProcess({PYLONAR_PROGRAM, "--host", id_}, {.timeoutMs = 20000, .env = env_});
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("").find("Tab added: Lab display") != std::string::npos;
  }, 20000)) << program_.Log();
  QImage tab = Shot("session-toolbar-vnc");
  Keys("F11");
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("").find("Full screen on") != std::string::npos;
  }, 10000));
  QImage full = Shot("full-screen-bar");
  EXPECT_NE(full, tab);
  Keys("ctrl+Escape");
  EXPECT_TRUE(Tests::WaitUntil([&] {
    return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("").find("Full screen off") != std::string::npos;
  }, 10000));
  Shot("full-screen-left");
  EndProgram();
}

}  // namespace Pylonar
