// The set-up that tests of a support session between two real programs share (header only):
// the helped PC and the helper's, each with its own HOME and display, speaking English and
// asking no address service outside the test; the person's stand-in at each; the helped
// screen's readers (a terminal whose shell writes what is typed to a file, and a window that
// reports each button press); the screenshots of both screens and where the helped screen
// shows on the helper's; and the session's opening: the helped PC's support mode makes the
// room and shows its code, the signed-in helper opens "Help someone remotely" from its tray
// menu and joins with the code, and the helped person is asked and answers. Where the room
// service runs, how each program reaches it and how the helper signs in are the fixture's
// hooks.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/link/rtc_peer.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/together/programs/two_pc_program_test_support.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

class SupportPair : public ::testing::Test {
 protected:
  // Where the helped screen's readers stand, and the terminal's own colour.
  static constexpr int TermX = 40, TermY = 430;
  static constexpr int ClickX = 740, ClickY = 520;
  static constexpr const char* ClickTitle = "click-target";
  static constexpr const char* TermTitle = "typed-here";
  static constexpr const char* TermBackground = "#1f3a6e";
  // The least PSNR at which the helper's picture shows the helped screen.
  static constexpr double MinPsnr = 28;

  // The tools, both displays, the room service (`StartService`), the settings both programs
  // start with and the person's stand-in at each.
  void SetUp() override {
    std::string why;
    for (const char* tool : {"xterm", "xev", "xsetroot"})
      if (!FindTool(tool)) GTEST_SKIP() << "needs " << tool << ", which is not installed";
    if (!helped.StartDisplay(&why) || !helper.StartDisplay(&why)) GTEST_SKIP() << why;
    StartService();
    if (IsSkipped() || HasFatalFailure()) return;
    // Both PCs speak English and ask no address service outside this machine.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Base::Prefs::SetString(Link::RtcPeer::StunServer1Setting, "");
    Base::Prefs::SetString(Link::RtcPeer::StunServer2Setting, "");
    Settings();
    Base::Prefs::Save();
    helped.CopyFromTest(Base::Prefs::FileName);
    helper.CopyFromTest(Base::Prefs::FileName);
    for (auto* pc : {&helped, &helper}) {
      const std::filesystem::path fifo = pc->Home().parent_path() / "local-user";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
      fifos[pc] = fifo;
    }
  }
  // The readers and the programs end before the service that a fixture's own TearDown ends
  // after calling this one.
  void TearDown() override {
    term.Stop(5000);
    clicks.Stop(5000);
    helped.Stop();
    helper.Stop();
  }

  // The room service, started before the programs' settings are written (may skip the test).
  virtual void StartService() = 0;
  // Settings of the service's own that both programs start with.
  virtual void Settings() {}
  // `command` as it runs in `pc`'s home.
  virtual std::vector<std::string> InHome(ProgramPc&, std::vector<std::string> command) { return command; }
  // What `pc`'s program needs in its environment besides the person's stand-in to reach the
  // service.
  virtual ProgramPc::Env ServiceEnv(ProgramPc&) { return {}; }
  // The helper's program started and signed in.
  virtual void StartHelper() = 0;
  // The code of the room the helped PC shows.
  virtual std::string RoomCode() = 0;

  ProgramPc::Env LocalUser(ProgramPc& pc) { return {{"PYLONAR_TEST_LOCAL_USER", fifos[&pc].string()}}; }
  // The person at `pc` does `line` (the program's stand-in, see testdata/local_user_point.cpp).
  ::testing::AssertionResult Person(ProgramPc& pc, const std::string& line, bool untilDone = true) {
    const size_t from = pc.Log().size();
    std::ofstream(fifos[&pc]) << line << "\n";
    if (!pc.WaitForLog("Local user stand-in: " + line + (untilDone ? " done" : ""), 15000, from))
      return ::testing::AssertionFailure() << line << " was not done\n" << pc.Log().substr(from);
    return ::testing::AssertionSuccess();
  }
  // Both screens, under the step's name.
  void Shots(const std::string& step) {
    helped.Shot(step);
    helper.Shot(step);
  }
  // The lines of `pc`'s log that tell of the session.
  std::string SupportLines(ProgramPc& pc) {
    std::string out, line;
    std::istringstream in(pc.Log());
    while (std::getline(in, line))
      for (const char* word : {"upport", "web ", "remote bar", "Local user", "pointer overlay", "cloud"})
        if (line.find(word) != std::string::npos) {
          out += line + "\n";
          break;
        }
    return out;
  }

