#include "main/serve/support/support.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/cloud/account/call_guard.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/room_reply.h"
#include "main/serve/support/support_room_client.h"
#include "main/serve/support/support_protocol.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace P = RoomProtocol;
using Base::App;
using Base::Lang;
using nlohmann::json;

namespace {

// The room service's messages.
std::string RoomGoneText() { return Lang::Tr("지원 방이 더 이상 없습니다."); }
std::string LeftText() { return Lang::Tr("지원자가 나갔습니다."); }
std::string RefusedText() { return Lang::Tr("지원 요청을 거절했습니다."); }
std::string DeviceRemovedText() { return Lang::Tr("지원자의 PC가 계정에서 제거되어 지원 세션이 끝났습니다."); }
std::string AccountRemovedText() { return Lang::Tr("지원자의 계정이 삭제되어 지원 세션이 끝났습니다."); }
std::string LostText() { return Lang::Tr("지원 연결이 끊어졌습니다."); }
std::string StoppedText() { return Lang::Tr("지원을 중단했습니다."); }
std::string UnknownHelperText() { return Lang::Tr("알 수 없는 지원자"); }
std::string ExpiredText() { return Lang::Tr("아무도 들어오지 않아 지원 방이 닫혔습니다."); }

using P::NumberOf;
using P::TextOf;

// Runs `fn` on a thread of its own that keeps the object alive.
template <class Fn>
void Detach(Fn fn) {
  std::thread(std::move(fn)).detach();
}

template <class T>
std::optional<T> AwaitFuture(std::future<T>& future, const Sys::CancelSource& cancel) {
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (cancel.IsCancelled()) return std::nullopt;
  }
  return future.get();
}

// The guard's hooks (working, failure text); without a guard none work.
std::pair<bool, std::string> GuardHooks(const std::shared_ptr<SupportGuard>& guard) {
  return guard ? guard->HooksWorking() : std::pair<bool, std::string>{false, "no input guard"};
}

}  // namespace

// --- The object.

const char* Support::PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Idle: return "Idle";
    case Phase::Making: return "Making";
    case Phase::Waiting: return "Waiting";
    case Phase::Joining: return "Joining";
    case Phase::Asking: return "Asking";
    case Phase::Connecting: return "Connecting";
    case Phase::Connected: return "Connected";
    case Phase::Ended: return "Ended";
  }
  return "?";
}

std::shared_ptr<Support> Support::Create(Neighbours n) {
  auto support = std::shared_ptr<Support>(new Support(std::move(n)));
  support->scope_ = P::DefaultScope;
  return support;
}

Support::~Support() = default;

void Support::SetAskAccept(AskAcceptFn fn) {
  std::lock_guard lock(m_);
  askAccept_ = std::move(fn);
}

void Support::SetAskFile(AskFileFn fn) {
  std::lock_guard lock(m_);
  askFile_ = std::move(fn);
}

void Support::SetAskControl(AskControlFn fn) {
  std::lock_guard lock(m_);
  askControl_ = std::move(fn);
}

bool Support::GrantControl(uint32_t generation, uint32_t session, const std::function<bool()>& cancelled) {
  auto current = [&] {
    std::lock_guard lock(m_);
    return generation_ == generation && sessions_ == session;
  };
  AskControlFn ask;
  std::string name;
  {
    std::lock_guard lock(m_);
    if (generation_ != generation || sessions_ != session) return false;
    if (!viewOnly_) return true;  // nothing to grant
    // One question on the screen at a time; a helper asking again meanwhile gets no.
    if (controlAsking_ || !askControl_) return false;
    controlAsking_ = true;
    ask = askControl_;
    name = helperName_.empty() ? UnknownHelperText() : helperName_;
  }
  auto gone = [cancelled, current] { return (cancelled && cancelled()) || !current(); };
  bool yes = false;
  try {
    auto future = ask(name, gone);
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready && !gone()) {
    }
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) yes = future.get();
  } catch (const std::exception& e) {
    App::Log(std::string("support: control question failed: ") + e.what());
  }
  if (yes) {
    // As at the room's decision: full control only while the input guard works.
    auto [working, failure] = GuardHooks(n_.guard);
    if (!working) {
      App::Log("support: input guard not working (" + failure + "); control refused");
      yes = false;
    }
  }
  {
    std::lock_guard lock(m_);
    controlAsking_ = false;
    if (generation_ != generation || sessions_ != session) yes = false;
    else if (yes) viewOnly_ = false;
  }
  App::Log(std::string("support: control ") + (yes ? "granted" : "refused"));
  if (yes) Changed();
  return yes;
}

