// Several real programs side by side, as a test of two PCs runs them: each PC has its own HOME
// (with its XDG and runtime folders), its own Xvfb display with openbox, and its program started,
// driven with xdotool, grabbed and ended there. The first PC may keep the test process's own
// HOME, so that the test writes its settings and hosts with the program's own stores.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "main/base/app.h"
#include "main/hosts/vault.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/window_shown.h"

namespace Pylonar::Tests {

// How many pixels of `rect` differ between two screenshots.
inline int Differing(const QImage& a, const QImage& b, const QRect& rect) {
  int n = 0;
  QRect r = rect.intersected(a.rect()).intersected(b.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
  return n;
}

class ProgramPc {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // `ownHome`: a HOME of its own under the test's folder, named after `name`; else the test
  // process's HOME.
  ProgramPc(std::string name, bool ownHome) : name_(std::move(name)) {
    namespace fs = std::filesystem;
    const fs::path testHome = std::getenv("HOME");
    home_ = ownHome ? MakeTempDir(name_) / "home" : testHome;
    if (!ownHome) return;
    fs::path runtime = home_.parent_path() / "run";
    fs::create_directories(home_);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    env_ = {{"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / ".local/share").string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_CACHE_HOME", (home_ / ".cache").string()},
            {"XDG_STATE_HOME", (home_ / ".local/state").string()},
            {"XDG_RUNTIME_DIR", runtime.string()}};
  }
  ~ProgramPc() { Stop(); }
  ProgramPc(const ProgramPc&) = delete;
  ProgramPc& operator=(const ProgramPc&) = delete;

  // Starts the PC's display (1024 x 768) and its window manager. False, with the reason, when a
  // tool is missing or Xvfb does not start.
  bool StartDisplay(std::string* why) {
    for (const char* tool : {"xdotool", "openbox"}) {
      if (!FindTool(tool)) {
        *why = std::string("needs ") + tool + ", which is not installed";
        return false;
      }
    }
    // Without the server's key repeat: xdotool presses and releases each key 30 ms apart, and a
    // busy machine that holds it between the two for the repeat's delay would type the key again.
    if (!x_.Start("1024x768x24", why, {"-r"})) return false;
    env_.emplace_back("DISPLAY", x_.Name());
    env_.emplace_back("QT_QPA_PLATFORM", "xcb");
    wm_ = ChildProcess({"openbox", "--sm-disable"}, env_);
    return wm_.Started();
  }
  // Starts `program` with `args` on this PC's display, with `extra` added to its environment.
  bool Launch(const std::string& program, std::vector<std::string> args = {}, const Env& extra = {}) {
    args.insert(args.begin(), program);
    Env env = env_;
    env.insert(env.end(), extra.begin(), extra.end());
    program_ = ChildProcess(args, env);
    return program_.Started();
  }
  // Ends the program (SIGTERM, then its grace) and gives its exit status.
  int Stop() { return program_.Started() ? program_.Stop(10000) : -1; }
  bool Running() { return program_.Running(); }

  const std::string& Name() const { return name_; }
  const std::filesystem::path& Home() const { return home_; }
  const Env& Environment() const { return env_; }
  // The PC's data folder: where the test process's own lies below its HOME, below this PC's.
  std::filesystem::path DataFolder() const {
    return home_ / Hosts::Vault::DataFolder().lexically_relative(std::getenv("HOME"));
  }
  // Copies a file of the test process's data folder into this PC's (its settings, say).
  void CopyFromTest(const std::string& file) {
    std::filesystem::create_directories(DataFolder());
    std::filesystem::copy_file(Hosts::Vault::DataFolder() / file, DataFolder() / file,
                               std::filesystem::copy_options::overwrite_existing);
  }
  // The program's own log and what it wrote to its standard streams.
  std::string Log() const { return Sys::ReadWholeFile(DataFolder() / Base::App::LogName).value_or(""); }
  std::string Output() const { return program_.Log(); }
  // Waits until the program's log holds `line` (after `from` bytes, for a line that may come
  // again); false when it does not within `ms`.
  bool WaitForLog(const std::string& line, int64_t ms = Tests::WaitLimitMs, size_t from = 0) {
    return WaitUntil([&] { return Log().find(line, from) != std::string::npos; }, ms);
  }
  bool WindowShown(const std::string& title, int64_t ms = Tests::WaitLimitMs) { return Tests::WindowShown(title, env_, ms); }
  // Waits until the program shows a window of `title`; nothing when it does within `ms`, else
  // what was seen: the program's end (it is not waited out), or the time it took.
  std::optional<std::string> ProgramShows(const std::string& title, int64_t ms) {
    bool shown = false;
    WaitUntil([&] { return (shown = !Tests::VisibleWindows(title, env_).empty()) || !Running(); }, ms);
    if (shown) return std::nullopt;
    if (!Running()) return name_ + "'s program ended before a window " + title + " showed\n" + Output();
    return name_ + "'s program showed no window " + title + " within " + std::to_string(Scaled(ms)) + " ms";
  }

  Sys::ProcessResult X(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(10000), .env = env_});
  }
  // Where the visible window of `title` lies on screen, or nothing while none shows.
  std::optional<QRect> WindowRect(const std::string& title) {
    const auto p = Tests::PlaceOfWindow(title, env_);
    if (!p || p->width <= 0) return std::nullopt;
    return QRect(p->x, p->y, p->width, p->height);
  }
  void Click(int x, int y) { X({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
  void Keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"key", "--clearmodifiers", "--delay", "80"});
    X(keys);
  }
  // Types `text` with xdotool, each character beyond ASCII first bound to a free key code of its
  // own for the rest of the run. Left to itself xdotool binds a scratch code for such a character
  // and takes it back right after the release, and a program that reads the display's keys anew
  // only once it comes to the key (as Qt does) finds the code bare on a busy machine and types
  // nothing: a typist no person is.
  void Type(const std::string& text) {
    BindBeyondAscii(text);
    X({"type", "--delay", "60", text});
  }

