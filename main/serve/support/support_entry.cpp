#include "main/serve/support/support_entry.h"

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_protocol.h"
#include "main/serve/support/support_shared.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace P = RoomProtocol;
using Base::App;
using Base::Lang;
using nlohmann::json;
using Phase = SupportPhase;

void SupportEntry::RunMake() {
  // While the request guard holds the room calls a new room's polls would be refused at once.
  if (const int64_t left = support_.HeldUntil() - Sys::TickMs(); left > 0) {
    support_.SetPhase(
        Phase::Ended,
        Lang::TrFormat("요청이 너무 많아 잠시 멈췄습니다. {0}초 뒤에 다시 공유할 수 있습니다.", (left + 999) / 1000));
    return;
  }
  Sys::CancelSource cancel = Open(P::NewRoomReason, false, Phase::Making);
  try {
    // The call runs to its answer however the room's work is called off meanwhile: a room the
    // service made is then ended, where a call cut short would leave it open unseen.
    auto reply = support_.rooms_.Call("POST", P::MakePath,
                                      json{{P::RoleKey, P::HostRole}, {P::NameKey, Support::HostName()}}, {}, "");
    if (reply.status == 200 && reply.object) {
      const P::MadeRoom made = P::ReadMadeRoom(*reply.object, DefaultLifetimeS);
      const std::string waiting = Lang::Tr("지원자를 기다리는 중…");
      support_.BeforeLivePhase(Phase::Waiting);
      bool live;
      {
        std::lock_guard lock(support_.state_.m);
        live = !cancel.IsCancelled();
        if (live) {
          support_.state_.room.id = made.Id;
          support_.state_.room.token = made.Token;
          support_.state_.code = made.Code;
          support_.state_.deadline = Sys::TickMs() + made.LifetimeS * 1000;
          support_.SetPhaseLocked(Phase::Waiting, waiting);
        }
      }
      if (!live) return EndUnseen(made.Id, made.Token);
      App::Log("support: room made, code " + Support::Mask(made.Code) + ", lifetime " + std::to_string(made.LifetimeS) +
               " s");
      support_.Announce(Phase::Waiting, waiting);
      StartPoll(cancel);
      return;
    }
    if (cancel.IsCancelled()) return;
    if (reply.status == 429) {
      bool daily = reply.object && P::TextOf(*reply.object, P::ErrorKey) == P::DailyLimitError;
      support_.SetPhase(Phase::Ended, daily ? Lang::Tr("오늘 만들 수 있는 지원 방을 모두 사용했습니다.")
                                            : Lang::Tr("요청이 너무 많습니다. 잠시 후 다시 시도하세요."));
      return;
    }
    support_.SetPhase(Phase::Ended, Lang::TrFormat("지원 방을 만들지 못했습니다 (HTTP {0}).", reply.status));
  } catch (const std::exception& e) {
    if (!cancel.IsCancelled()) EndFailure(e);
  }
}

void SupportEntry::RunJoin(const std::string& digits) {
  Sys::CancelSource cancel = Open(P::JoinedReason, true, Phase::Joining);
  try {
    // As a room's making, the join runs to its answer: a room joined after all is ended.
    auto reply = support_.rooms_.Call(
        "POST", P::JoinPath, json{{P::CodeKey, digits}, {P::RoleKey, P::HostRole}, {P::NameKey, Support::HostName()}},
        {}, "");
    if (reply.status == 200 && reply.object) {
      const std::string id = P::TextOf(*reply.object, P::RoomIdKey), token = P::TextOf(*reply.object, P::RoomTokenKey);
      support_.BeforeLivePhase(Phase::Connecting);
      bool live;
      {
        std::lock_guard lock(support_.state_.m);
        live = !cancel.IsCancelled();
        if (live) {
          support_.state_.room.id = id;
          support_.state_.room.token = token;
          support_.state_.room.ReadPeer(*reply.object);
          support_.SetPhaseLocked(Phase::Connecting, SupportTexts::Connecting());
        }
      }
      if (!live) return EndUnseen(id, token);
      App::Log("support: joined room, helper " + support_.HelperName());
      support_.Announce(Phase::Connecting, SupportTexts::Connecting());
      StartPoll(cancel);
      return;
    }
    if (cancel.IsCancelled()) return;
    switch (reply.status) {
      case 410: support_.SetPhase(Phase::Ended, Lang::Tr("이 지원 코드는 만료되었습니다.")); return;
      case 409: support_.SetPhase(Phase::Ended, Lang::Tr("이 지원 방에는 이미 다른 사람이 들어와 있습니다.")); return;
      case 429: support_.SetPhase(Phase::Ended, Lang::Tr("시도가 너무 많습니다. 잠시 후 다시 시도하세요.")); return;
      default: break;
    }
    support_.SetPhase(Phase::Ended, Lang::TrFormat("지원 방에 들어가지 못했습니다 (HTTP {0}).", reply.status));
  } catch (const std::exception& e) {
    if (!cancel.IsCancelled()) EndFailure(e);
  }
}

Sys::CancelSource SupportEntry::Open(const std::string& reason, bool clearCode, Phase phase) {
  if (auto room = LeaveRoom()) support_.EndRoom(room->first, room->second, reason);
  Sys::CancelSource cancel;
  {
    std::lock_guard lock(support_.state_.m);
    support_.state_.room.cancel = cancel;
    if (clearCode) support_.state_.code.clear();
    support_.SetPhaseLocked(phase, "");
  }
  support_.Announce(phase, "");
  return cancel;
}

void SupportEntry::EndUnseen(const std::string& id, const std::string& token) {
  App::Log("support: the room came after its work was called off; ending it");
  if (!id.empty()) support_.EndRoom(id, token, P::NormalReason);
}

std::optional<std::pair<std::string, std::string>> SupportEntry::LeaveRoom() {
  CurrentRoom left;
  {
    std::lock_guard lock(support_.state_.m);
    if (support_.state_.room.id.empty() && !support_.state_.room.cancel) return std::nullopt;
    left = support_.state_.TakeRoomLocked();
  }
  if (left.stop) left.stop(P::NormalReason);
  if (left.peer) left.peer->Dispose();
  if (left.id.empty()) return std::nullopt;
  return std::make_pair(left.id, left.token);
}

void SupportEntry::StartPoll(const Sys::CancelSource& cancel) {
  Detach([self = support_.shared_from_this(), cancel] { RoomPoll(*self, cancel).Run(); });
}

void SupportEntry::EndFailure(const std::exception& error) {
  if (support_.state_.NoteHeld(error)) return support_.SetPhase(Phase::Ended, error.what());
  support_.SetPhase(Phase::Ended, Lang::Tr("오류") + " (" + error.what() + ")");
}

}  // namespace Pylonar::Companion
