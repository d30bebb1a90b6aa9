// An event card on a real X display for a person to look at: the main window with a bug catch
// and then a dig find in its toast place, from the recording stand-ins of the games. Each stage
// is grabbed from the screen into <folder>/<stage>.png.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <filesystem>

#include "main/base/prefs.h"
#include "main/ui/kit/look.h"
#include "main/ui/play/play_test_games.h"
#include "main/ui/shell/main_window.h"

using namespace Pylonar;
using namespace Pylonar::Tests::PlayFakes;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  QApplication app(argc, argv);
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::DarkMode);
  UI::Look::Reset();
  UI::LookTheme::Bind();
  auto wait = [&](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  auto grab = [&](const char* name) {
    for (int i = 0; i < 20; ++i) app.processEvents();
    QApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"));
  };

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
  wait(600);

  Play::BugFind bug;
  bug.kind = Play::BugKind{"Stag beetle", 3, true, 0};
  bug.size = 7.4;
  bug.flags = {true, true, false, false, false, false};
  bug.place = "Build server";
  bugs->caught(bug);
  wait(1200);  // the enter motion and the title's reveal
  grab("bug-card-on-screen");

  Play::DigFind find;
  find.kind = Play::DigKind{"Raptor claw", 1, 12, 0};
  find.flags[1] = true;
  find.place = "Lab";
  dig->found(find);
  wait(700);
  grab("dig-card-on-screen");
  return 0;
}
