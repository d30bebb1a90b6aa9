#include "main/app/program/support_tab_wiring.h"
#include "main/app/program/tab_place.h"

#include <QEvent>
#include <QPointer>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/remote/support/ui/helper_tab.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/window_start.h"

namespace Pylonar {

namespace {

using Companion::HelperTab;
using Companion::HelperTabView;

TabPlace& Here() { return ProgramTabPlace(); }

// Each support tab learns the window's full screen, however it was toggled.
void FollowFullScreen() {
  auto* win = Here().window.data();
  if (!win) return;
  for (UI::MainWindow::Tab* t : win->Tabs()) {
    auto* view = dynamic_cast<HelperTabView*>(t->View.get());
    HelperTab* tab = view ? view->Tab() : nullptr;
    if (!tab || tab->FullScreen == win->IsFullScreen) continue;
    tab->FullScreen = win->IsFullScreen;
    tab->AfterFullscreen();
    tab->Surface()->UpdateKeyboardGrab();
  }
}

class FullScreenWatch final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::WindowStateChange) UI::UiTimer::Post([] { FollowFullScreen(); });
    return QObject::eventFilter(watched, e);
  }
};

// The tab asks the window for full screen and to be closed.
void Wire(HelperTabView& view) {
  HelperTab* tab = view.Tab();
  if (auto* win = Here().window.data()) tab->FullScreen = win->IsFullScreen;
  QPointer<HelperTab> alive = tab;
  tab->FullscreenRequested.connect([alive] {
    if (Here().ToggleFullScreen(alive)) FollowFullScreen();
  });
  tab->CloseRequested.connect([alive] { Here().CloseLater(alive); });
}

}  // namespace

void PrepareSupportTabs(UI::MainWindow* window, UI::WindowStart* start, Companion::SupportHelper::Neighbours helper) {
  Here().window = window;
  Here().start = start;
  window->installEventFilter(new FullScreenWatch(window));
  window->AddMenuEntry(QString::fromStdString(Base::Lang::Tr("원격으로 도와주기")), "supportTab", [helper] { OpenSupportTab(helper); });
}

void OpenSupportTab(const Companion::SupportHelper::Neighbours& helper) {
  auto* w = Here().window.data();
  if (!w) return;
  auto view = std::make_unique<HelperTabView>(helper);
  Wire(*view);
  Base::App::Log("Support tab: opened");
  w->AddTab(std::move(view));
}

void ShowSupportTab(const Companion::SupportHelper::Neighbours& helper) {
  auto* w = Here().window.data();
  if (!w) return;
  w->BringToFront();
  for (UI::MainWindow::Tab* t : w->Tabs()) {
    auto* view = dynamic_cast<HelperTabView*>(t->View.get());
    if (view && view->Tab() && !view->Tab()->DeviceMode()) {
      w->SelectTab(t);
      Base::App::Log("Support tab: brought forward");
      return;
    }
  }
  OpenSupportTab(helper);
}

std::unique_ptr<UI::ISessionView> MakeSupportDeviceTab(const Companion::SupportHelper::Neighbours& helper,
                                                       const std::string& deviceId, const std::string& title) {
  auto view = std::make_unique<HelperTabView>(helper, deviceId, title);
  Wire(*view);
  return view;
}

}  // namespace Pylonar
