/*
 * Keeps one desktop window in step with a stored switch. SetEnabled writes the preference and
 * starts or drops the timer; while the timer exists, Tick asks `Native` for the current state and
 * closes, builds, pauses or reports on the window to match. The preference has to be written
 * before Start, because Tick reads it back and does nothing while it is off. window_ and view_ are
 * null while the wallpaper is blocked or could not be placed, so code that uses them checks first.
 */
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

}  // namespace

DeskWallpaper::DeskWallpaper(Services services)
    : services_(std::move(services)), status_(Lang::Tr("움직이는 배경 꺼짐")) {}

// The timer goes first, so no Tick can run during the teardown. A direct delete instead of
// deleteLater means the window is gone when the destructor returns.
DeskWallpaper::~DeskWallpaper() {
  timer_.reset();
  delete window_.data();
}

void DeskWallpaper::SetStatus(const std::string& text) {
  if (text == status_) return;
  status_ = text;
  Base::App::Log("Live wallpaper: " + text);
}

void DeskWallpaper::CloseWindow() {
  // Both pointers are cleared before the deferred deletion, so Tick can build a new window in the
  // same step while the old one waits for the event loop.
  QPointer<QWidget> w = window_;
  window_ = nullptr;
  view_ = nullptr;
  if (w) w->deleteLater();
}

void DeskWallpaper::CreateWindow() {
  if (!services_.native) return;
  const QRect monitor = services_.native->PrimaryMonitor();
  auto* window = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnBottomHint);
  window->setObjectName("LiveWallpaper");
  window->setWindowTitle(QString::fromStdString(Lang::Tr("Pylonar 움직이는 배경")));
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setStyleSheet("background: #000000");
  window->setGeometry(monitor);
  auto* view = new AquariumView(services_.game, Prefs::GetBool(SeaKey, true), MaxFish, ZoomFor(monitor), nullptr, true,
                                window);
  view->setGeometry(0, 0, monitor.width(), monitor.height());
  window_ = window;
  view_ = view;
  if (!services_.native->Attach(window)) {
    Base::App::Log("Live wallpaper: the window could not be placed on the desktop");
    CloseWindow();
    UiTimer::Post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) SetEnabled(false);
    });
    return;
  }
  window->show();
}

void DeskWallpaper::Start() {
  if (timer_) return;
  timer_ = std::make_unique<UiTimer>();
  timer_->Start(PeriodMs, PeriodMs, [this] { Tick(); });
  Tick();
}

// A height of 700 is zoom 1: 600 gives 0.857, raised to 1.0; 768 gives 1.097; 1440 gives 2.057,
// cut to 1.6.
double DeskWallpaper::ZoomFor(QRect monitor) { return std::clamp(monitor.height() / 700.0, 1.0, 1.6); }

const std::string& DeskWallpaper::Status() const { return status_; }
QWidget* DeskWallpaper::Window() const { return window_; }
AquariumView* DeskWallpaper::View() const { return view_; }

bool DeskWallpaper::Enabled() const { return Prefs::GetBool(EnabledKey, false); }

void DeskWallpaper::Init() {
  if (services_.native && Enabled()) Start();
}

void DeskWallpaper::Toggle(QWidget* owner, bool sea) {
  if (Enabled()) {
    SetEnabled(false);
    return;
  }
  if (!Prefs::GetBool(AskedKey, false)) {
    // A refusal leaves AskedKey unset, so the next switch-on asks again.
    if (!services_.confirm || !services_.confirm(owner)) return;
    Prefs::SetBool(AskedKey, true);
  }
  Prefs::SetBool(SeaKey, sea);
  SetEnabled(true);
}

void DeskWallpaper::SetEnabled(bool on) {
  Prefs::SetBool(EnabledKey, on);
  Base::App::Log(std::string("Live wallpaper switched ") + (on ? "on" : "off"));
  failures_ = 0;
  if (on) {
    Start();
  } else {
    timer_.reset();
    CloseWindow();
    status_ = Lang::Tr("움직이는 배경 꺼짐");
  }
  changed_();
}

void DeskWallpaper::SetSea(bool sea) {
  if (!Enabled() || Prefs::GetBool(SeaKey, true) == sea) return;
  Prefs::SetBool(SeaKey, sea);
  if (view_) view_->SetSea(sea);
}

void DeskWallpaper::Tick() {
  if (!services_.native || !Enabled()) return;
  if (auto reason = services_.native->BlockReason()) {
    SetStatus(Lang::Tr("움직이는 배경 막힘: ") + *reason);
    CloseWindow();
    return;
  }
  if (window_ && !services_.native->IsAttached(window_)) {
    SetStatus(Lang::Tr("움직이는 배경이 바탕 화면에서 떨어졌어요"));
    CloseWindow();
    // A tick that finds the window attached sets the count back to 0. On a desktop that drops
    // every window, the first and second loss lead to a rebuild and the third switches the
    // wallpaper off.
    if (++failures_ >= MaxDetached) {
      Base::App::Log("Live wallpaper: the desktop keeps dropping the window");
      SetEnabled(false);
      return;
    }
  } else if (window_) {
    failures_ = 0;
  }
  if (!window_) CreateWindow();
  if (!Enabled()) return;
  const auto pause = window_ ? services_.native->PauseReason(window_) : std::nullopt;
  if (view_) view_->SetPaused(pause.has_value());
  if (!window_) return;
  SetStatus(pause ? Lang::Tr("움직이는 배경 멈춤: ") + *pause : Lang::Tr("움직이는 배경 켜짐"));
}

}  // namespace Pylonar::UI