#define PYLONAR_SUPPORT_GETTER(type, name, field) \
  type Support::name() const {                    \
    std::lock_guard lock(m_);                     \
    return field;                                 \
  }
PYLONAR_SUPPORT_GETTER(Support::Phase, GetPhase, phase_)
PYLONAR_SUPPORT_GETTER(std::string, Status, status_)
PYLONAR_SUPPORT_GETTER(std::string, Code, code_)
PYLONAR_SUPPORT_GETTER(std::string, HelperName, helperName_)
PYLONAR_SUPPORT_GETTER(std::string, HelperLabel, helperLabel_)
PYLONAR_SUPPORT_GETTER(std::string, Scope, scope_)
PYLONAR_SUPPORT_GETTER(std::string, Decision, decision_)
PYLONAR_SUPPORT_GETTER(bool, ViewOnly, viewOnly_)
PYLONAR_SUPPORT_GETTER(uint32_t, Serial, serial_)
PYLONAR_SUPPORT_GETTER(uint32_t, Generation, generation_)
PYLONAR_SUPPORT_GETTER(int64_t, Deadline, deadline_)
PYLONAR_SUPPORT_GETTER(int64_t, HeldUntil, heldUntil_)
#undef PYLONAR_SUPPORT_GETTER

std::string Support::HostName() {
  const char* named = std::getenv(HostNameVariable);
  if (named && *named) return named;
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string name(buf);
  return name.substr(0, name.find('.'));
}

int64_t Support::PollDelay(int failures, bool connected) {
  if (!connected) return FailureWaitMs;
  return std::min<int64_t>(static_cast<int64_t>(failures) * FailureWaitMs, MaxBackOffMs);
}

// --- Phases and ending.

void Support::SetPhase(Phase phase, const std::string& text) {
  {
    std::lock_guard lock(m_);
    phase_ = phase;
    if (!(text.empty() && phase == Phase::Ended)) status_ = text;
  }
  App::Log(std::string("support: phase ") + PhaseName(phase) + (text.empty() ? "" : " " + text));
  Changed();
}

void Support::End(const std::string& message, bool notify, const std::string& reason) {
  Left left;
  {
    std::lock_guard lock(m_);
    if (phase_ == Phase::Ended && !cancel_) return;
    left = TakeRoomLocked();
    code_.clear();
  }
  // A running session owns the peer.
  if (left.stop) {
    left.stop(reason);
  } else if (left.peer) {
    left.peer->Dispose();
  }
  SetPhase(Phase::Ended, message);
  if (notify && !left.id.empty()) {
    Detach([self = shared_from_this(), id = left.id, token = left.token] { self->EndRoom(id, token, P::HostRole); });
  }
}

Support::Left Support::TakeRoomLocked() {
  Left left;
  if (cancel_) cancel_->Cancel();
  cancel_.reset();
  ++generation_;
  left.stop = std::move(stop_);
  stop_ = nullptr;
  left.peer = std::move(peer_);
  peer_.reset();
  left.id = std::move(roomId_);
  left.token = std::move(roomToken_);
  left.served = served_;
  roomId_.clear();
  roomToken_.clear();
  // The helper's name and label are the room's: the next room's come from the next room.
  helperName_.clear();
  helperLabel_.clear();
  decision_.clear();
  peerSeen_.clear();
  consentedPeer_.clear();
  lastOffer_.clear();
  serial_ = 0;
  viewOnly_ = false;
  served_ = false;
  scope_ = P::DefaultScope;
  return left;
}

void Support::Cancel(const std::string& message) { End(message.empty() ? StoppedText() : message, true, P::NormalReason); }

void Support::OnSessionEnded(const std::string& reason, bool notify) {
  {
    std::lock_guard lock(m_);
    stop_ = nullptr;
    if (phase_ == Phase::Ended) return;
  }
  std::string message;
  if (reason == P::NormalReason || reason == P::StoppedReason) {
    message = StoppedText();
  } else if (reason == P::LostReason || reason == P::TimeoutReason) {
    message = LostText();
  } else if (reason == P::ReplacedReason) {
    message = Lang::Tr("다른 원격 세션이 이 지원을 대신했습니다.");
  } else if (reason == P::PeerLeftReason) {
    message = LeftText();
  } else {
    message = Lang::Tr("지원 세션이 끝났습니다.");
  }
  End(message, notify, P::NormalReason);
}

