#include "main/serve/support/support_sessions.h"

#include <chrono>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_protocol.h"
#include "main/serve/support/support_shared.h"

namespace Pylonar::Companion {

namespace P = RoomProtocol;
using Base::App;
using Base::Lang;
using nlohmann::json;
using Phase = SupportPhase;

void SupportSessions::SetAskFile(AskFileFn fn) {
  std::lock_guard lock(support_.state_.m);
  askFile_ = std::move(fn);
}

void SupportSessions::SetAskControl(AskControlFn fn) {
  std::lock_guard lock(support_.state_.m);
  askControl_ = std::move(fn);
}

void SupportSessions::Serve(std::shared_ptr<SupportPeer> peer, uint32_t serial, Sys::CancelSource cancel,
                            int64_t relayExpiry) {
  try {
    Start start;
    start.request.pipe = peer->AwaitPipe(PipeWaitMs);
    if (!Begin(start, peer, cancel)) {
      peer->Dispose();
      return;
    }
    start.request.peer = peer;
    start.request.relayExpiry = relayExpiry;
    Wire(start, cancel);
    if (!Launch(std::move(start))) return;
  } catch (const std::exception& e) {
    App::Log("support: serving offer " + std::to_string(serial) + " failed: " + e.what());
    Drop(peer);
  }
  // A helper who never connects ends the support.
  if (!cancel.Wait(ConnectLimitMs)) return;
  if (support_.Serial() == serial && support_.GetPhase() == Phase::Connecting) {
    support_.End(Lang::Tr("지원자와 연결하지 못했습니다."), true, P::NormalReason);
  }
}

bool SupportSessions::Begin(Start& start, const std::shared_ptr<SupportPeer>& peer, const Sys::CancelSource& cancel) {
  {
    std::lock_guard lock(support_.state_.m);
    if (support_.state_.room.peer != peer) return false;
  }
  if (cancel.IsCancelled()) return false;
  std::lock_guard lock(support_.state_.m);
  const auto& room = support_.state_.room;
  start.generation = support_.state_.generation;
  start.session = ++count_;
  start.id = room.id;
  start.token = room.token;
  start.request.helperName = room.ShownHelper();
  start.request.viewOnly = room.viewOnly;
  start.request.scope = room.scope;
  return true;
}

void SupportSessions::Wire(Start& start, const Sys::CancelSource& cancel) {
  std::weak_ptr<Support> weak = support_.shared_from_this();
  // A session that a later offer's session replaced ends without ending the room.
  start.request.ended = [weak, generation = start.generation, session = start.session](const std::string& reason,
                                                                                       bool notify) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->state_.m);
      if (!self->sessions_.CurrentLocked(generation, session)) return;
    }
    self->sessions_.OnEnded(reason, notify);
  };
  start.request.relayRefresh = [weak, cancel, id = start.id, token = start.token] {
    return std::async(std::launch::async, [weak, cancel, id, token]() -> std::optional<json> {
      auto self = weak.lock();
      if (!self) return std::nullopt;
      try {
        return self->offers_.RelayServers(cancel, id, token);
      } catch (const std::exception& e) {
        App::Log(std::string("support: relay refresh failed: ") + e.what());
        return std::nullopt;
      }
    });
  };
  start.request.fileAsk = FileAsk(start.request.helperName);
  // The question runs on a thread of its own: the serving session may drop the future.
  start.request.controlAsk = [weak, generation = start.generation,
                              session = start.session](std::function<bool()> cancelled) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    Detach([weak, generation, session, cancelled = std::move(cancelled), answer] {
      auto self = weak.lock();
      answer->set_value(self && self->sessions_.GrantControl(generation, session, cancelled));
    });
    return future;
  };
}

SupportServing::FileAsk SupportSessions::FileAsk(const std::string& name) {
  std::weak_ptr<Support> weak = support_.shared_from_this();
  return [weak, name](const std::string& file, int64_t size, std::function<bool()> cancelled) {
    AskFileFn ask;
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->state_.m);
      ask = self->sessions_.askFile_;
    }
    if (ask) return ask(name, file, size, std::move(cancelled));
    std::promise<std::string> declined;
    declined.set_value(P::FileDeclined);
    return declined.get_future();
  };
}

