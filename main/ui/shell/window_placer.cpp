#include "main/ui/shell/window_placer.h"

#include <vector>

#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/ui/shell/layout_rules.h"

namespace Pylonar::UI {

using Base::Prefs;

WindowPlacer::WindowPlacer(QWidget& window, std::string key, std::function<bool()> fullScreen)
    : window_(window), key_(std::move(key)), fullScreen_(std::move(fullScreen)) {}

void WindowPlacer::RememberNormalBounds() {
  if (window_.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen) || fullScreen_()) return;
  normalPos_ = window_.pos();
  normalSize_ = window_.size();
}

void WindowPlacer::Changed() {
  RememberNormalBounds();
  if (!placed_) return;
  timer_.Start(SaveDelayMs, 0, [this, w = QPointer<QWidget>(&window_)] {
    if (w && w->isVisible() && !(w->windowState() & Qt::WindowMinimized)) Save();
  });
}

void WindowPlacer::Save() {
  if (fullScreen_()) return;
  RememberNormalBounds();
  if (normalSize_.width() <= 0 || normalSize_.height() <= 0) return;
  Placement p{static_cast<double>(normalPos_.x()), static_cast<double>(normalPos_.y()),
              static_cast<double>(normalSize_.width()), static_cast<double>(normalSize_.height()),
              bool(window_.windowState() & Qt::WindowMaximized)};
  // A save that fails (a full disk, a read-only folder) keeps the placement in use for this run
  // and the next change saves it again: told in the log, not a crash.
  try {
    Prefs::SetString(key_, Placement::Format(p));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Window placement: kept for this run, not saved: ") + e.what());
  }
}

void WindowPlacer::Restore() {
  auto stored = Placement::Parse(Prefs::GetString(key_, ""));
  if (!stored) return;
  std::vector<QRect> screens;
  for (QScreen* s : QGuiApplication::screens()) screens.push_back(s->geometry());
  // Qt's geometry is already in logical pixels: the scaling step is 1.
  auto fit = Placement::Fit(*stored, screens, 1.0, window_.minimumWidth(), window_.minimumHeight());
  if (!fit) {
    Base::App::Log("Window placement ignored: its title bar would lie off every screen");
    return;
  }
  window_.move(static_cast<int>(fit->x), static_cast<int>(fit->y));
  window_.resize(static_cast<int>(fit->width), static_cast<int>(fit->height));
  normalPos_ = window_.pos();
  normalSize_ = window_.size();
  if (fit->maximized) window_.setWindowState(window_.windowState() | Qt::WindowMaximized);
}

}  // namespace Pylonar::UI
