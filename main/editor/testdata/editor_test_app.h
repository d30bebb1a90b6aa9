// The application of the editor's window tests: Qt WebEngine on the offscreen kit, and a wait
// that keeps the event loop turning.
#pragma once

#include <unistd.h>

#include <QApplication>

#include <functional>

#include "main/editor/ui/editor_window.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Tests {

inline QApplication& EditorTestApp() {
  static QApplication* app = [] {
    // The sandbox cannot start as root; the program itself never turns it off.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return &KitApp();
  }();
  return *app;
}

}  // namespace Pylonar::Tests
