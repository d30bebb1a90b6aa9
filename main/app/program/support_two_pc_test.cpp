// Remote support between two real programs, each with its own HOME and display, the room
// service the test's double: the helped PC runs the support mode and shows its code, the
// helper joins it from the tray's entry. Given control of the whole screen, the helper's tab
// shows the helped screen, a click at a known point and typed text reach the programs there,
// and nothing arrives while the person has taken control back with the bar's switch. A
// helper let in to watch one window sees that window only, from its first picture and while
// the helper's window changes size, and acts nowhere. The screenshots of both screens at each
// step stay in the build folder under the PCs' names.
#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "main/app/program/two_pc_program_test_support.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/link/rtc_peer.h"
#include "main/remote/support/helper_room_test_support.h"
#include "platform/files.h"
#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Tests::ProgramPc;
using Tests::Presses;

// The helped screen's readers: a terminal whose shell writes each typed line to a file, and a
// window that reports each button press.
constexpr int TermX = 40, TermY = 430;
constexpr int ClickX = 740, ClickY = 520;
constexpr const char* ClickTitle = "click-target";
constexpr const char* TermTitle = "typed-here";
constexpr const char* TermBackground = "#1f3a6e";
constexpr double MinPsnr = 28;

class SupportPcs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    for (const char* tool : {"xterm", "xev", "xsetroot"})
      if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool << ", which is not installed";
    if (!helped.StartDisplay(&why) || !helper.StartDisplay(&why)) GTEST_SKIP() << why;
    rooms.cloud.Configure("test-api-key", "pylonar-test");
    if (!rooms.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    service.Attach(rooms.cloud);
    // The signed-in helper joins with its account.
    rooms.cloud.On("POST", std::string(Companion::RoomProtocol::ServicePath) + Companion::RoomProtocol::JoinPath, rooms.route);
    // Both PCs speak English and ask no address service outside this machine.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Base::Prefs::SetString(Link::RtcPeer::StunServer1Setting, "");
    Base::Prefs::SetString(Link::RtcPeer::StunServer2Setting, "");
    Base::Prefs::Save();
    helped.CopyFromTest(Base::Prefs::FileName);
    helper.CopyFromTest(Base::Prefs::FileName);
    for (auto* pc : {&helped, &helper}) {
      const fs::path fifo = pc->Home().parent_path() / "local-user";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
      fifos[pc] = fifo;
    }
  }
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
  // The PSNR of the helper's picture against the helped screen, both grabbed, until it is
  // above the least or 20 s pass.
  double MatchUntil(const std::string& step) {
    double match = 0;
    Tests::WaitUntil([&] {
      match = Tests::PictureMatch(QImage(QString::fromStdString(helped.Shot(step))),
                                  QImage(QString::fromStdString(helper.Shot(step))), QRect(0, 0, 1024, 768));
      return match > MinPsnr;
    }, 20000);
    RecordProperty("psnr-" + step, std::to_string(match));
    return match;
  }
  // Where the helped screen shows on the helper's now.
  QRect Picture(const std::string& step) {
    return Tests::PictureRect(QImage(QString::fromStdString(helper.Shot(step))), QRect(0, 0, 1024, 768));
  }
  // Where the helper's tab shows the picture now, below its toolbar however many rows that
  // has: the place of the widget that draws it, as the helper's program tells it (empty when
  // the widget does not show).
  QRect PictureArea() {
    return Tests::HelperPictureArea(helper, [&] { return static_cast<bool>(Person(helper, "where helperSurface", false)); });
  }
  // Once the tab has laid out its picture's area anew (after its toolbar or window changed):
  // where the helped screen shows within that area, in the helped screen's shape.
  QRect PictureSettled(const std::string& step) {
    QRect picture;
    Tests::WaitUntil([&] {
      const QRect area = PictureArea();
      picture = Tests::PictureRect(QImage(QString::fromStdString(helper.Shot(step))), area);
      return picture.width() > 300 && std::abs(double(picture.width()) / picture.height() - 1024.0 / 768) < 0.04;
    }, 20000);
    return picture;
  }
  std::string SupportLines(ProgramPc& pc) {
    std::string out, line;
    std::istringstream in(pc.Log());
    while (std::getline(in, line))
      for (const char* word : {"upport", "web ", "remote bar", "Local user", "pointer overlay"})
        if (line.find(word) != std::string::npos) {
          out += line + "\n";
          break;
        }
    return out;
  }

  // The helped screen's readers, on a background that is not black so that the picture's
  // edges show.
  void StartReaders() {
    ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", Tests::BackdropText}, {.timeoutMs = 5000, .env = helped.Environment()}).exitCode, 0);
    typed = helped.Home().parent_path() / "typed.txt";
    term = Tests::ChildProcess({"xterm", "-geometry", "60x10+" + std::to_string(TermX) + "+" + std::to_string(TermY), "-bg",
                                TermBackground, "-fg", "#ffffff", "-T", TermTitle, "-e", "sh", "-c", "cat > '" + typed.string() + "'"},
                               helped.Environment());
    clicks = Tests::ChildProcess({"xev", "-geometry", "220x150+" + std::to_string(ClickX - 110) + "+" + std::to_string(ClickY - 75),
                                  "-name", ClickTitle, "-event", "button"},
                                 helped.Environment());
    ASSERT_TRUE(helped.WindowShown(TermTitle)) << term.Log();
    ASSERT_TRUE(helped.WindowShown(ClickTitle)) << clicks.Log();
  }
  std::string Typed() const { return Sys::ReadWholeFile(typed).value_or(""); }

  // The helped PC's support mode shows the room's code; the helper signs in, picks "Help
  // someone remotely" in its tray menu and joins with the code; the helped person is asked.
  void JoinFromTray() {
    const std::string point = Tests::PointFile(helped, rooms.cloud, service, "");
    ProgramPc::Env env = LocalUser(helped);
    env.emplace_back("PYLONAR_TEST_CLOUD", point);
    ASSERT_TRUE(helped.Launch(PYLONAR_TEST_CLOUD_PROGRAM, {"--support"}, env));
    ASSERT_TRUE(helped.WindowShown("^Pylonar remote support$")) << helped.Output() << helped.Log();
    ASSERT_TRUE(helped.WaitForLog("support: room made", 20000)) << SupportLines(helped);

    ASSERT_TRUE(Tests::StartAndSignIn(helper, Tests::PointFile(helper, rooms.cloud, service, ""), "cloud: state Running",
                                      LocalUser(helper)));
    Shots("1-code-shown");
    Tests::ChildProcess menu({PYLONAR_TEST_CLOUD_PROGRAM, "--tray-menu"}, helper.Environment());
    ASSERT_TRUE(Tests::WaitUntil([&] { return !menu.Running(); }, 20000));
    ASSERT_TRUE(Tests::WaitUntil([&] { return Person(helper, "click TrayMenuRow-help"); }, 20000)) << helper.Log();
    ASSERT_TRUE(helper.WaitForLog("Support tab: opened", 10000)) << SupportLines(helper);
    ASSERT_TRUE(Person(helper, "fill helperCode 123 456 789"));
    Shots("2-helper-joins");
    ASSERT_TRUE(Person(helper, "click helperJoin"));
    ASSERT_TRUE(helped.WaitForLog("Support consent: asked", 30000)) << SupportLines(helped) << SupportLines(helper);
  }

  // Members end in reverse: the readers, the programs, then the room service.
  Tests::TwoPcService service;
  Tests::HelperRooms::Broker rooms;
  ProgramPc helped{"helped-pc", true}, helper{"helper-pc", true};
  std::map<ProgramPc*, fs::path> fifos;
  fs::path typed;
  Tests::ChildProcess term, clicks;
};