std::optional<std::pair<std::string, std::string>> Support::LeaveRoom() {
  Left left;
  {
    std::lock_guard lock(m_);
    if (roomId_.empty() && !cancel_) return std::nullopt;
    left = TakeRoomLocked();
  }
  if (left.stop) left.stop(P::NormalReason);
  if (left.peer) left.peer->Dispose();
  if (left.id.empty()) return std::nullopt;
  return std::make_pair(left.id, left.token);
}

std::future<void> Support::Close() {
  return std::async(std::launch::async, [self = shared_from_this()] {
    auto teardown = [last = self->n_.lastTeardown] {
      if (!last) return;
      auto done = last();
      if (done.valid()) done.wait_for(std::chrono::milliseconds(TeardownWaitMs));
    };
    Left left;
    {
      std::lock_guard lock(self->m_);
      if (!self->roomId_.empty()) left = self->TakeRoomLocked();
    }
    if (left.id.empty()) {
      teardown();
      return;
    }
    if (left.stop) left.stop(P::NormalReason);
    if (left.peer) left.peer->Dispose();
    auto ending = std::async(std::launch::async, [self, id = left.id, token = left.token] {
      self->EndRoom(id, token, P::CloseReason);
    });
    if (left.served) teardown();
    ending.wait();
  });
}

void Support::EndRoom(const std::string& id, const std::string& token, const std::string& reason) {
  try {
    App::Log("support: end call " + std::to_string(RoomClient::EndRoom(id, token, reason)));
  } catch (const std::exception& e) {
    App::Log(std::string("support: end call failed: ") + e.what());
  }
}

void Support::EndFailure(const std::exception& error) {
  if (NoteHeld(error)) return SetPhase(Phase::Ended, error.what());
  SetPhase(Phase::Ended, Lang::Tr("오류") + " (" + error.what() + ")");
}

bool Support::NoteHeld(const std::exception& error) {
  const auto* held = dynamic_cast<const Cloud::CallHeldException*>(&error);
  if (!held) return false;
  std::lock_guard lock(m_);
  heldUntil_ = std::max(heldUntil_, held->HeldUntilTick());
  return true;
}

// --- Make and join.

std::future<void> Support::Make() {
  return std::async(std::launch::async, [self = shared_from_this()] { self->RunMake(); });
}

void Support::RunMake() {
  // While the request guard holds the room calls a new room's polls would be refused at once.
  if (const int64_t left = HeldUntil() - Sys::TickMs(); left > 0) {
    SetPhase(Phase::Ended, Lang::TrFormat("요청이 너무 많아 잠시 멈췄습니다. {0}초 뒤에 다시 공유할 수 있습니다.", (left + 999) / 1000));
    return;
  }
  if (auto room = LeaveRoom()) EndRoom(room->first, room->second, P::NewRoomReason);
  Sys::CancelSource cancel;
  {
    std::lock_guard lock(m_);
    cancel_ = cancel;
  }
  SetPhase(Phase::Making, "");
  try {
    auto reply = RoomClient::Call("POST", P::MakePath, json{{P::RoleKey, P::HostRole}, {P::NameKey, HostName()}}, cancel.Token(), "");
    if (cancel.IsCancelled()) return;
    if (reply.status == 429) {
      bool daily = reply.object && TextOf(*reply.object, P::ErrorKey) == P::DailyLimitError;
      SetPhase(Phase::Ended, daily ? Lang::Tr("오늘 만들 수 있는 지원 방을 모두 사용했습니다.")
                                   : Lang::Tr("요청이 너무 많습니다. 잠시 후 다시 시도하세요."));
      return;
    }
    if (reply.status != 200 || !reply.object) {
      SetPhase(Phase::Ended, Lang::TrFormat("지원 방을 만들지 못했습니다 (HTTP {0}).", reply.status));
      return;
    }
    const P::MadeRoom made = P::ReadMadeRoom(*reply.object, DefaultLifetimeS);
    {
      std::lock_guard lock(m_);
      roomId_ = made.Id;
      roomToken_ = made.Token;
      code_ = made.Code;
      deadline_ = Sys::TickMs() + made.LifetimeS * 1000;
    }
    App::Log("support: room made, code " + Mask(made.Code) + ", lifetime " + std::to_string(made.LifetimeS) + " s");
    SetPhase(Phase::Waiting, Lang::Tr("지원자를 기다리는 중…"));
    Detach([self = shared_from_this(), cancel] { self->Poll(cancel); });
  } catch (const std::exception& e) {
    if (!cancel.IsCancelled()) EndFailure(e);
  }
}

