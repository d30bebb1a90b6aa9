// The test side of the kit: one offscreen QApplication per test process, the look bound, the
// test font pinned, motion on the fake clock.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "main/base/prefs.h"
#include "main/kit/look.h"

namespace Pylonar::Tests {

// The test font and the dark look, once the QApplication exists.
inline void PinTestLook() {
  QFont f("DejaVu Sans");
  f.setPixelSize(13);
  QApplication::setFont(f);
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::DarkMode);
  UI::Look::Reset();
  UI::LookTheme::Bind();
}

// The running QApplication, or a new offscreen one (which lives until the process ends, or until
// a test program that runs its tests in one process ends it after the test).
inline QApplication& KitApp() {
  if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ui_kit_tests";
  static char* argv[] = {name, nullptr};
  auto* a = new QApplication(argc, argv);
  PinTestLook();
  return *a;
}

// A first base of fixtures whose members are widgets.
struct WithKitApp {
  WithKitApp() { KitApp(); }
};

// The widget rendered as it is now.
inline QImage Render(QWidget* w) {
  QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  w->render(&img);
  return img;
}

}  // namespace Pylonar::Tests
