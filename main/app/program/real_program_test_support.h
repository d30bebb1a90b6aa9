// The real program under Xvfb with a window manager, as the program's tests drive it: start
// it, click and type with xdotool, wait for a window by its title and grab the screen.
#pragma once

#include <functional>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "main/designs/registry/seasons_seen_test_support.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "main/hosts/vault.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/screen_watch.h"
#include "testsupport/window_shown.h"

namespace Pylonar {

// Writes the test program's pointer at `cloud` (and at `hub` when given: the live hub's peer).
inline void PointAt(Tests::CloudDouble& cloud, Tests::AccountService& service, const std::string& hub,
                    std::vector<std::pair<std::string, std::string>>& env) {
  // The marketing question was answered already: asked a while after the window comes
  // forward, its card would hold the program's input at a moment of its own.
  cloud.On("GET", "/consent/marketing", [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{200, R"({"on":false,"answered":true})"};
  });
  std::filesystem::create_directories(Hosts::Vault::DataFolder());
  std::filesystem::path point = Hosts::Vault::DataFolder() / "test-cloud.txt";
  std::ofstream out(point);
  ASSERT_TRUE(out.good()) << point;
  out << cloud.PeerText() << "\ntest-api-key\npylonar-test\n2500\n" << service.BrowserResult().dump() << "\n"
      << hub << "\n";
  env.emplace_back("PYLONAR_TEST_CLOUD", point.string());
}

// Starts the cloud double with the test program's keys and its account service, and points the
// test program at them; false, with the reason, when the double cannot start.
inline bool StartTestCloud(Tests::CloudDouble& cloud, Tests::AccountService& service,
                           std::vector<std::pair<std::string, std::string>>& env, std::string* why) {
  cloud.Configure("test-api-key", "pylonar-test");
  if (!cloud.Start(why)) return false;
  service.Attach(cloud);
  PointAt(cloud, service, "", env);
  return true;
}

// The account button sits left of the three caption buttons (46 px each) at the title bar's
// right end: the main window is 942 x 691, centred.
constexpr int WindowLeft = (1024 - 942) / 2, WindowTop = (768 - 691) / 2;
constexpr int AccountX = WindowLeft + 942 - 3 * 46 - 6 - 16, AccountY = WindowTop + 22;

// A saved VNC host named "Quiet display" on a server that takes the connection and never
// speaks, so its tab stays at the connecting card.
inline Hosts::Host QuietDisplay(uint16_t port) {
  Hosts::Host host;
  host.Name = "Quiet display";
  host.Protocol = Hosts::Protocol::VNC;
  host.Address = "127.0.0.1";
  host.Port = port;
  return host;
}

inline std::string AppLog() { return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::LogName).value_or(""); }