std::future<void> Support::Join(const std::string& code) {
  std::string digits;
  for (char c : code) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.size() != 9) {
    {
      std::lock_guard lock(m_);
      status_ = Lang::Tr("지원 코드는 9자리 숫자입니다.");
    }
    Changed();
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
  return std::async(std::launch::async, [self = shared_from_this(), digits] { self->RunJoin(digits); });
}

void Support::ReadPeer(const json& reply, bool announce) {
  auto peer = reply.find(P::PeerKey);
  if (peer == reply.end() || !peer->is_object()) return;
  std::string name = CleanText(TextOf(*peer, P::NameKey), HelperNameMax);
  std::string label = CleanLabel(TextOf(*peer, P::LabelKey));
  const std::string seen = peer->dump();
  bool changed = false;
  {
    std::lock_guard lock(m_);
    if (decision_.empty()) {
      // Before the local user's decision the names are the room's own peer's, as it reads now.
      if (seen != peerSeen_ || name != helperName_ || label != helperLabel_) {
        helperName_ = name;
        helperLabel_ = label;
        changed = true;
      }
      peerSeen_ = seen;
    } else if (seen != consentedPeer_) {
      // A peer other than the one the local user let in (the room announced another one): the
      // next offer asks again, and no control granted before carries over. The room holds one
      // helper, so the same announcement is the same helper, named or not: its next offer (the
      // relayed attempt after a failed direct one) is not asked about again.
      App::Log("support: a new helper in the room; asking again");
      helperName_ = name;
      helperLabel_ = label;
      peerSeen_ = seen;
      consentedPeer_.clear();
      decision_.clear();
      viewOnly_ = true;
      scope_ = P::DefaultScope;
      changed = true;
    }
  }
  if (changed && announce) Changed();
}

void Support::RunJoin(const std::string& digits) {
  if (auto room = LeaveRoom()) EndRoom(room->first, room->second, P::JoinedReason);
  Sys::CancelSource cancel;
  {
    std::lock_guard lock(m_);
    cancel_ = cancel;
    code_.clear();
  }
  SetPhase(Phase::Joining, "");
  try {
    auto reply = RoomClient::Call("POST", P::JoinPath,
                      json{{P::CodeKey, digits}, {P::RoleKey, P::HostRole}, {P::NameKey, HostName()}}, cancel.Token(), "");
    if (cancel.IsCancelled()) return;
    switch (reply.status) {
      case 410: SetPhase(Phase::Ended, Lang::Tr("이 지원 코드는 만료되었습니다.")); return;
      case 409: SetPhase(Phase::Ended, Lang::Tr("이 지원 방에는 이미 다른 사람이 들어와 있습니다.")); return;
      case 429: SetPhase(Phase::Ended, Lang::Tr("시도가 너무 많습니다. 잠시 후 다시 시도하세요.")); return;
      default: break;
    }
    if (reply.status != 200 || !reply.object) {
      SetPhase(Phase::Ended, Lang::TrFormat("지원 방에 들어가지 못했습니다 (HTTP {0}).", reply.status));
      return;
    }
    {
      std::lock_guard lock(m_);
      roomId_ = TextOf(*reply.object, P::RoomIdKey);
      roomToken_ = TextOf(*reply.object, P::RoomTokenKey);
    }
    ReadPeer(*reply.object, false);
    App::Log("support: joined room, helper " + HelperName());
    SetPhase(Phase::Connecting, Lang::Tr("연결하는 중…"));
    Detach([self = shared_from_this(), cancel] { self->Poll(cancel); });
  } catch (const std::exception& e) {
    if (!cancel.IsCancelled()) EndFailure(e);
  }
}

// --- The poll loop.