  // The whole screen, kept as <shots>/<test>/<PC name>-<name>.png (tests run side by side, so
  // each keeps its own folder); the file's path.
  std::string Shot(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string(PYLONAR_SHOTS) + "/" + (test ? test->name() : "outside-a-test");
    std::filesystem::create_directories(folder);
    std::string file = folder + "/" + name_ + "-" + name + ".png";
    Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
    return file;
  }
  // Screenshots until `shows` holds for one (the screen has caught up), the last one kept; a
  // null picture when none did within `ms`.
  QImage ShotUntil(const std::string& name, const std::function<bool(const QImage&)>& shows, int64_t ms = Tests::WaitLimitMs) {
    QImage shot;
    bool seen = WaitUntil([&] {
      shot = QImage(QString::fromStdString(Shot(name)));
      return !shot.isNull() && shows(shot);
    }, ms);
    return seen ? shot : QImage();
  }
  // Screenshots until two in a row agree but for a text caret's blink (at most `caret` pixels
  // apart): the screen has settled. A caret blinks for as long as a field has the focus, and a
  // busy machine grabs one picture in each of its phases; the last picture, or a null one when
  // none settled within `ms`.
  QImage ShotSettled(const std::string& name, int64_t ms, int caret = 120) {
    QImage before;
    return ShotUntil(name, [&](const QImage& s) {
      const bool settled = !before.isNull() && s.size() == before.size() && Differing(s, before, s.rect()) <= caret;
      before = s;
      return settled;
    }, ms);
  }
  // More than `least` colours among every third pixel of `rect`: not blank.
  static bool NotBlank(const QImage& shot, const QRect& rect, size_t least = 8) {
    std::set<QRgb> colours;
    QRect r = rect.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); y += 3)
      for (int x = r.left(); x <= r.right(); x += 3) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
    return colours.size() > least;
  }

 private:
  void BindBeyondAscii(const std::string& text) {
    if (!freeCodesRead_) {
      freeCodesRead_ = true;
      // `keycode  93 =` with nothing after it: a code of the display without a symbol.
      std::istringstream keys(
          Sys::RunProcess({"xmodmap", "-pke"}, {.timeoutMs = Tests::Scaled(10000), .env = env_}).out);
      for (std::string line; std::getline(keys, line);) {
        std::istringstream words(line);
        std::string keycode, equals, symbol;
        int code = 0;
        if (words >> keycode >> code >> equals && keycode == "keycode" && equals == "=" && !(words >> symbol))
          freeCodes_.push_back(code);
      }
    }
    std::vector<std::string> args{"xmodmap"};
    for (const char32_t c : QString::fromStdString(text).toUcs4()) {
      if (c < 0x80 || boundChars_.count(c) != 0 || freeCodes_.empty()) continue;
      char symbol[16];
      std::snprintf(symbol, sizeof symbol, "U%04X", static_cast<unsigned>(c));
      args.insert(args.end(), {"-e", "keycode " + std::to_string(freeCodes_.back()) + " = " + symbol + " " + symbol});
      freeCodes_.pop_back();
      boundChars_.insert(c);
    }
    if (args.size() > 1) Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(10000), .env = env_});
  }

  std::string name_;
  std::filesystem::path home_;
  Env env_;
  XvfbDisplay x_;
  ChildProcess wm_, program_;
  bool freeCodesRead_ = false;
  std::vector<int> freeCodes_;
  std::set<char32_t> boundChars_;
};

}  // namespace Pylonar::Tests