  // The PSNR of the helper's picture against the helped screen, both grabbed, until it is
  // above the least or 20 s pass.
  double MatchUntil(const std::string& step) {
    double match = 0;
    WaitUntil([&] {
      match = PictureMatch(QImage(QString::fromStdString(helped.Shot(step))),
                           QImage(QString::fromStdString(helper.Shot(step))), QRect(0, 0, 1024, 768));
      return match > MinPsnr;
    }, 20000);
    RecordProperty("psnr-" + step, std::to_string(match));
    return match;
  }
  // Where the helped screen shows on the helper's now.
  QRect Picture(const std::string& step) {
    return PictureRect(QImage(QString::fromStdString(helper.Shot(step))), QRect(0, 0, 1024, 768));
  }
  // Where the helper's tab shows the picture now, below its toolbar however many rows that
  // has: the place of the widget that draws it, as the helper's program tells it (empty when
  // the widget does not show).
  QRect PictureArea() {
    return HelperPictureArea(helper, [&] { return static_cast<bool>(Person(helper, "where helperSurface", false)); });
  }
  // Once the tab has laid out its picture's area anew (after its toolbar or window changed):
  // where the helped screen shows within that area, in the helped screen's shape; empty when it
  // does not settle so.
  QRect PictureSettled(const std::string& step) {
    QRect picture;
    const bool settled = WaitUntil([&] {
      const QRect area = PictureArea();
      picture = PictureRect(QImage(QString::fromStdString(helper.Shot(step))), area);
      return picture.width() > 300 && std::abs(double(picture.width()) / picture.height() - 1024.0 / 768) < 0.04;
    });
    return settled ? picture : QRect();
  }
  // Where a point of the helped screen shows on the helper's, rounded to the nearest pixel.
  static QPoint On(const QRect& picture, int x, int y) {
    return {picture.x() + static_cast<int>(std::lround((x + 0.5) * picture.width() / 1024.0 - 0.5)),
            picture.y() + static_cast<int>(std::lround((y + 0.5) * picture.height() / 768.0 - 0.5))};
  }

