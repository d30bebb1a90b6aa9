// Keyboard capture of a session view: the window's keyboard grab and the pointer held inside
// the view while the session is live and its window active. Ctrl and Alt pressed together end
// it (the keys still reach the session), and so does the window losing its focus or the view
// hiding. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/signals2/signal.hpp>

#include "main/kit/ui_timer.h"

class QEvent;
class QWidget;

namespace Pylonar::Rdp {

class CursorClip;
class FreeRdpSurface;

class RdpViewCapture {
 public:
  static constexpr int64_t TickMs = 30, RecentMs = 3000;

  // Capture of `surface`'s keys inside `view`, while `live` says the session is.
  RdpViewCapture(QWidget& view, FreeRdpSurface& surface, std::function<bool()> live);
  ~RdpViewCapture();
  RdpViewCapture(const RdpViewCapture&) = delete;
  RdpViewCapture& operator=(const RdpViewCapture&) = delete;

  // Starts while the session is live.
  void Enter();
  void Release();
  bool Active() const { return active_; }
  // Captured now, or released less than three seconds ago.
  bool Recent() const;
  // A key event of the surface: Ctrl and Alt together end the capture (after the event).
  void OnKey(QEvent* event);
  // Raised at every start and end.
  boost::signals2::signal<void()> Changed;

 private:
  void Tick();

  QWidget& view_;
  FreeRdpSurface& surface_;
  std::function<bool()> live_;
  bool active_ = false, ctrlDown_ = false, altDown_ = false;
  int64_t releasedMs_ = -1;
  std::unique_ptr<CursorClip> clip_;
  UI::UiTimer tick_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::Rdp
