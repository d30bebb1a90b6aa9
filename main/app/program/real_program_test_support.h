// The real program under Xvfb with a window manager, as the program's tests drive it: start
// it, click and type with xdotool, wait for a window by its title and grab the screen.
#pragma once

#include <functional>

#include <QImage>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/hosts/vault.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {

inline std::string AppLog() { return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::LogName).value_or(""); }

class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("xdotool")) GTEST_SKIP() << "needs xdotool, which is not installed";
    if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
    std::string why;
    if (!x_.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    env_ = {{"DISPLAY", x_.Name()}, {"QT_QPA_PLATFORM", "xcb"}};
    wm_ = Tests::ChildProcess({"openbox", "--sm-disable"}, env_);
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
  QImage ShotUntil(const std::string& name, const std::function<bool(const QImage&)>& shows, int timeoutMs = 20000) {
    QImage shot;
    Tests::WaitUntil([&] {
      shot = QImage(QString::fromStdString(Shot(name)));
      return !shot.isNull() && shows(shot);
    }, timeoutMs);
    return shot;
  }
  void Click(int x, int y) {
    Sys::RunProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                    {.timeoutMs = 10000, .env = env_});
  }
  void Keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"xdotool", "key", "--delay", "80"});
    Sys::RunProcess(keys, {.timeoutMs = 10000, .env = env_});
  }
  Sys::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), PYLONAR_PROGRAM);
    return Sys::RunProcess(args, {.timeoutMs = 20000, .env = env_});
  }
  bool WindowShown(const std::string& title) {
    return Tests::WaitUntil([&] {
      return Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", title}, {.timeoutMs = 5000}).exitCode == 0;
    }, 20000);
  }
  std::string Shot(const std::string& name) {
    std::filesystem::create_directories(PYLONAR_SHOTS);
    std::string file = std::string(PYLONAR_SHOTS) + "/" + name + ".png";
    auto r = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = 20000, .env = env_});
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
  Tests::XvfbDisplay x_;
  Tests::ChildProcess wm_;
  std::vector<std::pair<std::string, std::string>> env_;
};


}  // namespace Pylonar
