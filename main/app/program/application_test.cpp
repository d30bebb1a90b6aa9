#include "main/app/program/application.h"

#include <QCoreApplication>
#include <QImage>
#include <QLayout>
#include <QEvent>
#include <QTimer>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/app/program/serve_wiring.h"
#include "main/app/program/program_window_test_support.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/platform_hooks.h"
#include <QApplication>
#include <QPushButton>
#include "main/hosts/vault.h"
#include "main/instance/crash_guard.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "platform/files.h"
#include "testsupport/helpers.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"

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
  Sys::CreatePrivateDirs(Hosts::Vault::DataFolder());
  int argc = 1;
  char name[] = "program_tests";
  char* argv[] = {name, nullptr};
  Application app(argc, argv);
  app.Initialize();
  const int reportedBefore = CrashGuard::Reported();
  Failing w;
  w.show();
  QCoreApplication::postEvent(&w, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&w, new QEvent(QEvent::User));
  QTimer::singleShot(0, &app, [&] { QTimer::singleShot(0, &app, [&] { app.exit(0); }); });
  EXPECT_EQ(app.exec(), 0);
  EXPECT_EQ(w.handled, 2);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(CrashGuard::Reported() - reportedBefore, 2);
  auto crash = Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::CrashName).value_or("");
  EXPECT_NE(crash.find("a window handler failed"), std::string::npos) << crash;
  // The style sheet is the application's.
  EXPECT_NE(app.styleSheet().indexOf("#3B6FDF"), -1);
}

// The program's application object on the offscreen platform.
struct OffscreenApplication {
  OffscreenApplication() { app.Initialize(); }
  static int& Argc() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    return argc;
  }
  inline static char name[] = "program_tests";
  inline static char* argv[] = {name, nullptr};
  Application app{Argc(), argv};
};

TEST(ApplicationCompanion, ThePairingPromptShowsTheCodeUntilTheSessionClosesIt) {
  OffscreenApplication offscreen;
  UI::Motion::SetEnabled(false);  // shown and closed at once
  int refused = 0;
  auto close = ShowPairingPrompt(nullptr, "Pair a device", "Enter this code on Phone", "123 456", "Refuse", [&] { ++refused; });
  QWidget* shown = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->findChild<QWidget*>("pairing-code")) shown = w;
  ASSERT_NE(shown, nullptr);
  shown->layout()->activate();
  QImage img(shown->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  shown->render(&img);
  if (const char* out = std::getenv("PYLONAR_SHOT_DIR")) img.save(QString(out) + "/pairing-prompt.png");
  EXPECT_TRUE(Tests::NotBlank(img));
  EXPECT_GE(shown->findChild<QWidget*>("pairing-code")->width(), 100);
  // The refuse button runs the session's refusal.
  for (auto* b : shown->findChildren<QPushButton*>())
    if (b->text() == "Refuse") b->click();
  EXPECT_EQ(refused, 1);
  close();  // closing an already closed prompt does nothing
  auto again = ShowPairingPrompt(nullptr, "Pair a device", "Enter this code on Phone", "654 321", "Refuse", [] {});
  again();
  QCoreApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->findChild<QWidget*>("pairing-code")) {
      EXPECT_FALSE(w->isVisible());
    }
  }
  UI::Motion::SetEnabled(true);
}

// With the reopen setting off the start asks first: a notice counts the last run's tabs whose
// hosts are still saved, and its button opens them. A host no longer saved is left out, and
// nothing is offered while a session is open or when none of the hosts is left.
TEST(ApplicationLastSessions, TheStartOffersTheLastRunsTabsBehindANotice) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Tests::SilentTcpPort quiet;
  ASSERT_NE(quiet.Port(), 0);
  Hosts::Host host;
  host.Name = "Quiet display";
  host.Protocol = Hosts::Protocol::VNC;
  host.Address = "127.0.0.1";
  host.Port = quiet.Port();
  Hosts::Vault vault;
  vault.Put(host);
  Base::Platform::SetVault(&vault);
  Base::Prefs::SetBool(UI::MainWindow::ReopenLastSessionsKey, false);
  Base::Prefs::SetString(UI::MainWindow::OpenSessionsKey, "gone-host," + host.Id + "," + host.Id);
  {
    auto program = Tests::ProgramWindow::Start();
    UI::MainWindow* window = program.window;
    ASSERT_NE(window, nullptr);
    UI::ToastHost* toasts = window->Toasts();
    program.shell->OfferLastSession();
    ASSERT_NE(toasts->Card(), nullptr) << "no question was asked";
    EXPECT_EQ(toasts->Text().toStdString(), Base::LangCount::Tr("지난번에 열려 있던 세션 {0}개를 다시 열까요?", int64_t{2}));
    EXPECT_TRUE(window->Tabs().empty()) << "opened before the person answered";
    QPushButton* reopen = nullptr;
    for (auto* b : toasts->Card()->findChildren<QPushButton*>())
      if (b->text().toStdString() == Base::Lang::Tr("다시 열기")) reopen = b;
    ASSERT_NE(reopen, nullptr);
    reopen->click();
    ASSERT_TRUE(Tests::PumpUntil([&] { return window->Tabs().size() == 2; }, 10000));
    for (auto* tab : window->Tabs()) EXPECT_EQ(tab->View->Host().Id, host.Id);
    toasts->Clear();
    program.shell->OfferLastSession();
    EXPECT_EQ(toasts->Card(), nullptr) << "offered while sessions are open";
    while (!window->Tabs().empty()) window->CloseTab(window->Tabs().front());
    Base::Prefs::SetString(UI::MainWindow::OpenSessionsKey, "gone-host");
    program.shell->OfferLastSession();
    EXPECT_EQ(toasts->Card(), nullptr) << "offered hosts that are no longer saved";
  }
  Base::Platform::SetVault(nullptr);
}

}  // namespace Pylonar
