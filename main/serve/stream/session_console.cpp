#include "main/serve/stream/session_console.h"

#include "main/serve/stream/viewer_session.h"
#include "main/service_link/console_session.h"

namespace Pylonar::Companion {

using namespace StreamSupport;

bool SessionConsole::Confirm(const Json& request, const LinkStream::ChannelPtr& channel) {
  if (Get<bool>(request, P::RemoteConfirm, false) && LinkStream::CanEndRemoteSession(n_) &&
      !LinkStream::AskEndRemoteSession(channel))
    return false;
  remoteAtStart_ = LinkStream::IsRemoteSessionActive(n_);
  return true;
}

void SessionConsole::Bring(const std::function<bool()>& starting) {
  if (LinkStream::CancelConsoleHold(n_))
    moved_ = true;
  else
    moved_ = LinkStream::MoveToConsole(n_, starting, [this] { remoteEnded_ = true; });
}

void SessionConsole::Undo() {
  if (moved_) LinkStream::RestoreConsole(n_);
}

void SessionConsole::Notice(bool lidUnshown, const SendFn& send) {
  if (moved_ || !n_.session.IsDisconnected()) {
    if (lidUnshown) {
      send(Json{{P::Type, P::Notice},
                {P::Kind, P::InternalOnlyNotice},
                {P::Message, Lang::Tr("이 PC는 덮개가 닫혀 내장 화면만 켜져 있고, 가상 디스플레이를 만들지 못했습니다.")}});
      Log("internal-only notice sent");
    }
    return;
  }
  const bool usable = n_.serviceUsable && n_.serviceUsable();
  const std::string text = usable ? Lang::Tr("이 PC의 세션이 화면에 나와 있지 않아 옮기지 못했습니다.")
                                  : Lang::Tr("이 PC의 세션이 화면에 나와 있지 않습니다. 서비스를 설치하면 화면으로 옮길 수 있습니다.");
  send(Json{{P::Type, P::Notice}, {P::Kind, P::ConsoleNotice}, {P::Service, usable}, {P::Message, text}});
  Log(std::string("console notice sent (service ") + (usable ? "usable" : "not usable") + ")");
}

bool SessionConsole::BecameRemote(const SendFn& send) {
  if (remoteAtStart_ || remoteNoticeSent_ || !LinkStream::IsRemoteSessionActive(n_)) return false;
  remoteNoticeSent_ = true;
  Log("this session became a remote desktop's: the viewer is told");
  try {
    send(Json{{P::Type, P::Notice},
              {P::Kind, P::RemoteSession},
              {P::Message, Lang::Tr("이 PC에 원격 데스크톱 연결이 들어와 스트림을 끝냅니다.")}});
  } catch (const std::exception& e) {
    Log(std::string("remote-session notice: ") + e.what());
  }
  return true;
}

void SessionConsole::End(bool goodbye) {
  if (!moved_) return;
  if (goodbye || LinkStream::Stopping())
    LinkStream::RestoreConsole(n_);
  else
    LinkStream::HoldConsole(n_);
}

}  // namespace Pylonar::Companion
