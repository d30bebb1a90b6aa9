// The stream view's tests: one QApplication per test process on a private Xvfb screen (the
// presenter, the pointer window and the pop-ups are real X windows), the media library loaded
// from the build.
#pragma once

#include <QApplication>
#include <QImage>
#include <memory>
#include <string>

#include "main/base/prefs.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Tests {

struct StreamUiApp {
  // False (with the reason) when no X server starts.
  static bool Start(std::string* why, bool windowManager = false) {
    static std::unique_ptr<XvfbDisplay> x;
    static std::unique_ptr<ChildProcess> wm;
    static QApplication* app = nullptr;
    if (app) return true;
    x = std::make_unique<XvfbDisplay>();
    if (!x->Start("1280x800x24", why)) return false;
    setenv("DISPLAY", x->Name().c_str(), 1);
    if (windowManager) {
      if (!FindTool("openbox")) {
        *why = "needs openbox, which is not installed";
        return false;
      }
      wm = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                          std::vector<std::pair<std::string, std::string>>{{"DISPLAY", x->Name()}});
      if (!WaitForWindowManager(x->Name(), why)) return false;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    static int argc = 1;
    static char name[] = "remote_viewer_ui_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    PinTestLook();
    return true;
  }
};

// The colour at the centre of an X window (or of a w x h part at x, y), read back from the
// server as 0xFFRRGGBB; 0 when it cannot be read.
uint32_t WindowCentre(uint64_t window);

}  // namespace Pylonar::Tests

#define STREAM_UI_APP()                                                                \
  do {                                                                                 \
    std::string why_;                                                                  \
    if (!::Pylonar::Tests::StreamUiApp::Start(&why_)) GTEST_SKIP() << why_;            \
  } while (0)
