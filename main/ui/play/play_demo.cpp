// An event card on a real X display for a person to look at: the main window with a bug catch
// and then a dig find in its toast place, from the recording stand-ins of the games. Each stage
// is grabbed from the screen into <folder>/<stage>.png.
#include "main/kit/screen_demo.h"
#include "main/ui/play/play_test_games.h"
#include "main/ui/shell/main_window.h"

using namespace Pylonar;
using namespace Pylonar::Tests::PlayFakes;

int main(int argc, char** argv) {
  Tests::ScreenDemo demo(argc, argv);
  if (!demo.Ok()) return 2;
  UI::MainWindow w({});
  w.setWindowTitle("Pylonar");
  w.resize(1000, 680);
  w.move(12, 44);
  auto bugs = std::make_shared<FakeBugs>();
  auto dig = std::make_shared<FakeDig>();
  UI::PlayEvents play(&w, {nullptr, bugs, dig, nullptr, nullptr}, std::make_shared<FakeArt>());
  play.HookPlay();
  w.show();
  w.activateWindow();
  demo.Wait(600);

  Play::BugFind bug;
  bug.kind = Play::BugKind{"Stag beetle", 3, true, 0};
  bug.size = 7.4;
  bug.flags = {true, true, false, false, false, false};
  bug.place = "Build server";
  bugs->caught(bug);
  demo.Wait(1200);  // the enter motion and the title's reveal
  demo.Grab("bug-card-on-screen");

  Play::DigFind find;
  find.kind = Play::DigKind{"Raptor claw", 1, 12, 0};
  find.flags[1] = true;
  find.place = "Lab";
  dig->found(find);
  demo.Wait(700);
  demo.Grab("dig-card-on-screen");
  return 0;
}