TEST_F(SupportPcs, TheHelperJoinsFromTheTraySeesTheScreenAndClicksThere) {
  ASSERT_NO_FATAL_FAILURE(StartReaders());
  ASSERT_NO_FATAL_FAILURE(JoinFromTray());

  // The helped person lets the helper control this PC (the whole screen).
  ASSERT_TRUE(Person(helped, "click supportAllowControl")) << SupportLines(helped);
  ASSERT_TRUE(helped.WaitForLog("support: decision full", 15000)) << SupportLines(helped);
  ASSERT_TRUE(helped.WaitForLog("web video: monitor", 30000)) << SupportLines(helped) << SupportLines(helper);
  EXPECT_GT(MatchUntil("3-in-control"), MinPsnr) << "the helper's tab shows the helped screen" << SupportLines(helper);
  EXPECT_TRUE(helped.WindowShown("is controlling this PC")) << "the floating bar names the helper in control";

  // A click at a known point reaches the program there.
  QRect picture = Picture("4-click");
  ASSERT_GT(picture.width(), 300) << SupportLines(helper);
  const QPoint onXev = Tests::OnViewer(picture, ClickX, ClickY);
  helper.Click(onXev.x(), onXev.y());
  std::smatch m;
  std::string pressLog;
  static const std::regex press(R"(ButtonPress[^]*?root:\((\d+),(\d+)\))");
  ASSERT_TRUE(Tests::WaitUntil([&] {
    pressLog = clicks.Log();
    return std::regex_search(pressLog, m, press);
  }, 15000)) << clicks.Log() << SupportLines(helped);
  EXPECT_NEAR(std::stoi(m[1]), ClickX, 8);
  EXPECT_NEAR(std::stoi(m[2]), ClickY, 8);
  Shots("4-click");

  // Typing into the terminal, focused by a click on it.
  const QPoint onTerm = Tests::OnViewer(picture, TermX + 60, TermY + 30);
  helper.Click(onTerm.x(), onTerm.y());
  helper.Type("typed by the helper");
  helper.Keys({"Return"});
  EXPECT_TRUE(Tests::WaitUntil([&] { return Typed() == "typed by the helper\n"; }, 10000)) << Typed() << SupportLines(helped);
  Shots("5-typed");

  // The person takes control back with the bar's switch: the helper's tab hears it and its
  // next click does not arrive. Given again, the click after it does, and it is the only one
  // since the first.
  const size_t pressesBefore = Presses(clicks.Log());
  size_t from = helper.Log().size();
  ASSERT_TRUE(Person(helped, "click barSwitchB")) << SupportLines(helped);
  ASSERT_TRUE(helped.WaitForLog("support session: control taken back by the person's switch", 10000)) << SupportLines(helped);
  ASSERT_TRUE(helper.WaitForLog(" view-only", 10000, from)) << SupportLines(helper);
  Shots("6-taken-back");
  helper.Click(onXev.x(), onXev.y());
  from = helper.Log().size();
  ASSERT_TRUE(Person(helped, "click barSwitchB")) << SupportLines(helped);
  ASSERT_TRUE(helped.WaitForLog("support session: control given by the person's switch", 10000)) << SupportLines(helped);
  ASSERT_TRUE(Tests::WaitUntil([&] {
    const std::string log = helper.Log().substr(std::min(from, helper.Log().size()));
    const size_t hello = log.find("support helper: hello ");
    return hello != std::string::npos && log.find('\n', hello) != std::string::npos &&
           log.substr(hello, log.find('\n', hello) - hello).find("view-only") == std::string::npos;
  }, 10000)) << SupportLines(helper);
  helper.Click(onXev.x() + 20, onXev.y());
  EXPECT_TRUE(Tests::WaitUntil([&] { return Presses(clicks.Log()) > pressesBefore; }, 15000)) << SupportLines(helped);
  EXPECT_EQ(Presses(clicks.Log()), pressesBefore + 1) << "the click while control was taken back arrived\n" << clicks.Log();
  Shots("7-given-again");

  // The helper picks the pen and drags across the picture: the stroke shows on the helped
  // screen where it was drawn (in the helper's first colour), and the drag clicks nothing. The
  // drawing tools may take a row of the toolbar of their own, which moves the picture down.
  ASSERT_TRUE(Person(helper, "click helperPen")) << SupportLines(helper);
  picture = PictureSettled("8-pen");
  ASSERT_GT(picture.width(), 300) << SupportLines(helper);
  std::vector<std::string> drag;
  for (int x = 300; x <= 600; x += 60) {
    const QPoint at = Tests::OnViewer(picture, x, 250);
    drag.insert(drag.end(), {"mousemove", std::to_string(at.x()), std::to_string(at.y()), "sleep", "0.08"});
    if (x == 300) drag.insert(drag.end(), {"mousedown", "1"});
  }
  drag.insert(drag.end(), {"mouseup", "1"});
  helper.X(drag);
  // Columns along the stroke with a red pixel near its line (the picture's scale may move it a
  // pixel or two); the stroke is at full strength for under 3 s.
  auto stroked = [](const QImage& shot) {
    int red = 0;
    for (int x = 320; x <= 580; x += 4) {
      bool found = false;
      for (int y = 240; y <= 260 && !found; ++y) {
        const QRgb c = shot.pixel(x, y);
        found = qRed(c) > 180 && qGreen(c) < 120 && qBlue(c) < 120;
      }
      red += found;
    }
    return red > 40;
  };
  const bool drawn = !helped.ShotUntil("8-drawn", stroked, 10000).isNull();
  helper.Shot("8-drawn");
  EXPECT_TRUE(drawn) << SupportLines(helped) << SupportLines(helper);
  EXPECT_EQ(Presses(clicks.Log()), pressesBefore + 1);
}