void Support::Poll(Sys::CancelSource cancel) {
  int failures = 0;
  bool troubled = false;  // the waiting text says the room is not reached
  P::RoomCursor cursor;
  while (!cancel.IsCancelled()) {
    std::string id, token;
    {
      std::lock_guard lock(m_);
      id = roomId_;
      token = roomToken_;
    }
    const std::string path = P::RoomPrefix + id + P::EventsSuffix + cursor.Query();
    bool failed = false;
    try {
      cursor.Sent(Sys::TickMs());
      auto reply = RoomClient::Call("GET", path, std::nullopt, cancel.Token(), token);
      if (cancel.IsCancelled()) break;
      if (reply.status == 410 && reply.object && EndedByHelpersAccount(TextOf(*reply.object, P::ReasonKey))) return;
      if (reply.status == 403 || reply.status == 404 || reply.status == 410) {
        End(WaitedOut() ? ExpiredText() : RoomGoneText(), false, P::NormalReason);
        return;
      }
      if (reply.status == 200 && reply.object) {
        const json& r = *reply.object;
        const bool held = cursor.Take(r, Sys::TickMs());
        auto ended = r.find(P::EndedKey);
        if (ended != r.end() && ended->is_boolean() && ended->get<bool>()) {
          std::string reason = TextOf(r, P::ReasonKey);
          if (reason == P::PeerLeftReason) {
            End(LeftText(), false, P::PeerLeftReason);
          } else if (reason == P::RefusedReason) {
            End(RefusedText(), false, P::NormalReason);
          } else if (!EndedByHelpersAccount(reason)) {
            End(GetPhase() == Phase::Connected ? LostText() : RoomGoneText(), false, P::NormalReason);
          }
          return;
        }
        ReadPeer(r, true);
        std::string offer = TextOf(r, P::OfferKey);
        if (!offer.empty()) {
          uint32_t serial = 0;
          {
            std::lock_guard lock(m_);
            if (offer != lastOffer_) {
              lastOffer_ = offer;
              serial = ++serial_;
            }
          }
          if (serial) Detach([self = shared_from_this(), offer, serial, cancel] { self->OnOffer(offer, serial, cancel); });
        } else if (WaitedOut()) {
          End(ExpiredText(), true, P::NormalReason);
          return;
        }
        if (held) {
          failures = 0;
          if (troubled) troubled = !ShowWaiting(Lang::Tr("지원자를 기다리는 중…"));
          continue;
        }
        // The service did not hold the poll: asking again at once would only repeat it.
        App::Log("support: the room service answered the poll at once without news");
      }
      failed = true;
    } catch (const std::exception& e) {
      if (cancel.IsCancelled()) break;
      App::Log(std::string("support: poll failed: ") + e.what());
      failed = true;
      if (NoteHeld(e)) {
        // The guard refuses every poll until its hold ends: a waiting room says so now, a
        // session under way polls again once the hold is over.
        if (GetPhase() != Phase::Connected) {
          End(e.what(), false, P::NormalReason);
          return;
        }
        cancel.Wait(std::max<int64_t>(0, HeldUntil() - Sys::TickMs()));
        continue;
      }
    }
    if (failed) {
      ++failures;
      // The person waiting with the code learns that the room is not reached for now.
      if (!troubled) troubled = ShowWaiting(Lang::Tr("지원 서비스와 연결에 문제가 있습니다."));
      bool connected = GetPhase() == Phase::Connected;
      if (failures > MaxFailures && !connected) {
        End(Lang::Tr("지원 서비스에 연결할 수 없습니다."), false, P::NormalReason);
        return;
      }
      cancel.Wait(PollDelay(failures, connected));
    }
  }
}

bool Support::EndedByHelpersAccount(const std::string& reason) {
  if (reason == P::DeviceRemovedReason) End(DeviceRemovedText(), false, P::DeviceRemovedReason);
  else if (reason == P::AccountRemovedReason) End(AccountRemovedText(), false, P::AccountRemovedReason);
  else return false;
  return true;
}

bool Support::ShowWaiting(const std::string& text) {
  {
    std::lock_guard lock(m_);
    if (phase_ != Phase::Waiting) return false;
    status_ = text;
  }
  Changed();
  return true;
}

bool Support::WaitedOut() const {
  std::lock_guard lock(m_);
  return phase_ == Phase::Waiting && Sys::TickMs() > deadline_;
}

// --- Offers.

std::optional<json> Support::RelayServers(const Sys::CancelSource& cancel, const std::string& id,
                                          const std::string& token) {
  auto reply = RoomClient::Call("POST", P::RoomPrefix + id + P::RelaySuffix, json::object(), cancel.Token(), token);
  if (reply.status == 200 && reply.object) return reply.object;
  return std::nullopt;
}

