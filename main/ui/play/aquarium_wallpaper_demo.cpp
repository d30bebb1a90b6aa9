// The live wallpaper on a real X display: switched on over a small fishing save, its window's
// type and its place under a normal window read back with xprop, then the status while a window
// covers the monitor but for a bottom band and while one leaves a 9 px gap at the left. Writes
// <folder>/wallpaper.txt and grabs the screen into <folder>/wallpaper.png.
#include <fstream>
#include <sstream>

#include <QWidget>

#include "main/kit/screen_demo.h"
#include "main/ui/play/aquarium_desk.h"
#include "main/ui/play/aquarium_view.h"
#include "main/ui/play/aquarium_wallpaper.h"
#include "platform/process.h"

using namespace Pylonar;

namespace {

std::string Xprop(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xprop"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out = Sys::RunProcess(argv).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The window's place in the manager's stacking list (bottom first), -1 when absent.
int StackIndex(WId id) {
  const std::string list = Xprop({"-root", "_NET_CLIENT_LIST_STACKING"});
  std::ostringstream hex;
  hex << "0x" << std::hex << id;
  std::istringstream words(list.substr(list.find('#') + 1));
  std::string w;
  for (int i = 0; words >> w; ++i) {
    if (!w.empty() && w.back() == ',') w.pop_back();
    if (w == hex.str()) return i;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Tests::ScreenDemo demo(argc, argv);
  if (!demo.Ok()) return 2;
  const std::string folder = argv[1];
  const std::string save = folder + "/fishing.json";
  std::ofstream(save) << R"({"fish":{"61":{"count":1,"best":40,"first":1},"62":{"count":1,"best":40,"first":2},)"
                         R"("70":{"count":1,"best":40,"first":3}}})";
  UI::DeskWallpaper wallpaper(
      {std::make_shared<Play::Fish::FishGame>(save), UI::X11DeskWallpaper(), [](QWidget*) { return true; }});
  wallpaper.Toggle(nullptr, true);
  std::ofstream out(folder + "/wallpaper.txt");
  QWidget* wall = wallpaper.Window();
  if (!wall) {
    out << "status=" << wallpaper.Status() << "\n";
    return 1;
  }
  demo.Wait(1500);
  demo.Grab("wallpaper");
  out << "type=" << Xprop({"-id", std::to_string(wall->winId()), "_NET_WM_WINDOW_TYPE"}) << "\n";

  QWidget normal;
  normal.setWindowTitle("A normal window");
  normal.resize(300, 200);
  normal.show();
  demo.Wait(600);
  wall->raise();
  demo.Wait(600);
  out << "below=" << (StackIndex(wall->winId()) >= 0 && StackIndex(wall->winId()) < StackIndex(normal.winId())) << "\n";

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QWidget cover(nullptr, Qt::FramelessWindowHint);
  cover.setGeometry(0, 0, screen.width(), screen.height() - 80);
  cover.show();
  demo.Wait(UI::DeskWallpaper::PeriodMs + 700);
  out << "covered=" << wallpaper.Status() << "\n";
  out << "paused=" << (wallpaper.View() && wallpaper.View()->Paused()) << "\n";
  cover.move(9, 0);
  demo.Wait(UI::DeskWallpaper::PeriodMs + 700);
  out << "inside=" << wallpaper.Status() << "\n";
  out << "resumed=" << (wallpaper.View() && !wallpaper.View()->Paused()) << "\n";
  wallpaper.SetEnabled(false);
  return 0;
}
