// Opens one of the kit's questions on the X display of the environment (with the xcb
// platform) at 200,150 and keeps it open; once it is on the screen and painted, prints its
// X window id on one line.
#include <cstdio>

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  Pylonar::Base::Prefs::SetString(Pylonar::Base::Prefs::ThemeModeKey, Pylonar::Base::Prefs::DarkMode);
  Pylonar::UI::Look::Reset();
  Pylonar::UI::LookTheme::Bind();
  auto* m = Pylonar::UI::Dialogs::MakeAsk(nullptr, "Remove the host?", "The saved host and its settings go away.",
                                          "Remove", true);
  m->move(200, 150);
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, [m, poll] {
    if (!m->windowHandle() || !m->windowHandle()->isExposed()) return;
    poll->stop();
    // One more turn so the first paint has reached the server.
    QTimer::singleShot(300, [m] {
      std::printf("%llu\n", static_cast<unsigned long long>(m->winId()));
      std::fflush(stdout);
    });
  });
  poll->start(20);
  m->show();
  return app.exec();
}
