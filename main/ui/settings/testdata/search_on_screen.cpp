// The settings window over its own pages on a real display, its search box focused. Every
// change of the box is printed as "query <text with composition> results <0|1>", so a test
// can type into it through an input method and read what the window made of it.
#include <cstdio>

#include <QApplication>
#include <QTimer>

#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/ui/settings/settings_search.h"
#include "main/ui/settings/settings_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Pylonar::UI::LookTheme::Bind();
  Pylonar::UI::SettingsWindow window(nullptr, "general", false);
  auto* box = window.Search();
  auto typed = box->changed;
  box->changed = [&window, box, typed] {
    if (typed) typed();
    std::printf("query %s results %d\n", box->TextWithPreedit().toStdString().c_str(), window.ResultsShown() ? 1 : 0);
    std::fflush(stdout);
  };
  window.Dialog()->show();
  QTimer::singleShot(0, box, [box] {
    box->activateWindow();
    box->setFocus();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return app.exec();
}