class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("xdotool")) GTEST_SKIP() << "needs xdotool, which is not installed";
    if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
    std::string why;
    if (!x_.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    Tests::MarkSeasonsSeen();
    Base::Prefs::Save();
    env_ = {{"DISPLAY", x_.Name()}, {"QT_QPA_PLATFORM", "xcb"}};
    wm_ = Tests::ChildProcess({"openbox", "--sm-disable"}, env_);
    screen_.SetDisplay(x_.Name());
    ::setenv("DISPLAY", x_.Name().c_str(), 1);
  }
  Tests::ChildProcess Start(std::vector<std::string> args, const char* program = PYLONAR_PROGRAM) {
    args.insert(args.begin(), program);
    return Tests::ChildProcess(args, env_);
  }
  // The not-blank screenshot of the whole screen, kept under `name`.
  QImage ShotNotBlank(const std::string& name) {
    QImage shot(QString::fromStdString(Shot(name)));
    EXPECT_EQ(shot.size(), QSize(1024, 768)) << name;
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
      for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
    EXPECT_GT(colours.size(), 8u) << name << ": blank";
    return shot;
  }
  // Screenshots until `shows` holds for one (the screen has caught up with what was asked),
  // the last one kept under `name`.
  QImage ShotUntil(const std::string& name, const std::function<bool(const QImage&)>& shows, int64_t timeoutMs = Tests::WaitLimitMs) {
    QImage shot;
    Tests::WaitUntil([&] {
      shot = QImage(QString::fromStdString(Shot(name)));
      return !shot.isNull() && shows(shot);
    }, timeoutMs);
    return shot;
  }
  void Click(int x, int y) {
    screen_.Mark();
    Sys::RunProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                    {.timeoutMs = Tests::Scaled(10000), .env = env_});
  }
  void Keys(std::vector<std::string> keys) {
    screen_.Mark();
    keys.insert(keys.begin(), {"xdotool", "key", "--delay", "80"});
    Sys::RunProcess(keys, {.timeoutMs = Tests::Scaled(10000), .env = env_});
  }
  // Opens the menu under the window's logo and name; false when no menu shows.
  bool OpenWindowMenu() { return ClickOpensWindow(WindowLeft + 40, WindowTop + 20); }
  // Clicks at (x, y) and waits for a window of the program that was not there before (a
  // menu); counting the windows would not do, as the splash may close meanwhile.
  bool ClickOpensWindow(int x, int y) {
    return OpensWindow([&] { Click(x, y); });
  }
  // Does what a person does and waits for a window of the program that was not there before.
  bool OpensWindow(const std::function<void()>& act) {
    const auto before = VisibleWindows();
    act();
    return Tests::WaitUntil([&] {
      const auto now = VisibleWindows();
      return std::any_of(now.begin(), now.end(), [&](const std::string& id) { return !before.count(id); });
    });
  }
  // The ids of the program's visible windows.
  std::set<std::string> VisibleWindows() {
    auto r = Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--class", "Pylonar"},
                             {.timeoutMs = Tests::Scaled(5000), .env = env_});
    std::set<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string id; std::getline(lines, id);) ids.insert(id);
    return ids;
  }
  // Presses Escape until the program shows no window beside `before`, as a person presses it
  // once more when the window stays: on a busy machine the window manager may not yet have given
  // the window that opened last the keyboard, and the first press reaches another.
  bool EscapeBackTo(const std::set<std::string>& before) {
    return Tests::WaitUntil([&] {
      Keys({"Escape"});
      return Tests::WaitUntil([&] {
        const auto now = VisibleWindows();
        return std::includes(before.begin(), before.end(), now.begin(), now.end());
      }, 3000);
    });
  }
  // Waits until the window that has the keyboard is named `name` (exactly).
  bool KeyboardAt(const std::string& name) {
    return Tests::WaitUntil([&] {
      auto r = Sys::RunProcess({"xdotool", "getactivewindow", "getwindowname"},
                               {.timeoutMs = Tests::Scaled(5000), .env = env_});
      return r.exitCode == 0 && r.out == name + "\n";
    });
  }
  // Signs in with the title bar's account menu (its first item) and waits for the account to run.
  ::testing::AssertionResult SignInFromAccountMenu() {
    if (!ClickOpensWindow(AccountX, AccountY)) return ::testing::AssertionFailure() << "no account menu";
    Keys({"Down", "Return"});
    if (Tests::WaitUntil([] { return AppLog().find("cloud: state Running") != std::string::npos; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << AppLog();
  }
  Sys::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), PYLONAR_PROGRAM);
    return Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(Tests::WaitLimitMs), .env = env_});
  }
  // The place on the screen of the first visible window whose title matches `title`.
  QRect WindowRect(const std::string& title) {
    const auto p = Tests::PlaceOfWindow(title, env_);
    return p ? QRect(p->x, p->y, p->width, p->height) : QRect(-1, -1, -1, -1);
  }
  // The start's splash has closed: until then it lies over the middle of the main window and
  // takes the clicks meant for it.
  bool SplashGone() { return WindowGone("^Pylonar splash$"); }
  bool WindowShown(const std::string& title) { return Tests::WindowShown(title); }
  bool WindowGone(const std::string& title, int64_t ms = Tests::WaitLimitMs) { return Tests::WindowGone(title, env_, ms); }
  std::string Shot(const std::string& name) {
    std::filesystem::create_directories(PYLONAR_SHOTS);
    std::string file = std::string(PYLONAR_SHOTS) + "/" + name + ".png";
    auto r = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return file;
  }
  // The main window is the only window on the screen: a rectangle of the first-start size in
  // the middle, the rest the empty root window; the given tones are among its pixels.
  void ExpectMainWindow(const std::string& file, std::vector<QRgb> tones) {
    QImage shot(QString::fromStdString(file));
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(shot.size(), QSize(1024, 768));
    QRgb root = shot.pixel(2, 2) & 0xFFFFFF;
    int left = 1024, right = -1, top = 768, bottom = -1;
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        QRgb c = shot.pixel(x, y) & 0xFFFFFF;
        if (c == root) continue;
        colours.insert(c);
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    EXPECT_EQ(right - left + 1, 942) << file;
    EXPECT_EQ(bottom - top + 1, 691) << file;
    EXPECT_NEAR(left, (1024 - 942) / 2, 1) << file;
    EXPECT_GT(colours.size(), 8u) << file << ": blank";
    for (QRgb t : tones) EXPECT_TRUE(colours.count(t)) << file << ": no " << std::hex << t;
  }
  // A dialog's card over the window's middle: text and controls, not one plain tone.
  void ExpectCard(const QImage& shot) {
    std::set<QRgb> colours;
    for (int y = 250; y < 520; y += 2)
      for (int x = 300; x < 724; x += 2) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
    EXPECT_GT(colours.size(), 20u) << "no dialog in the middle of the window";
  }
  // Waits until the program has answered the last click or keys and the screen holds still
  // (bounded: a screen with a running animation is taken as it is).
  void Settle() { screen_.Settled(); }
  Tests::XvfbDisplay x_;
  Tests::ScreenWatch screen_;
  Tests::ChildProcess wm_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// The real program with its texts in English, for tests that read or click them.
class EnglishProgram : public RealProgram {
 protected:
  void SetUp() override {
    RealProgram::SetUp();
    if (IsSkipped()) return;
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Base::Prefs::Save();
  }
};


}  // namespace Pylonar
