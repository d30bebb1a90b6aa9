#include "main/app/program/application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "main/app/app.h"
#include "main/core/vault.h"
#include "main/instance/crash_guard.h"
#include "platform/files.h"

namespace Pylonar {

namespace {
// A widget whose handler fails on a custom event.
class Failing : public QWidget {
 public:
  int handled = 0;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      ++handled;
      throw std::runtime_error("a window handler failed");
    }
    return QWidget::event(e);
  }
};
}  // namespace

// An exception in an event handler goes to the crash file; the window and the event loop
// live on and handle the next event.
TEST(ApplicationCrashGuard, HandlerExceptionIsWrittenAndTheWindowSurvives) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Sys::CreatePrivateDirs(Core::Vault::DataFolder());
  int argc = 1;
  char name[] = "program_tests";
  char* argv[] = {name, nullptr};
  Application app(argc, argv);
  app.Initialize();
  Failing w;
  w.show();
  QCoreApplication::postEvent(&w, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&w, new QEvent(QEvent::User));
  QTimer::singleShot(0, &app, [&] { QTimer::singleShot(0, &app, [&] { app.exit(0); }); });
  EXPECT_EQ(app.exec(), 0);
  EXPECT_EQ(w.handled, 2);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(CrashGuard::Reported(), 2);
  auto crash = Sys::ReadWholeFile(Core::Vault::DataFolder() / App::CrashName).value_or("");
  EXPECT_NE(crash.find("a window handler failed"), std::string::npos) << crash;
  // The style sheet is the application's.
  EXPECT_NE(app.styleSheet().indexOf("#3B6FDF"), -1);
}

}  // namespace Pylonar
