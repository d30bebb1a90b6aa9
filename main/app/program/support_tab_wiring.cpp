/*
 * Opens support tabs in the window of a TabPlace and keeps their full-screen flags equal to the
 * window's. Tabs made here pass through Wire, which connects their requests to the place, before a
 * window receives them. FollowFullScreen is reached both after a tab's own toggle and, posted,
 * after a window state change. Callbacks watch windows and tabs through QPointer, because either
 * may be gone when they run.
 */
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

// Each support tab of the window learns its full screen, however it was toggled.
void FollowFullScreen(UI::MainWindow* win) {
  if (!win) return;
  for (UI::MainWindow::Tab* t : win->Tabs()) {
    auto* view = dynamic_cast<HelperTabView*>(t->View.get());
    HelperTab* tab = view ? view->Tab() : nullptr;
    // A tab that already matches is skipped, so being reached by both paths for one change does
    // the work once.
    if (!tab || tab->FullScreen == win->IsFullScreen) continue;
    tab->FullScreen = win->IsFullScreen;
    tab->AfterFullscreen();
    tab->Surface()->UpdateKeyboardGrab();
  }
}

// Watches the window it belongs to.
class FullScreenWatch final : public QObject {
 public:
  // The window is the parent and deletes this filter with itself; a posted call can outlive both,
  // hence the QPointer.
  explicit FullScreenWatch(UI::MainWindow* window) : QObject(window), window_(window) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    // A filter runs before the window handles the event, so IsFullScreen is read later, from the
    // posted call.
    if (e->type() == QEvent::WindowStateChange)
      UI::UiTimer::Post([w = window_] {
        if (w) FollowFullScreen(w);
      });
    return QObject::eventFilter(watched, e);
  }

 private:
  QPointer<UI::MainWindow> window_;
};

// The tab asks the window of `place` for full screen and to be closed.
void Wire(const std::shared_ptr<const TabPlace>& place, HelperTabView& view) {
  HelperTab* tab = view.Tab();
  // A tab made while the window is already full screen starts with that state.
  if (auto* win = place->window.data()) tab->FullScreen = win->IsFullScreen;
  QPointer<HelperTab> alive = tab;
  tab->FullscreenRequested.connect([place, alive] {
    if (place->ToggleFullScreen(alive)) FollowFullScreen(place->window.data());
  });
  tab->CloseRequested.connect([place, alive] { place->CloseLater(alive); });
}

}  // namespace

void PrepareSupportTabs(std::shared_ptr<const TabPlace> place, Companion::SupportHelper::Neighbours helper) {
  UI::MainWindow* window = place->window.data();
  if (!window) return;
  window->installEventFilter(new FullScreenWatch(window));
  window->AddMenuEntry(QString::fromStdString(Base::Lang::Tr("원격으로 도와주기")), "supportTab",
                       [place, helper] { OpenSupportTab(place, helper); });
}

void OpenSupportTab(const std::shared_ptr<const TabPlace>& place, const Companion::SupportHelper::Neighbours& helper) {
  auto* w = place ? place->window.data() : nullptr;
  if (!w) return;
  auto view = std::make_unique<HelperTabView>(helper);
  Wire(place, *view);
  Base::App::Log("Support tab: opened");
  w->AddTab(std::move(view));
}

void ShowSupportTab(const std::shared_ptr<const TabPlace>& place, const Companion::SupportHelper::Neighbours& helper) {
  auto* w = place ? place->window.data() : nullptr;
  if (!w) return;
  w->BringToFront();
  // The first support tab not in device mode is reused; with only device tabs open, a new one is
  // made.
  for (UI::MainWindow::Tab* t : w->Tabs()) {
    auto* view = dynamic_cast<HelperTabView*>(t->View.get());
    if (view && view->Tab() && !view->Tab()->DeviceMode()) {
      w->SelectTab(t);
      Base::App::Log("Support tab: brought forward");
      return;
    }
  }
  OpenSupportTab(place, helper);
}

std::unique_ptr<UI::ISessionView> MakeSupportDeviceTab(const std::shared_ptr<const TabPlace>& place,
                                                       const Companion::SupportHelper::Neighbours& helper,
                                                       const std::string& deviceId, const std::string& title) {
  // The view is returned wired but not yet added to a window; place must not be null here, unlike
  // in the two functions above.
  auto view = std::make_unique<HelperTabView>(helper, deviceId, title);
  Wire(place, *view);
  return view;
}

}  // namespace Pylonar
