#include "main/webremote/session_bar.h"

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"

namespace Pylonar::Web {

using Base::Lang;

SessionBar::SessionBar(WebRemoteUi ui, std::function<bool()> idle) : ui_(std::move(ui)), idle_(std::move(idle)) {}

void SessionBar::Started(const Shown& s) {
  if (s.gateway) {
    if (ui_.closeBar) ui_.closeBar();
    if (ui_.trayTip) ui_.trayTip(Lang::TrFormat("웹 SSH 게이트웨이 사용 중: {0}", s.name));
  } else {
    {
      std::lock_guard lock(mu_);
      reconnect_.reset();
    }
    if (ui_.showBar) ui_.showBar(s.name, s.quick);
  }
  if (s.origin == WebRemote::ReservedOrigin) return;
  {
    std::lock_guard lock(mu_);
    if (s.sessionId == lastNotifiedId_) return;
    lastNotifiedId_ = s.sessionId;
  }
  if (s.sessionId.empty()) return;
  const std::string title = s.gateway ? Lang::Tr("웹 SSH 게이트웨이가 연결되었습니다")
                            : s.quick ? Lang::Tr("빠른 웹 원격이 연결되었습니다")
                                      : Lang::Tr("웹 원격이 연결되었습니다");
  Notify(title, s.name + "\n" + Lang::Tr("트레이 아이콘에서 연결을 끊을 수 있습니다.") + "\n" +
                    Lang::Tr("브라우저를 닫아도 연결이 끝납니다."));
}

void SessionBar::Ended(const Shown& s, const std::string& reason) {
  if (s.ownWindow) {
    if (ui_.closeBar) ui_.closeBar();
    return;
  }
  // A gateway session lives in the tray's tip: it has no bar to keep and no end notice.
  if ((reason == WebRemote::LinkLost || reason == WebRemote::Reconnect) && s.origin != WebRemote::ReservedOrigin &&
      !s.gateway) {
    const std::string id = s.sessionId;
    {
      std::lock_guard lock(mu_);
      pendingId_ = id;
      reconnect_ = Sys::GetClock().Schedule(WebRemote::ReconnectWaitMs, 0, [weak = weak_from_this(), id] {
        Base::Platform::RunOnUi([weak, id] {
          auto bar = weak.lock();
          if (bar && bar->idle_() && bar->Pending() == id) bar->End();
        });
      });
    }
    if (ui_.barReconnecting) ui_.barReconnecting();
    return;
  }
  End();
  if (reason == WebRemote::EndedByHost || reason == WebRemote::Bye || reason == WebRemote::LinkLost ||
      s.origin == WebRemote::ReservedOrigin || s.gateway)
    return;
  std::string text = s.name + "\n" + Lang::Tr("다시 연결하려면 브라우저에서 연결하세요.");
  if (reason == WebRemote::RelayTimeOver) text += "\n" + Lang::Tr("중계 연결을 쓸 수 있는 시간이 끝났습니다.");
  Notify(s.quick ? Lang::Tr("빠른 웹 원격이 끝났습니다") : Lang::Tr("웹 원격이 끝났습니다"), text);
}

void SessionBar::Status(const std::string& name, const std::string& text) {
  if (ui_.barStatus) ui_.barStatus(name, text);
}

void SessionBar::End() {
  Forget();
  if (ui_.closeBar) ui_.closeBar();
  if (ui_.trayTip) ui_.trayTip("");
  if (ui_.closeToast) ui_.closeToast();
}

std::string SessionBar::Pending() {
  std::lock_guard lock(mu_);
  return pendingId_;
}

void SessionBar::Forget() {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(mu_);
    pendingId_.clear();
    timer = std::move(reconnect_);
  }
}

void SessionBar::Notify(const std::string& title, const std::string& text) {
  Base::Platform::RunOnUi([bar = shared_from_this(), title, text] {
    if (bar->ui_.closeToast) bar->ui_.closeToast();
    Base::Notices::Post(Base::Notices::KindSession, title, text, "", "", "");
    if (Base::Prefs::GetBool(WebRemote::ToastSetting, true)) {
      if (bar->ui_.toast) bar->ui_.toast(title, text);
    } else {
      Base::App::Log("web remote: notice: " + title);
    }
  });
}

}  // namespace Pylonar::Web
