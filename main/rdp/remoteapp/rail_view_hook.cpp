#include "main/rdp/remoteapp/rail_view_hook.h"

#include "main/base/lang.h"
#include "main/rdp/remoteapp/rail_link.h"
#include "main/rdp/remoteapp/rail_session.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/ui/kit/ui_timer.h"
#include "platform/text.h"

namespace Pylonar::Rdp {

std::unique_ptr<RailViewHook> RailViewHook::For(FreeRdpSurface* surface, const Hosts::Host& host,
                                                std::vector<std::string>& args,
                                                std::function<void(const std::string&)> failed,
                                                std::function<void()> ended) {
  if (surface == nullptr || Sys::TrimAscii(host.RemoteAppProgram).empty()) return nullptr;
  std::unique_ptr<RailViewHook> hook(new RailViewHook());
  hook->link_ = std::make_unique<RailLink>(surface);
  const auto [screen, scale] = RailSession::ScreenOf(surface);
  hook->session_ = std::make_unique<RailSession>(*hook->link_, host, screen, scale);
  hook->session_->Failed = [failed](const std::string& message, const std::string&) {
    if (failed) failed(message);
  };
  hook->session_->Ended = [ended] {
    if (ended) UI::UiTimer::Post(ended);
  };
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
  if (session_) session_->Stop();
}

void RailViewHook::Connected() { session_->ArmStartWatchdog(); }

bool RailViewHook::EndedByLogOff() { return session_->FinishIfLoggedOff(); }

}  // namespace Pylonar::Rdp
