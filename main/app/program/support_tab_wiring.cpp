#include "main/app/program/support_tab_wiring.h"

#include <QPointer>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/remote/support/ui/helper_tab.h"
#include "main/ui/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/window_start.h"

namespace Pylonar {

namespace {

using Companion::HelperTab;
using Companion::HelperTabView;

struct Place {
  QPointer<UI::MainWindow> window;
  UI::WindowStart* start = nullptr;  // kept by the window
};
Place& Here() {
  static Place p;
  return p;
}

UI::MainWindow::Tab* TabOf(const QWidget* widget) {
  auto* w = Here().window.data();
  return w ? w->TabOfWidget(widget) : nullptr;
}

// The tab asks the window for full screen and to be closed.
void Wire(HelperTabView& view) {
  HelperTab* tab = view.Tab();
  QPointer<HelperTab> alive = tab;
  tab->FullscreenRequested.connect([alive] {
    auto* win = Here().window.data();
    auto* t = alive ? TabOf(alive) : nullptr;
    if (!win || !t || win->CurrentTab() != t || !Here().start) return;
    Here().start->Full().Toggle();
    alive->FullScreen = win->IsFullScreen;
    alive->RebuildToolbar();
    alive->Surface()->UpdateKeyboardGrab();
  });
  tab->CloseRequested.connect([alive] {
    UI::UiTimer::Post([alive] {
      if (!alive || !Here().start) return;
      if (auto* t = TabOf(alive)) Here().start->CloseTabAnywhere(t);
    });
  });
}

}  // namespace

void PrepareSupportTabs(UI::MainWindow* window, UI::WindowStart* start) {
  Here().window = window;
  Here().start = start;
  window->AddMenuEntry(QString::fromStdString(Base::Lang::Tr("원격으로 도와주기")), "supportTab", [] { OpenSupportTab(); });
}

void OpenSupportTab() {
  auto* w = Here().window.data();
  if (!w) return;
  auto view = std::make_unique<HelperTabView>();
  Wire(*view);
  Base::App::Log("Support tab: opened");
  w->AddTab(std::move(view));
}

std::unique_ptr<UI::ISessionView> MakeSupportDeviceTab(const std::string& deviceId, const std::string& title) {
  auto view = std::make_unique<HelperTabView>(deviceId, title);
  Wire(*view);
  return view;
}

}  // namespace Pylonar