bool SupportSessions::Launch(Start start) {
  const auto& serve = support_.n_.serve;
  if (!serve) throw std::runtime_error("no support serving");
  const uint32_t generation = start.generation;
  auto stop = serve(std::move(start.request));
  const std::string connected = Lang::Tr("지원자가 연결되었습니다.");
  support_.BeforeLivePhase(Phase::Connected);
  bool stale;
  {
    // The room's end takes its stop and shows Ended: the session is the room's and shown
    // connected in one step, or the room ended first.
    std::lock_guard lock(support_.state_.m);
    stale = support_.state_.generation != generation;
    if (!stale) {
      support_.state_.room.stop = stop;
      support_.state_.room.served = true;
      support_.SetPhaseLocked(Phase::Connected, connected);
    }
  }
  if (stale) {
    // The room ended while the session was starting.
    if (stop) stop(P::NormalReason);
    return false;
  }
  support_.Announce(Phase::Connected, connected);
  return true;
}

void SupportSessions::Drop(const std::shared_ptr<SupportPeer>& peer) {
  bool current;
  {
    std::lock_guard lock(support_.state_.m);
    current = support_.state_.room.peer == peer;
    if (current) support_.state_.room.peer.reset();
  }
  if (current) peer->Dispose();
}

bool SupportSessions::CurrentLocked(uint32_t generation, uint32_t session) const {
  return support_.state_.generation == generation && count_ == session;
}

bool SupportSessions::GrantControl(uint32_t generation, uint32_t session, const std::function<bool()>& cancelled) {
  AskControlFn ask;
  std::string name;
  {
    std::lock_guard lock(support_.state_.m);
    if (!CurrentLocked(generation, session)) return false;
    if (!support_.state_.room.viewOnly) return true;  // nothing to grant
    // One question on the screen at a time; a helper asking again meanwhile gets no.
    if (controlAsking_ || !askControl_) return false;
    controlAsking_ = true;
    ask = askControl_;
    name = support_.state_.room.ShownHelper();
  }
  auto gone = [this, cancelled, generation, session] {
    if (cancelled && cancelled()) return true;
    std::lock_guard lock(support_.state_.m);
    return !CurrentLocked(generation, session);
  };
  bool yes = AskControl(ask, name, gone);
  if (yes) {
    // As at the room's decision: full control only while the input guard works.
    auto [working, failure] = GuardHooks(support_.n_.guard);
    if (!working) {
      App::Log("support: input guard not working (" + failure + "); control refused");
      yes = false;
    }
  }
  {
    std::lock_guard lock(support_.state_.m);
    controlAsking_ = false;
    if (!CurrentLocked(generation, session))
      yes = false;
    else if (yes)
      support_.state_.room.viewOnly = false;
  }
  App::Log(std::string("support: control ") + (yes ? "granted" : "refused"));
  if (yes) support_.Changed();
  return yes;
}

bool SupportSessions::AskControl(const AskControlFn& ask, const std::string& name, const std::function<bool()>& gone) {
  try {
    auto future = ask(name, gone);
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready && !gone()) {}
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return future.get();
  } catch (const std::exception& e) {
    App::Log(std::string("support: control question failed: ") + e.what());
  }
  return false;
}

void SupportSessions::OnEnded(const std::string& reason, bool notify) {
  {
    std::lock_guard lock(support_.state_.m);
    support_.state_.room.stop = nullptr;
    if (support_.state_.phase == Phase::Ended) return;
  }
  std::string message;
  if (reason == P::NormalReason || reason == P::StoppedReason) {
    message = SupportTexts::Stopped();
  } else if (reason == P::LostReason || reason == P::TimeoutReason) {
    message = SupportTexts::Lost();
  } else if (reason == P::ReplacedReason) {
    message = Lang::Tr("다른 원격 세션이 이 지원을 대신했습니다.");
  } else if (reason == P::PeerLeftReason) {
    message = SupportTexts::Left();
  } else {
    message = Lang::Tr("지원 세션이 끝났습니다.");
  }
  support_.End(message, notify, P::NormalReason);
}

}  // namespace Pylonar::Companion