void Support::OnOffer(std::string offer, uint32_t serial, Sys::CancelSource cancel) {
  std::lock_guard gate(offerGate_);
  auto current = [&] { return !cancel.IsCancelled() && Serial() == serial; };
  if (!current()) return;
  std::string id, token;
  {
    std::lock_guard lock(m_);
    id = roomId_;
    token = roomToken_;
  }
  try {
    if (Decision().empty() && !Decide(id, token, cancel)) return;
    if (!current()) return;
    SetPhase(Phase::Connecting, Lang::Tr("연결하는 중…"));
    const Relay relay = TakeRelay(id, token, cancel);
    if (!current()) return;
    auto peer = AnswerOffer(offer, relay, id, token, cancel);
    if (!peer) return;
    App::Log("support: answered offer " + std::to_string(serial));
    Detach([self = shared_from_this(), peer, serial, cancel, expiry = relay.expiry] { self->Serve(peer, serial, cancel, expiry); });
  } catch (const std::exception& e) {
    App::Log(std::string("support: offer failed: ") + e.what());
  }
}

bool Support::Decide(const std::string& id, const std::string& token, const Sys::CancelSource& cancel) {
  SetPhase(Phase::Asking, Lang::Tr("지원자를 들일지 묻는 중…"));
  AskAcceptFn ask;
  std::string name, label;
  {
    std::lock_guard lock(m_);
    ask = askAccept_;
    name = helperName_.empty() ? UnknownHelperText() : helperName_;
    label = helperLabel_;
  }
  std::string answer = P::Refuse;
  if (ask) {
    auto future = ask(name, label);
    auto got = AwaitFuture(future, cancel);
    if (!got) return false;
    answer = *got;
  }
  if (cancel.IsCancelled()) return false;
  std::string decision = answer, scope = P::DefaultScope;
  size_t bar = answer.find('|');
  if (bar != std::string::npos && bar >= 1) {
    decision = answer.substr(0, bar);
    scope = answer.substr(bar + 1);
  }
  if (decision != P::FullControl && decision != P::ViewOnly) decision = P::Refuse;
  if (decision == P::FullControl) {
    auto [working, failure] = GuardHooks(n_.guard);
    if (!working) {
      App::Log("support: input guard not working (" + failure + "); view only");
      decision = P::ViewOnly;
    }
  }
  {
    std::lock_guard lock(m_);
    scope_ = scope;
  }
  App::Log("support: decision " + decision);
  auto reply = RoomClient::Call("POST", P::RoomPrefix + id + P::DecisionSuffix, json{{P::DecisionKey, decision}}, cancel.Token(), token);
  if (cancel.IsCancelled()) return false;
  if (decision == P::Refuse) {
    End(RefusedText(), false, P::NormalReason);
    return false;
  }
  if (reply.status != 200) {
    End(RoomGoneText(), false, P::NormalReason);
    return false;
  }
  std::lock_guard lock(m_);
  decision_ = decision;
  viewOnly_ = decision == P::ViewOnly;
  consentedPeer_ = peerSeen_;
  return true;
}

Support::Relay Support::TakeRelay(const std::string& id, const std::string& token, const Sys::CancelSource& cancel) {
  // The helper's relay for every offer: its candidates go beside the direct ones, so that a
  // path without direct UDP connects at once.
  Relay taken;
  try {
    if (auto relay = RelayServers(cancel, id, token)) {
      const auto& read = n_.readIceServers;
      taken.ice = read ? read(*relay) : std::vector<std::string>{};
      auto lifetime = NumberOf(*relay, P::LifetimeKey);
      if (lifetime && *lifetime >= 1) taken.expiry = Sys::TickMs() + *lifetime * 1000;
      if (!taken.ice->empty()) {
        App::Log("support: relay servers came");
      } else {
        App::Log("support: no relay servers: " + TextOf(*relay, P::RefusalKey));
        taken.ice.reset();
      }
    } else {
      App::Log("support: relay servers refused");
    }
  } catch (const std::exception& e) {
    App::Log(std::string("support: relay servers failed: ") + e.what());
  }
  return taken;
}

