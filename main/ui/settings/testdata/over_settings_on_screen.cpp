// The settings window on a real display with a window opened over it: "combo" drops the list
// of the page's choice box, "dialog" opens a question owned by the settings window. The
// settings window is printed as "settings <x> <y> <width> <height> <X window>" once it is
// painted, the window over it as "over <x> <y> <width> <height> <X window>" once that one is
// painted; the program then keeps running.
#include <cstdio>
#include <cstring>
#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QWindow>

#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_window.h"

namespace {
using namespace Pylonar::UI;

// Prints the window's place once it is exposed and one more turn has let its paint reach the
// server, then runs `then`.
void WhenPainted(QWidget* w, const char* what, std::function<void()> then = {}) {
  auto* poll = new QTimer(w);
  QObject::connect(poll, &QTimer::timeout, w, [w, what, poll, then] {
    if (!w->isVisible() || !w->windowHandle() || !w->windowHandle()->isExposed()) return;
    poll->stop();
    QTimer::singleShot(300, w, [w, what, then] {
      const QRect g = w->frameGeometry();
      std::printf("%s %d %d %d %d %llu\n", what, g.x(), g.y(), g.width(), g.height(),
                  static_cast<unsigned long long>(w->winId()));
      std::fflush(stdout);
      if (then) then();
    });
  });
  poll->start(20);
}

SettingsPage ChoicePage() {
  return {"general", "G", [] { return QString("General"); }, [](const SettingsPageContext&) {
            QWidget* page = SettingRows::PageHead("General", "A page with a choice box");
            QWidget* s = SettingRows::Section(page, "Language");
            SettingRows::ChoiceRow(s, "Language", "Used after a restart",
                                   {{"en", "English"}, {"de", "Deutsch"}, {"ja", "Japanese"}, {"ko", "Korean"}}, "en",
                                   [](const std::string&) {});
            return page;
          }, {}};
}
}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  // The dark look: its texts are light, so a painted window is told from a black one.
  Pylonar::Base::Prefs::SetString(Pylonar::Base::Prefs::ThemeModeKey, Pylonar::Base::Prefs::DarkMode);
  Look::Reset();
  LookTheme::Bind();
  const bool dialog = argc > 1 && std::strcmp(argv[1], "dialog") == 0;
  SettingsWindow window(nullptr, "general", false, {ChoicePage()});
  Modal* settings = window.Dialog();
  WhenPainted(settings, "settings", [&window, settings, dialog] {
    if (dialog) {
      auto* ask = Dialogs::MakeAsk(settings, "Over settings", "A question over the settings window.", "OK", false);
      ask->show();
      WhenPainted(ask, "over");
      return;
    }
    auto* combo = window.Content() ? window.Content()->findChild<QComboBox*>() : nullptr;
    if (!combo) {
      std::printf("no choice box\n");
      std::fflush(stdout);
      return;
    }
    combo->showPopup();
    WhenPainted(combo->view()->window(), "over");
  });
  settings->show();
  return app.exec();
}
