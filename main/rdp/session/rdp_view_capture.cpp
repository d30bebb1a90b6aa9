/*
 * Keeps a capture alive through one flag, active_, and a repeating timer that checks the window
 * again and renews the pointer clip. Enter starts both; Release undoes them, whether Tick, the key
 * chord or an outside caller asks for it.
 */
#include "main/rdp/session/rdp_view_capture.h"

#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include "main/base/app.h"
#include "main/rdp/ui/cursor_clip.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "platform/clock.h"

namespace Pylonar::Rdp {

RdpViewCapture::RdpViewCapture(QWidget& view, FreeRdpSurface& surface, std::function<bool()> live)
    : view_(view), surface_(surface), live_(std::move(live)) {}

RdpViewCapture::~RdpViewCapture() = default;

void RdpViewCapture::Enter() {
  if (active_ || !live_()) return;
  active_ = true;
  // OnKey ignores events while no capture runs, so a key let go in between would still count as
  // held.
  ctrlDown_ = altDown_ = false;
  surface_.SetCaptured(true);
  if (!clip_) clip_ = std::make_unique<CursorClip>();
  Base::App::Log("RDP keyboard capture on");
  Changed();
  Tick();
  tick_.Start(TickMs, TickMs, [this] { Tick(); });
}

void RdpViewCapture::Tick() {
  QWidget* w = view_.window();
  if (!w || !w->isActiveWindow() || !view_.isVisible()) {
    Release();
    return;
  }
  // The view's rectangle in screen pixels.
  double s = w->windowHandle() ? w->windowHandle()->devicePixelRatio() : 1.0;
  QPoint tl = view_.mapToGlobal(QPoint(0, 0)), br = view_.mapToGlobal(QPoint(view_.width(), view_.height()));
  // At a scale of 1.5 a right edge at 1000 becomes 1500, then 1499, because QRect's corners are
  // inclusive.
  QRect screen(QPoint(static_cast<int>(tl.x() * s), static_cast<int>(tl.y() * s)),
               QPoint(static_cast<int>(br.x() * s) - 1, static_cast<int>(br.y() * s) - 1));
  if (clip_) clip_->Clip(screen);
}

void RdpViewCapture::Release() {
  // Stopped before the active_ check: Enter starts the timer even when its first Tick has already
  // released the capture.
  tick_.Stop();
  if (clip_) clip_->Free();
  if (!active_) return;
  active_ = false;
  releasedMs_ = Sys::TickMs();
  surface_.SetCaptured(false);
  Base::App::Log("RDP keyboard capture off");
  Changed();
}

bool RdpViewCapture::Recent() const {
  return active_ || (releasedMs_ >= 0 && Sys::TickMs() - releasedMs_ < RecentMs);
}

void RdpViewCapture::OnKey(QEvent* event) {
  if (!active_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) return;
  auto* k = static_cast<QKeyEvent*>(event);
  bool down = event->type() == QEvent::KeyPress;
  if (k->key() == Qt::Key_Control) ctrlDown_ = down;
  if (k->key() == Qt::Key_Alt) altDown_ = down;
  if (ctrlDown_ && altDown_) {
    ctrlDown_ = altDown_ = false;
    // Posted so the key event finishes first; alive_ expires with this object, which turns a late
    // call into nothing.
    UI::UiTimer::Post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock()) Release();
    });
  }
}

}  // namespace Pylonar::Rdp