TEST_F(SupportPcs, AWatchingHelperOfOneWindowSeesThatWindowOnlyAndActsNowhere) {
  ASSERT_NO_FATAL_FAILURE(StartReaders());
  ASSERT_NO_FATAL_FAILURE(JoinFromTray());

  // The person shares the terminal's window, to be watched only.
  ASSERT_TRUE(Person(helped, std::string("choose supportScope ") + TermTitle)) << SupportLines(helped);
  const auto window = helped.WindowRect(TermTitle);
  ASSERT_TRUE(window) << "no terminal window";
  ASSERT_TRUE(Person(helped, "click supportAllowView")) << SupportLines(helped);

  // The helper's tab shows the terminal, in its shape, and nothing of the desktop around it:
  // not in its first picture, taken from the moment the person lets the helper in, nor when
  // the helper's window changes size (the helped PC then opens its stream again at the new
  // size, on a terminal in which nothing changes). Each shot is kept, under the step's name
  // and its number.
  const QRgb termColour = QColor(TermBackground).rgb();
  QRect shown;
  // Shots of the helper's screen for `ms`, or until the terminal shows in the picture's part
  // of the helper's tab (below its toolbar, as the tab lays it out at that shot) when
  // `untilShown`; says which of them show the desktop.
  auto watch = [&](const std::string& step, int64_t ms, bool untilShown) {
    std::string desktops;
    int n = 0;
    QRect area;
    const bool seen = Tests::WaitUntil([&] {
      const std::string name = step + "-" + std::to_string(++n);
      area = PictureArea();
      const QImage shot(QString::fromStdString(helper.Shot(name)));
      shown = Tests::PictureRect(shot, area, termColour);
      // A stray pixel of the backdrop's colour is not the desktop, which would show wide.
      const int desktop = Tests::PictureRect(shot, area).width();
      if (desktop > 16) desktops += name + " shows the desktop " + std::to_string(desktop) + " wide\n";
      return untilShown && shown.width() > 200 && desktop <= 16;
    }, ms);
    EXPECT_TRUE(!untilShown || seen) << step << ": the terminal shows " << shown.width() << "x" << shown.height() << " in "
                                     << area.width() << "x" << area.height() << " at " << area.x() << "," << area.y() << "\n"
                                     << SupportLines(helper);
    return desktops;
  };
  EXPECT_EQ(watch("3-window-watched", 30000, true), "");
  helped.Shot("3-window-watched");
  ASSERT_TRUE(helped.WaitForLog("support: decision view", 15000)) << SupportLines(helped);
  ASSERT_TRUE(helped.WaitForLog("target window captured", 15000)) << SupportLines(helped) << SupportLines(helper);
  const double ratio = double(window->width()) / window->height(), shownRatio = double(shown.width()) / std::max(1, shown.height());
  EXPECT_NEAR(shownRatio, ratio, ratio * 0.15) << "the picture has the terminal's shape";
  const std::string helperWindow = Tests::ShownWindowId("^Pylonar$", helper.Environment());
  const auto helperPlace = helper.WindowRect("^Pylonar$");
  ASSERT_TRUE(!helperWindow.empty() && helperPlace) << "no helper window";
  for (const auto& [step, size] : std::vector<std::pair<std::string, QSize>>{
           {"4-helper-smaller", QSize(860, 640)}, {"5-helper-back", helperPlace->size()}}) {
    ASSERT_EQ(helper.X({"windowsize", "--sync", helperWindow, std::to_string(size.width()), std::to_string(size.height())}).exitCode, 0);
    // The stream is opened again within the first seconds; the terminal shows after it.
    EXPECT_EQ(watch(step, 3000, false), "");
    EXPECT_EQ(watch(step + "-shown", 20000, true), "");
  }

  // The helper's tab knows it only watches; its clicks and keys go nowhere.
  ASSERT_TRUE(helper.WaitForLog(" view-only", 10000)) << SupportLines(helper);
  const QPoint onTerm = shown.center();
  helper.Click(onTerm.x(), onTerm.y());
  helper.Type("watched");
  helper.Keys({"Return"});
  Shots("6-watched-input");
  EXPECT_EQ(Typed(), "");
  EXPECT_EQ(Presses(clicks.Log()), 0u) << clicks.Log();
}

}  // namespace
}  // namespace Pylonar
