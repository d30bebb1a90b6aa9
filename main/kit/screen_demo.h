// The test side of windows shown on a real X display for a person to look at: a demo program
// (ScreenDemo: the application in the dark look, waiting with the event loop running, grabbing
// the whole screen into <folder>/<name>.png) and the test that runs it on a private Xvfb with a
// window manager (RunOnScreen) and reads its grabs (Colours).
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QScreen>
#include <QTimer>

#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {

// The colours of every second pixel of an area.
inline std::set<QRgb> Colours(const QImage& img, QRect area) {
  std::set<QRgb> out;
  for (int y = area.top(); y <= area.bottom(); y += 2)
    for (int x = area.left(); x <= area.right(); x += 2) out.insert(img.pixel(x, y) & 0xFFFFFF);
  return out;
}

class ScreenDemo {
 public:
  // argv[1] is the folder of the grabs.
  ScreenDemo(int& argc, char** argv) : app_(argc, argv), folder_(argc > 1 ? argv[1] : "") {
    if (!folder_.empty()) std::filesystem::create_directories(folder_);
    Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::DarkMode);
    UI::Look::Reset();
    UI::LookTheme::Bind();
  }
  bool Ok() const { return !folder_.empty(); }
  void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  void Grab(const char* name) {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    QApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(folder_ + "/" + name + ".png"));
  }
  // Grabs the screen until `shows` finds in the picture what the stage is for (the window
  // manager and the painting may lag behind), at most `timeoutMs`; the last grab is kept
  // either way. Whether it was found.
  bool GrabWhen(const char* name, const std::function<bool(const QImage&)>& shows, int timeoutMs = 15000) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
      for (int i = 0; i < 20; ++i) QApplication::processEvents();
      QImage shot = QApplication::primaryScreen()->grabWindow(0).toImage();
      const bool found = shows(shot);
      if (found || waited.elapsed() >= timeoutMs) {
        shot.save(QString::fromStdString(folder_ + "/" + name + ".png"));
        return found;
      }
      Wait(50);
    }
  }

 private:
  QApplication app_;
  std::string folder_;
};

// Runs the demo with the folder on a private Xvfb of that size with openbox; `skipped` says why
// it could not run.
struct ScreenRun {
  std::string skipped;
  Sys::ProcessResult result;
};
inline ScreenRun RunOnScreen(const std::string& demo, const std::string& folder, const std::string& size = "1024x768x24") {
  ScreenRun run;
  if (!FindTool("openbox")) {
    run.skipped = "needs openbox, which is not installed";
    return run;
  }
  XvfbDisplay x;
  std::string why;
  if (!x.Start(size, &why)) {
    run.skipped = "Xvfb did not start: " + why;
    return run;
  }
  std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}};
  ChildProcess wm({"openbox", "--sm-disable"}, env);
  if (!WaitForWindowManager(x.Name(), &why)) {
    run.skipped = "openbox did not manage windows: " + why;
    return run;
  }
  run.result = Sys::RunProcess({demo, folder}, {.timeoutMs = 60000, .env = env});
  return run;
}

}  // namespace Pylonar::Tests
