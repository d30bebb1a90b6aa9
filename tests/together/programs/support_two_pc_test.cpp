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
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "main/remote/support/helper_room_test_support.h"
#include "tests/together/programs/support_pair_test_support.h"
#include "tests/together/programs/two_pc_program_test_support.h"

namespace Pylonar {
namespace {

using Tests::ProgramPc;
using Tests::Presses;

// The room service is the test's double, and the helper signs in with the double's account.
class SupportPcs : public Tests::SupportPair {
 protected:
  void StartService() override {
    std::string why;
    rooms.cloud.Configure("test-api-key", "pylonar-test");
    if (!rooms.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    service.Attach(rooms.cloud);
    // The signed-in helper joins with its account.
    rooms.cloud.On("POST", std::string(Companion::RoomProtocol::ServicePath) + Companion::RoomProtocol::JoinPath, rooms.route);
  }
  ProgramPc::Env ServiceEnv(ProgramPc& pc) override { return {{"PYLONAR_TEST_CLOUD", Tests::PointFile(pc, rooms.cloud, service, "")}}; }
  void StartHelper() override {
    ASSERT_TRUE(Tests::StartAndSignIn(helper, Tests::PointFile(helper, rooms.cloud, service, ""), "cloud: state Running",
                                      LocalUser(helper)));
  }
  // The double's rooms all have this code.
  std::string RoomCode() override { return "123 456 789"; }

  // The helped PC's support mode shows the room's code; the helper signs in, picks "Help
  // someone remotely" in its tray menu and joins with the code; the helped person is asked.
  void JoinFromTray(size_t* from = nullptr) {
    ASSERT_NO_FATAL_FAILURE(StartHelped());
    ASSERT_NO_FATAL_FAILURE(StartHelper());
    Shots("1-code-shown");
    ASSERT_NO_FATAL_FAILURE(OpenHelperTab());
    ASSERT_NO_FATAL_FAILURE(AskToJoin("2-helper-joins", from));
  }

  // The service ends after the programs (the fixture's TearDown).
  Tests::TwoPcService service;
  Tests::HelperRooms::Broker rooms;
};

TEST_F(SupportPcs, TheHelperJoinsFromTheTraySeesTheScreenAndClicksThere) {
  ASSERT_NO_FATAL_FAILURE(StartReaders());
  size_t from = 0;
  ASSERT_NO_FATAL_FAILURE(JoinFromTray(&from));

  // The helped person lets the helper control this PC (the whole screen).
  ASSERT_NO_FATAL_FAILURE(Answer(from, "2b-asked", "supportAllowControl", "full"));
  EXPECT_GT(MatchUntil("3-in-control"), MinPsnr) << "the helper's tab shows the helped screen" << SupportLines(helper);
  EXPECT_TRUE(helped.WindowShown("is controlling this PC")) << "the floating bar names the helper in control";

  // A click at a known point reaches the program there.
  QRect picture = Picture("4-click");
  ASSERT_GT(picture.width(), 300) << SupportLines(helper);
  ASSERT_NO_FATAL_FAILURE(ClickLands(picture, ClickX, ClickY, 8));
  Shots("4-click");

  // Typing into the terminal, focused by a click on it.
  const QPoint onTerm = On(picture, TermX + 60, TermY + 30);
  helper.Click(onTerm.x(), onTerm.y());
  helper.Type("typed by the helper");
  helper.Keys({"Return"});
  EXPECT_TRUE(Tests::WaitUntil([&] { return TypedText() == "typed by the helper\n"; }, 10000)) << TypedText() << SupportLines(helped);
  Shots("5-typed");

  // The person takes control back with the bar's switch, and gives it again.
  size_t pressesBefore = 0;
  ASSERT_NO_FATAL_FAILURE(TakeBackAndGiveAgain(On(picture, ClickX, ClickY), "6-taken-back", &pressesBefore));
  Shots("7-given-again");

  // The helper picks the pen and drags across the picture: the stroke shows on the helped
  // screen where it was drawn (in the helper's first colour), and the drag clicks nothing. The
  // drawing tools may take a row of the toolbar of their own, which moves the picture down.
  ASSERT_TRUE(Person(helper, "click helperPen")) << SupportLines(helper);
  picture = PictureSettled("8-pen");
  ASSERT_GT(picture.width(), 300) << SupportLines(helper);
  std::vector<std::string> drag;
  for (int x = 300; x <= 600; x += 60) {
    const QPoint at = On(picture, x, 250);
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
  EXPECT_EQ(TypedText(), "");
  EXPECT_EQ(Presses(clicks.Log()), 0u) << clicks.Log();
}

}  // namespace
}  // namespace Pylonar