std::shared_ptr<SupportPeer> Support::AnswerOffer(const std::string& offer, const Relay& relay, const std::string& id,
                                                  const std::string& token, const Sys::CancelSource& cancel) {
  const auto& make = n_.newPeer;
  if (!make) throw std::runtime_error("no WebRTC peer");
  auto peer = make(relay.ice);
  std::shared_ptr<SupportPeer> old;
  {
    std::lock_guard lock(m_);
    old = std::move(peer_);
    peer_ = peer;
  }
  if (old) old->Dispose();
  std::string answer = peer->Answer(offer);
  if (cancel.IsCancelled()) return nullptr;
  auto reply = RoomClient::Call("POST", P::RoomPrefix + id + P::AnswerSuffix, json{{P::AnswerKey, answer}}, cancel.Token(), token);
  if (cancel.IsCancelled()) return nullptr;
  if (reply.status != 200) {
    End(RoomGoneText(), false, P::NormalReason);
    return nullptr;
  }
  return peer;
}

// --- Serving.

void Support::Serve(std::shared_ptr<SupportPeer> peer, uint32_t serial, Sys::CancelSource cancel, int64_t relayExpiry) {
  try {
    auto pipe = peer->AwaitPipe(PipeWaitMs);
    bool replaced;
    {
      std::lock_guard lock(m_);
      replaced = peer_ != peer;
    }
    if (cancel.IsCancelled() || replaced) {
      peer->Dispose();
      return;
    }
    SupportServing::Request request;
    uint32_t generation, session;
    std::string id, token;
    {
      std::lock_guard lock(m_);
      generation = generation_;
      session = ++sessions_;
      id = roomId_;
      token = roomToken_;
      request.helperName = helperName_.empty() ? UnknownHelperText() : helperName_;
      request.viewOnly = viewOnly_;
      request.scope = scope_;
    }
    std::weak_ptr<Support> weak = shared_from_this();
    request.peer = peer;
    request.pipe = pipe;
    request.relayExpiry = relayExpiry;
    // A session that a later offer's session replaced ends without ending the room.
    request.ended = [weak, generation, session](const std::string& reason, bool notify) {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->m_);
        if (self->generation_ != generation || self->sessions_ != session) return;
      }
      self->OnSessionEnded(reason, notify);
    };
    request.relayRefresh = [weak, cancel, id, token] {
      return std::async(std::launch::async, [weak, cancel, id, token]() -> std::optional<json> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        try {
          return self->RelayServers(cancel, id, token);
        } catch (const std::exception& e) {
          App::Log(std::string("support: relay refresh failed: ") + e.what());
          return std::nullopt;
        }
      });
    };
    request.fileAsk = [weak, name = request.helperName](const std::string& file, int64_t size, std::function<bool()> cancelled) {
      AskFileFn ask;
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->m_);
        ask = self->askFile_;
      }
      if (ask) return ask(name, file, size, std::move(cancelled));
      std::promise<std::string> declined;
      declined.set_value(P::FileDeclined);
      return declined.get_future();
    };
    // The question runs on a thread of its own: the serving session may drop the future.
    request.controlAsk = [weak, generation, session](std::function<bool()> cancelled) {
      auto answer = std::make_shared<std::promise<bool>>();
      auto future = answer->get_future();
      Detach([weak, generation, session, cancelled = std::move(cancelled), answer] {
        auto self = weak.lock();
        answer->set_value(self && self->GrantControl(generation, session, cancelled));
      });
      return future;
    };
    const auto& serve = n_.serve;
    if (!serve) throw std::runtime_error("no support serving");
    auto stop = serve(std::move(request));
    bool stale;
    {
      std::lock_guard lock(m_);
      stale = generation_ != generation;
      if (!stale) {
        stop_ = stop;
        served_ = true;
      }
    }
    if (stale) {
      // The room ended while the session was starting.
      if (stop) stop(P::NormalReason);
      return;
    }
    SetPhase(Phase::Connected, Lang::Tr("지원자가 연결되었습니다."));
  } catch (const std::exception& e) {
    App::Log("support: serving offer " + std::to_string(serial) + " failed: " + e.what());
    bool currentPeer;
    {
      std::lock_guard lock(m_);
      currentPeer = peer_ == peer;
      if (currentPeer) peer_.reset();
    }
    if (currentPeer) peer->Dispose();
  }
  if (!cancel.Wait(ConnectLimitMs)) return;
  if (Serial() == serial && GetPhase() == Phase::Connecting) End(Lang::Tr("지원자와 연결하지 못했습니다."), true, P::NormalReason);
}

}  // namespace Pylonar::Companion
