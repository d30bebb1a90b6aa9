// The test side of the terminal page: one offscreen application per test process that can
// show the page (its scheme registered first; the sandbox off only when tests run as root).
#pragma once

#include <unistd.h>

#include <QApplication>

#include "main/ssh/ui/term_page.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Tests {

inline QApplication& TermPageApp() {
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
