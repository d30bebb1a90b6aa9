/*
 * Keeps one long poll after another running against the room's events and turns each reply into a
 * room change, an offer handed on or the end of the session. Run repeats Once, whose result says
 * whether to poll again, to go through Failed's count and wait, or to stop. The room's fields are
 * shared with the offer threads and used under the state's lock, while the failure count and the
 * cursor belong to the loop alone. A path that returns Over has either ended the session itself or
 * found the work cancelled.
 */
#include "main/serve/support/support_poll.h"

#include <algorithm>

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

namespace {

std::string WaitingText() { return Lang::Tr("지원자를 기다리는 중…"); }
std::string ExpiredText() { return Lang::Tr("아무도 들어오지 않아 지원 방이 닫혔습니다."); }

}  // namespace

// Before a session is connected the wait stays at 2000 ms. Once connected it grows with each
// failure in a row: 3 give 6000 ms, and from 15 on it is held at 30000 ms.
int64_t RoomPoll::PollDelay(int failures, bool connected) {
  if (!connected) return FailureWaitMs;
  return std::min<int64_t>(static_cast<int64_t>(failures) * FailureWaitMs, MaxBackOffMs);
}

void RoomPoll::Run() {
  while (!cancel_.IsCancelled()) {
    const Next next = Once();
    // Failed runs only for a failed poll, since it counts and waits as well as deciding whether to
    // go on.
    if (next == Next::Over || (next == Next::Failed && !Failed())) return;
  }
}

RoomPoll::Next RoomPoll::Once() {
  std::string id, token;
  {
    std::lock_guard lock(support_.state_.m);
    id = support_.state_.room.id;
    token = support_.state_.room.token;
  }
  const std::string path = P::RoomPrefix + id + P::EventsSuffix + cursor_.Query();
  try {
    // The sending time is noted before the call and compared on arrival in Take, which tells a
    // poll that the service held from one it answered at once.
    cursor_.Sent(Sys::TickMs());
    auto reply = support_.rooms_.Call("GET", path, std::nullopt, cancel_.Token(), token);
    if (cancel_.IsCancelled()) return Next::Over;
    return Read(reply);
  } catch (const std::exception& e) {
    // A cancelled call may end by throwing; that is no failure of the service and must be neither
    // counted nor shown.
    if (cancel_.IsCancelled()) return Next::Over;
    return Refused(e);
  }
}

RoomPoll::Next RoomPoll::Read(const RoomClient::Reply& reply) {
  // Looked at before the general case below, because 410 is also in that list and would end the
  // session with a less exact text and reason.
  if (reply.status == 410 && reply.object && EndedByHelpersAccount(P::TextOf(*reply.object, P::ReasonKey)))
    return Next::Over;
  if (reply.status == 403 || reply.status == 404 || reply.status == 410) {
    support_.End(WaitedOut() ? ExpiredText() : SupportTexts::RoomGone(), false, P::NormalReason);
    return Next::Over;
  }
  if (reply.status != 200 || !reply.object) return Next::Failed;
  const json& r = *reply.object;
  const bool held = cursor_.Take(r, Sys::TickMs());
  if (EndedIn(r)) return Next::Over;
  bool changed;
  {
    std::lock_guard lock(support_.state_.m);
    // The peer is read before the offer: one reply can bring both, and the offer's thread takes
    // the helper's name for its question from the room.
    changed = support_.state_.room.ReadPeer(r);
  }
  if (changed) support_.Changed();
  // TakeOffer comes first so that an offer arriving just after the deadline still counts as a
  // helper, and the room is not closed as expired.
  if (!TakeOffer(r) && WaitedOut()) {
    support_.End(ExpiredText(), true, P::NormalReason);
    return Next::Over;
  }
  if (!held) {
    // The service did not hold the poll: asking again at once would only repeat it.
    App::Log("support: the room service answered the poll at once without news");
    return Next::Failed;
  }
  // Reset only by a poll that was held, so replies that keep coming at once without news add up to
  // the failure limit like real failures.
  failures_ = 0;
  // The flag is cleared only if the normal text could be shown. In another phase it stays set, and
  // the next good poll tries again.
  if (troubled_) troubled_ = !ShowWaiting(WaitingText());
  return Next::Poll;
}

