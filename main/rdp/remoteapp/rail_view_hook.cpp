#include "main/rdp/remoteapp/rail_view_hook.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "main/base/lang.h"

#include "main/rdp/remoteapp/rail_card.h"
#include "main/rdp/remoteapp/rail_link.h"
#include "main/rdp/remoteapp/rail_session.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/kit/ui_timer.h"
#include "platform/text.h"

namespace Pylonar::Rdp {

std::unique_ptr<RailViewHook> RailViewHook::For(FreeRdpSurface* surface, const Hosts::Host& host,
                                                std::vector<std::string>& args,
                                                std::function<void(const std::string&)> failed,
                                                std::function<void()> ended,
                                                std::function<void(const std::string&, int32_t)> toast) {
  if (surface == nullptr || Sys::TrimAscii(host.RemoteAppProgram).empty()) return nullptr;
  std::unique_ptr<RailViewHook> hook(new RailViewHook());
  hook->link_ = std::make_unique<RailLink>(surface);
  const auto [screen, scale] = RailSession::ScreenOf(surface);
  hook->session_ = std::make_unique<RailSession>(*hook->link_, host, screen, scale);
  hook->surface_ = surface;
  hook->session_->ScreenNow = [view = hook->surface_] { return RailSession::ScreenOf(view.data()); };
  hook->session_->Failed = [failed](const std::string& message, const std::string&) {
    if (failed) failed(message);
  };
  hook->session_->Ended = [ended] {
    if (ended) UI::UiTimer::Post(ended);
  };
  hook->session_->Toast = std::move(toast);
  RailLink* link = hook->link_.get();
  if (!hook->session_->Start([link](auto onMessage, auto onFrames) { return link->StartRail(onMessage, onFrames); },
                             args)) {
    const std::string message = Base::Lang::Tr("원격 프로그램 모드를 시작하지 못했습니다.");
    UI::UiTimer::Post([failed, message] {
      if (failed) failed(message);
    });
  }
  return hook;
}

RailViewHook::~RailViewHook() {
  QObject::disconnect(movedScreen_);
  if (card_) {
    // It refers to the session; it may be the sender of the click that ends the view.
    if (session_) session_->Changed = nullptr;
    card_->hide();
    card_->setEnabled(false);
    card_->deleteLater();
    card_ = nullptr;
  }
  if (session_) session_->Stop();
}

RailCard* RailViewHook::Card(QWidget* parent, std::function<void()> close) {
  if (!card_) {
    card_ = new RailCard(*session_, session_->Host(), std::move(close), parent);
    card_->hide();
    session_->Changed = [card = card_] { card->Refresh(); };
  }
  return card_;
}

void RailViewHook::Connected() {
  session_->ArmStartWatchdog();
  // The view's window moved to another screen: the session follows it.
  QWindow* window = surface_ ? surface_->window()->windowHandle() : nullptr;
  if (window != nullptr && !movedScreen_) {
    RailSession* session = session_.get();
    movedScreen_ = QObject::connect(window, &QWindow::screenChanged, [session](QScreen*) { session->OnScreensChanged(); });
  }
}

bool RailViewHook::EndedByLogOff() { return session_->FinishIfLoggedOff(); }

}  // namespace Pylonar::Rdp
