// The real program under Xvfb with openbox for the tests of the windows: a private display and
// window manager, the program started and ended, xdotool to drive it and screenshots kept in
// the build folder. Tests set PYLONAR_PROGRAM, PYLONAR_SCREEN_GRAB and PYLONAR_SHOTS.
#pragma once

#include <signal.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/designs/registry/seasons_seen_test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/screen_watch.h"
#include "testsupport/window_shown.h"

namespace Pylonar::Tests {

class ProgramOnXvfb : public ::testing::Test {
 protected:
  // Starts the display and the window manager; skips the test when either is missing.
  bool StartDisplay() {
    if (!Tests::FindTool("xdotool")) {
      why_ = "needs xdotool, which is not installed";
      return false;
    }
    if (!Tests::FindTool("openbox")) {
      why_ = "needs openbox, which is not installed";
      return false;
    }
    std::string why;
    if (!x_.Start("1024x768x24", &why)) {
      why_ = "Xvfb did not start: " + why;
      return false;
    }
    env_ = {{"DISPLAY", x_.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"LANG", "en_US.UTF-8"}};
    wm_ = Tests::ChildProcess({"openbox", "--sm-disable"}, env_);
    screen_.SetDisplay(x_.Name());
    Tests::MarkSeasonsSeen();
    return true;
  }
  const std::string& Why() const { return why_; }
  void StartProgram() {
    Base::Prefs::Save();
    program_ = Tests::ChildProcess({PYLONAR_PROGRAM}, env_);
    ASSERT_TRUE(program_.Started());
    ASSERT_TRUE(Shown("^Pylonar$")) << program_.Log();
    Settle();
    const std::string id = Tests::ShownWindowId("^Pylonar$", env_);
    X({"windowactivate", "--sync", id});
    ASSERT_TRUE(Tests::WaitUntil([&] { return Trim(X({"getactivewindow"}).out) == id; }, 10000));
    Settle();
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
  // Runs xdotool; a click, key or typing marks the screen first, so that the next Settle or
  // Shot waits for the program's answer.
  Sys::ProcessResult X(std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), "click") != args.end() || args[0] == "key" || args[0] == "type") screen_.Mark();
    args.insert(args.begin(), "xdotool");
    return Sys::RunProcess(args, {.timeoutMs = 10000, .env = env_});
  }
  void Keys(const std::string& keys) { X({"key", "--clearmodifiers", "--delay", "60", keys}); }
  void Type(const std::string& text) { X({"type", "--delay", "30", text}); }
  bool Visible(const std::string& title) { return !Tests::VisibleWindows(title, env_).empty(); }
  bool Shown(const std::string& title) { return Tests::WindowShown(title, env_); }
  bool Gone(const std::string& title) { return Tests::WindowGone(title, env_); }
  // A screenshot of the whole screen, kept in the build folder: the screen's size and far
  // from blank. Gives the picture.
  QImage Shot(const std::string& name) {
    Settle();
    std::filesystem::create_directories(PYLONAR_SHOTS);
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
  // Waits until the program has answered the last input and the screen holds still (bounded:
  // a screen with a running animation is taken as it is).
  void Settle() { screen_.Settled(); }
  Tests::XvfbDisplay x_;
  Tests::ScreenWatch screen_;
  Tests::ChildProcess wm_, program_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::string why_;
};

}  // namespace Pylonar::Tests