bool RoomPoll::EndedIn(const json& reply) {
  auto ended = reply.find(P::EndedKey);
  if (ended == reply.end() || !ended->is_boolean() || !ended->get<bool>()) return false;
  const std::string reason = P::TextOf(reply, P::ReasonKey);
  if (reason == P::PeerLeftReason) {
    support_.End(SupportTexts::Left(), false, P::PeerLeftReason);
  } else if (reason == P::RefusedReason) {
    support_.End(SupportTexts::Refused(), false, P::NormalReason);
  } else if (!EndedByHelpersAccount(reason)) {
    // Any other reason, a missing one included, reads as a lost connection if a session was under
    // way and as a vanished room if not.
    support_.End(Connected() ? SupportTexts::Lost() : SupportTexts::RoomGone(), false, P::NormalReason);
  }
  return true;
}

bool RoomPoll::TakeOffer(const json& reply) {
  std::string offer = P::TextOf(reply, P::OfferKey);
  if (offer.empty()) return false;
  uint32_t serial = 0;
  {
    std::lock_guard lock(support_.state_.m);
    auto& room = support_.state_.room;
    // An offer equal to the last one starts nothing, but still counts as present in the result. A
    // new one raises the serial, which makes every earlier offer still in its steps stale.
    if (offer != room.lastOffer) {
      room.lastOffer = offer;
      serial = ++room.serial;
    }
  }
  if (serial) {
    // Detached because the offer may wait for the person's answer, and the loop must go on polling
    // to notice the room's end or a newer offer meanwhile.
    Detach([self = support_.shared_from_this(), offer, serial, cancel = cancel_] {
      self->offers_.OnOffer(offer, serial, cancel);
    });
  }
  return true;
}

RoomPoll::Next RoomPoll::Refused(const std::exception& error) {
  App::Log(std::string("support: poll failed: ") + error.what());
  // An error that is not a hold of the call guard is treated as an ordinary failed poll.
  if (!support_.state_.NoteHeld(error)) return Next::Failed;
  // The guard refuses every poll until its hold ends: a waiting room says so now, a session
  // under way polls again once the hold is over.
  if (!Connected()) {
    support_.End(error.what(), false, P::NormalReason);
    return Next::Over;
  }
  // If the hold has already run out the difference is negative and becomes 0. The wait is not
  // counted as a failure.
  cancel_.Wait(std::max<int64_t>(0, support_.HeldUntil() - Sys::TickMs()));
  return Next::Poll;
}

bool RoomPoll::Failed() {
  ++failures_;
  // The person waiting with the code learns that the room is not reached for now.
  if (!troubled_) troubled_ = ShowWaiting(Lang::Tr("지원 서비스와 연결에 문제가 있습니다."));
  const bool connected = Connected();
  // Without a session, 20 failures are each followed by 2000 ms, about 40 s in waits, and the 21st
  // gives the room up. A connected session is never given up here, since it can work without the
  // room service.
  if (failures_ > MaxFailures && !connected) {
    support_.End(Lang::Tr("지원 서비스에 연결할 수 없습니다."), false, P::NormalReason);
    return false;
  }
  cancel_.Wait(PollDelay(failures_, connected));
  return true;
}

// True means that End has already been called, so callers only have to stop. It serves both ways
// such an end arrives: a 410 reply and the ended flag in a normal one.
bool RoomPoll::EndedByHelpersAccount(const std::string& reason) {
  if (reason == P::DeviceRemovedReason) {
    support_.End(Lang::Tr("지원자의 PC가 계정에서 제거되어 지원 세션이 끝났습니다."), false, P::DeviceRemovedReason);
  } else if (reason == P::AccountRemovedReason) {
    support_.End(Lang::Tr("지원자의 계정이 삭제되어 지원 세션이 끝났습니다."), false, P::AccountRemovedReason);
  } else {
    return false;
  }
  return true;
}

bool RoomPoll::ShowWaiting(const std::string& text) {
  {
    std::lock_guard lock(support_.state_.m);
    // Checked under the same lock as the write, so the text can't replace the status of a phase
    // that began in between. Changed is called after the lock is released.
    if (support_.state_.phase != Phase::Waiting) return false;
    support_.state_.status = text;
  }
  support_.Changed();
  return true;
}

bool RoomPoll::WaitedOut() const {
  std::lock_guard lock(support_.state_.m);
  // Only the waiting phase can expire; once a helper is being asked about or connected, the
  // deadline no longer matters.
  return support_.state_.phase == Phase::Waiting && Sys::TickMs() > support_.state_.deadline;
}

bool RoomPoll::Connected() const { return support_.GetPhase() == Phase::Connected; }

}  // namespace Pylonar::Companion