  // The helped screen's readers, on a background that is not black so that the picture's
  // edges show; the terminal takes UTF-8.
  void StartReaders() {
    ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", BackdropText},
                              {.timeoutMs = Tests::Scaled(5000), .env = helped.Environment()})
                  .exitCode,
              0);
    typed = helped.Home().parent_path() / "typed.txt";
    ProgramPc::Env utf8 = helped.Environment();
    utf8.emplace_back("LC_ALL", "C.UTF-8");
    term = ChildProcess({"xterm", "-u8", "-geometry", "60x10+" + std::to_string(TermX) + "+" + std::to_string(TermY), "-bg",
                         TermBackground, "-fg", "#ffffff", "-T", TermTitle, "-e", "sh", "-c", "cat > '" + typed.string() + "'"},
                        utf8);
    clicks = ChildProcess({"xev", "-geometry", "220x150+" + std::to_string(ClickX - 110) + "+" + std::to_string(ClickY - 75),
                           "-name", ClickTitle, "-event", "button"},
                          helped.Environment());
    ASSERT_TRUE(helped.WindowShown(TermTitle)) << term.Log();
    ASSERT_TRUE(helped.WindowShown(ClickTitle)) << clicks.Log();
  }
  // What the terminal's shell was typed.
  std::string TypedText() const { return Sys::ReadWholeFile(typed).value_or(""); }

  // The helped PC's support mode in its home, showing its room's code.
  void StartHelped() {
    ProgramPc::Env env = LocalUser(helped);
    for (const auto& pair : ServiceEnv(helped)) env.push_back(pair);
    std::vector<std::string> command = InHome(helped, {PYLONAR_TEST_CLOUD_PROGRAM, "--support"});
    const std::string program = command.front();
    command.erase(command.begin());
    ASSERT_TRUE(helped.Launch(program, command, env));
    ASSERT_TRUE(helped.WindowShown("^Pylonar remote support$")) << helped.Output() << helped.Log();
    ASSERT_TRUE(helped.WaitForLog("support: room made", 20000)) << SupportLines(helped);
  }
  // The helper opens "Help someone remotely" from its tray menu.
  void OpenHelperTab() {
    ChildProcess menu(InHome(helper, {PYLONAR_TEST_CLOUD_PROGRAM, "--tray-menu"}), helper.Environment());
    ASSERT_TRUE(WaitUntil([&] { return !menu.Running(); }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return Person(helper, "click TrayMenuRow-help"); }, 20000)) << menu.Log() << helper.Log();
    ASSERT_TRUE(helper.WaitForLog("Support tab: opened", 10000)) << SupportLines(helper);
  }
  // The helper fills in the room's code (both screens kept as `step` when it names one) and
  // joins; the helped person is asked. The helped PC's log from before the join, where the
  // answer's lines follow, is `*from`.
  void AskToJoin(const std::string& step = {}, size_t* from = nullptr) {
    const std::string code = RoomCode();
    ASSERT_FALSE(code.empty());
    const size_t asked = helped.Log().size();
    if (from) *from = asked;
    ASSERT_TRUE(Person(helper, "fill helperCode " + code)) << SupportLines(helper);
    if (!step.empty()) Shots(step);
    ASSERT_TRUE(Person(helper, "click helperJoin"));
    ASSERT_TRUE(helped.WaitForLog("Support consent: asked", 30000, asked)) << SupportLines(helped) << SupportLines(helper);
  }
  // The helped person, asked since `from`, picks what to share when `scope` names a choice of
  // it (the question kept as `step`'s screenshot) and answers with `button`; the answer is
  // logged as `decision` and the stream starts. With `answered`, it runs from the moment of the
  // answer until the stream started.
  void Answer(size_t from, const std::string& step, const std::string& button, const std::string& decision,
              const std::string& scope = {}, const std::function<void()>& answered = {}) {
    if (!scope.empty()) {
      ASSERT_TRUE(Person(helped, "choose supportScope " + scope)) << SupportLines(helped);
    }
    helped.Shot(step);
    ASSERT_TRUE(Person(helped, "click " + button)) << SupportLines(helped);
    if (answered) answered();
    ASSERT_TRUE(helped.WaitForLog("support: decision " + decision, 15000, from)) << SupportLines(helped);
    ASSERT_TRUE(helped.WaitForLog("web video: monitor", 60000, from)) << SupportLines(helped) << SupportLines(helper);
  }

  // The helper clicks where the helped screen's (x, y) shows in `picture`: the press reaches
  // the window there, within `within` pixels each way.
  void ClickLands(const QRect& picture, int x, int y, int within) {
    const QPoint at = On(picture, x, y);
    helper.Click(at.x(), at.y());
    std::smatch m;
    std::string pressLog;
    static const std::regex press(R"(ButtonPress[^]*?root:\((\d+),(\d+)\))");
    ASSERT_TRUE(WaitUntil([&] {
      pressLog = clicks.Log();
      return std::regex_search(pressLog, m, press);
    }, 15000)) << clicks.Log() << SupportLines(helped);
    EXPECT_NEAR(std::stoi(m[1]), x, within);
    EXPECT_NEAR(std::stoi(m[2]), y, within);
  }
  // The person takes control back with the bar's switch: the helper's tab hears it and its
  // next click, at `at` of its screen, does not arrive (both screens kept as `step`). Given
  // again, the click after it does, and it is the only one since the first. The presses before
  // are `*pressesBefore` when asked.
  void TakeBackAndGiveAgain(const QPoint& at, const std::string& step, size_t* pressesBefore = nullptr) {
    const size_t before = Presses(clicks.Log());
    if (pressesBefore) *pressesBefore = before;
    size_t from = helper.Log().size();
    ASSERT_TRUE(Person(helped, "click barSwitchB")) << SupportLines(helped);
    ASSERT_TRUE(helped.WaitForLog("support session: control taken back by the person's switch", 10000)) << SupportLines(helped);
    ASSERT_TRUE(helper.WaitForLog(" view-only", 10000, from)) << SupportLines(helper);
    helper.Click(at.x(), at.y());
    Shots(step);
    from = helper.Log().size();
    ASSERT_TRUE(Person(helped, "click barSwitchB")) << SupportLines(helped);
    ASSERT_TRUE(helped.WaitForLog("support session: control given by the person's switch", 10000)) << SupportLines(helped);
    ASSERT_TRUE(WaitUntil([&] {
      const std::string log = helper.Log().substr(std::min(from, helper.Log().size()));
      const size_t hello = log.find("support helper: hello ");
      return hello != std::string::npos && log.find('\n', hello) != std::string::npos &&
             log.substr(hello, log.find('\n', hello) - hello).find("view-only") == std::string::npos;
    }, 10000)) << SupportLines(helper);
    helper.Click(at.x() + 20, at.y());
    EXPECT_TRUE(WaitUntil([&] { return Presses(clicks.Log()) > before; }, 15000)) << SupportLines(helped);
    EXPECT_EQ(Presses(clicks.Log()), before + 1) << "the click while control was taken back arrived\n" << clicks.Log();
  }

  ProgramPc helped{"helped-pc", true}, helper{"helper-pc", true};
  std::map<ProgramPc*, std::filesystem::path> fifos;
  std::filesystem::path typed;
  ChildProcess term, clicks;
};

}  // namespace Pylonar::Tests
