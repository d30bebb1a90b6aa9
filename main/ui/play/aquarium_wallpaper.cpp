#include "main/ui/play/aquarium_wallpaper.h"

#include <algorithm>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ui/play/aquarium_view.h"

namespace Pylonar::UI {

namespace {

using Base::Lang;
using Base::Prefs;

// Windows in a row that lost their place on the desktop before the wallpaper gives up instead
// of building a new one every period.
constexpr int MaxDetached = 3;

struct State {
  DeskWallpaper::Services services;
  QPointer<QWidget> window;
  QPointer<AquariumView> view;
  std::unique_ptr<UiTimer> timer;
  std::string status = Lang::Tr("움직이는 배경 꺼짐");
  int failures = 0;
  bool wanted = false;  // the program asked to start it before the services were installed
};

// Kept for the life of the process: its timer must not outlive the program clock at exit.
State& S() {
  static State* s = new State;
  return *s;
}

void SetStatus(const std::string& text) {
  if (text == S().status) return;
  S().status = text;
  Base::App::Log("Live wallpaper: " + text);
}

void CloseWindow() {
  QPointer<QWidget> w = S().window;
  S().window = nullptr;
  S().view = nullptr;
  if (w) w->deleteLater();
}

void CreateWindow() {
  auto& s = S();
  if (!s.services.native) return;
  const QRect monitor = s.services.native->PrimaryMonitor();
  auto* window = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnBottomHint);
  window->setObjectName("LiveWallpaper");
  window->setWindowTitle(QString::fromStdString(Lang::Tr("Pylonar 움직이는 배경")));
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setStyleSheet("background: #000000");
  window->setGeometry(monitor);
  auto* view = new AquariumView(s.services.game, Prefs::GetBool(DeskWallpaper::SeaKey, true), DeskWallpaper::MaxFish,
                                DeskWallpaper::ZoomFor(monitor), nullptr, true, window);
  view->setGeometry(0, 0, monitor.width(), monitor.height());
  s.window = window;
  s.view = view;
  if (!s.services.native->Attach(window)) {
    Base::App::Log("Live wallpaper: the window could not be placed on the desktop");
    CloseWindow();
    UiTimer::Post([] { DeskWallpaper::SetEnabled(false); });
    return;
  }
  window->show();
}

void Start() {
  auto& s = S();
  if (s.timer) return;
  s.timer = std::make_unique<UiTimer>();
  s.timer->Start(DeskWallpaper::PeriodMs, DeskWallpaper::PeriodMs, [] { DeskWallpaper::Tick(); });
  DeskWallpaper::Tick();
}

}  // namespace

void DeskWallpaper::Install(Services services) {
  S().services = std::move(services);
  if (S().wanted) Init();
}
bool DeskWallpaper::Installed() { return S().services.native != nullptr; }

boost::signals2::signal<void()>& DeskWallpaper::Changed() {
  static boost::signals2::signal<void()> changed;
  return changed;
}

double DeskWallpaper::ZoomFor(QRect monitor) { return std::clamp(monitor.height() / 700.0, 1.0, 1.6); }

bool DeskWallpaper::Enabled() { return Prefs::GetBool(EnabledKey, false); }
const std::string& DeskWallpaper::Status() { return S().status; }
QWidget* DeskWallpaper::Window() { return S().window; }
AquariumView* DeskWallpaper::View() { return S().view; }

void DeskWallpaper::Init() {
  S().wanted = true;
  if (Installed() && Enabled()) Start();
}

void DeskWallpaper::Toggle(QWidget* owner, bool sea) {
  if (Enabled()) {
    SetEnabled(false);
    return;
  }
  if (!Prefs::GetBool(AskedKey, false)) {
    const auto& confirm = S().services.confirm;
    if (!confirm || !confirm(owner)) return;
    Prefs::SetBool(AskedKey, true);
  }
  Prefs::SetBool(SeaKey, sea);
  SetEnabled(true);
}

void DeskWallpaper::SetEnabled(bool on) {
  auto& s = S();
  Prefs::SetBool(EnabledKey, on);
  Base::App::Log(std::string("Live wallpaper switched ") + (on ? "on" : "off"));
  s.failures = 0;
  if (on) {
    Start();
  } else {
    s.timer.reset();
    CloseWindow();
    s.status = Lang::Tr("움직이는 배경 꺼짐");
  }
  Changed()();
}

void DeskWallpaper::SetSea(bool sea) {
  if (!Enabled() || Prefs::GetBool(SeaKey, true) == sea) return;
  Prefs::SetBool(SeaKey, sea);
  if (S().view) S().view->SetSea(sea);
}

void DeskWallpaper::Tick() {
  auto& s = S();
  if (!s.services.native || !Enabled()) return;
  if (auto reason = s.services.native->BlockReason()) {
    SetStatus(Lang::Tr("움직이는 배경 막힘: ") + *reason);
    CloseWindow();
    return;
  }
  if (s.window && !s.services.native->IsAttached(s.window)) {
    SetStatus(Lang::Tr("움직이는 배경이 바탕 화면에서 떨어졌어요"));
    CloseWindow();
    if (++s.failures >= MaxDetached) {
      Base::App::Log("Live wallpaper: the desktop keeps dropping the window");
      SetEnabled(false);
      return;
    }
  } else if (s.window) {
    s.failures = 0;
  }
  if (!s.window) CreateWindow();
  if (!Enabled()) return;
  const auto pause = s.window ? s.services.native->PauseReason(s.window) : std::nullopt;
  if (s.view) s.view->SetPaused(pause.has_value());
  if (!s.window) return;
  SetStatus(pause ? Lang::Tr("움직이는 배경 멈춤: ") + *pause : Lang::Tr("움직이는 배경 켜짐"));
}

}  // namespace Pylonar::UI
