/*
 * Takes one WebRTC offer from the helper through consent, relay lookup and answer, and then hands
 * the new peer to the sessions. OnOffer drives the steps and holds gate_ throughout, so a later
 * offer waits until the earlier one has returned. Room data is shared with the poll loop and is
 * read or written under the state's lock, which is released before a call to the service or a
 * question to the person. Each slow step is followed by a check for cancellation or a newer
 * serial, because either can come while the step waits.
 */
#include "main/serve/support/support_offers.h"

#include <chrono>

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

// Looks at the future every 50 ms, so a cancellation is noticed within about that time even if the
// person never answers. An exception stored in the future comes out of get() and reaches the
// caller.
template <class T>
std::optional<T> AwaitFuture(std::future<T>& future, const Sys::CancelSource& cancel) {
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (cancel.IsCancelled()) return std::nullopt;
  }
  return future.get();
}

// The person's answer as a decision the room knows (anything else refuses) and its scope.
std::pair<std::string, std::string> ReadAnswer(const std::string& answer) {
  // "full|mon:1" has its bar at 4 and gives "full" with scope "mon:1"; plain "view" keeps the
  // default scope. A bar at 0 is not split off, so "|mon:1" stays whole, matches no decision and
  // becomes a refusal.
  std::string decision = answer, scope = P::DefaultScope;
  size_t bar = answer.find('|');
  if (bar != std::string::npos && bar >= 1) {
    decision = answer.substr(0, bar);
    scope = answer.substr(bar + 1);
  }
  if (decision != P::FullControl && decision != P::ViewOnly) decision = P::Refuse;
  return {decision, scope};
}

}  // namespace

void SupportOffers::SetAskAccept(AskAcceptFn fn) {
  // Ask copies the function under this same lock, so it can be replaced while offers run; a
  // question already put keeps the function it started with.
  std::lock_guard lock(support_.state_.m);
  askAccept_ = std::move(fn);
}

std::optional<json> SupportOffers::RelayServers(const Sys::CancelSource& cancel, const std::string& id,
                                                const std::string& token) const {
  auto reply = support_.rooms_.Call("POST", P::RoomPrefix + id + P::RelaySuffix, json::object(), cancel.Token(), token);
  if (reply.status == 200 && reply.object) return reply.object;
  return std::nullopt;
}

void SupportOffers::OnOffer(std::string offer, uint32_t serial, Sys::CancelSource cancel) {
  std::lock_guard gate(gate_);
  // Must be called without the state's lock held by this thread. The serial grows with each new
  // offer, so a mismatch means that a later one is waiting at the gate.
  auto current = [&] { return !cancel.IsCancelled() && support_.Serial() == serial; };
  if (!current()) return;
  std::string id, token, decision;
  {
    std::lock_guard lock(support_.state_.m);
    id = support_.state_.room.id;
    token = support_.state_.room.token;
  }
  try {
    {
      std::lock_guard lock(support_.state_.m);
      decision = support_.state_.room.decision;
    }
    // The decision is filled in only once the room service has accepted a consent. While it stays
    // set, a further offer, such as one for a reconnect, goes straight to connecting without a new
    // question.
    if (decision.empty() && !Decide(id, token, serial, cancel)) return;
    if (!support_.SetLivePhase(cancel, Phase::Connecting, SupportTexts::Connecting(), LiveSerial(serial))) return;
    const Relay relay = TakeRelay(id, token, cancel);
    // The relay call may have waited long enough for a newer offer to arrive. Going on would put a
    // peer for the old offer in place of the room's present one.
    if (!current()) return;
    auto peer = AnswerOffer(offer, relay, id, token, cancel);
    if (!peer) return;
    App::Log("support: answered offer " + std::to_string(serial));
    // Serving waits for the helper's channel, so it runs detached; done here it would keep gate_
    // locked and block the next offer. The captured shared pointer keeps the support object alive
    // for as long as the serving uses it.
    Detach([self = support_.shared_from_this(), peer, serial, cancel, expiry = relay.expiry] {
      self->sessions_.Serve(peer, serial, cancel, expiry);
    });
  } catch (const std::exception& e) {
    // A failure ends this offer only, not the room. If it came before the decision was stored, the
    // next offer asks the person again.
    App::Log(std::string("support: offer failed: ") + e.what());
  }
}

std::optional<std::string> SupportOffers::Ask(const Sys::CancelSource& cancel) {
  AskAcceptFn ask;
  std::string name, label;
  {
    std::lock_guard lock(support_.state_.m);
    ask = askAccept_;
    name = support_.state_.room.ShownHelper();
    label = support_.state_.room.helperLabel;
  }
  // With nobody to ask, the answer is a refusal, so a helper never gets in without a question
  // having been answered.
  if (!ask) return std::string(P::Refuse);
  auto future = ask(name, label);
  return AwaitFuture(future, cancel);
}

std::function<bool()> SupportOffers::LiveSerial(uint32_t serial) const {
  // Takes no lock itself: SetLivePhase gets it as a condition to test together with the phase
  // change, so an outdated offer can't overwrite the phase of a newer one.
  return [this, serial] { return support_.state_.room.serial == serial; };
}

// Runs question, guard check, service call and storing in that order. The room's decision is
// written last, so that every earlier return leaves it empty.
bool SupportOffers::Decide(const std::string& id, const std::string& token, uint32_t serial,
                           const Sys::CancelSource& cancel) {
  if (!support_.SetLivePhase(cancel, Phase::Asking, Lang::Tr("지원자를 들일지 묻는 중…"), LiveSerial(serial)))
    return false;
  const auto answer = Ask(cancel);
  if (!answer || cancel.IsCancelled()) return false;
  auto [decision, scope] = ReadAnswer(*answer);
  if (decision == P::FullControl) {
    // Full control needs working input hooks. When the guard reports a failure, "full" is lowered
    // to "view" before it is sent, so the room and the local state hold the same decision.
    auto [working, failure] = GuardHooks(support_.n_.guard);
    if (!working) {
      App::Log("support: input guard not working (" + failure + "); view only");
      decision = P::ViewOnly;
    }
  }
  {
    std::lock_guard lock(support_.state_.m);
    support_.state_.room.scope = scope;
  }
  App::Log("support: decision " + decision);
  auto reply = support_.rooms_.Call("POST", P::RoomPrefix + id + P::DecisionSuffix, json{{P::DecisionKey, decision}},
                                    cancel.Token(), token);
  if (cancel.IsCancelled()) return false;
  // Tested before the status: the refusal has been sent to the room by now, and the person's no
  // ends the session whatever status came back.
  if (decision == P::Refuse) {
    support_.End(SupportTexts::Refused(), false, P::NormalReason);
    return false;
  }
  if (reply.status != 200) {
    support_.End(SupportTexts::RoomGone(), false, P::NormalReason);
    return false;
  }
  std::lock_guard lock(support_.state_.m);
  auto& room = support_.state_.room;
  // Reached only after status 200. The consent is tied to the peer seen at this moment, under one
  // lock with the decision, so that readers of the room never see one without the other.
  room.decision = decision;
  room.viewOnly = decision == P::ViewOnly;
  room.consentedPeer = room.peerSeen;
  return true;
}

// Gives a result in every case: a refused or failed request is logged and leaves ice unset, and
// the offer goes on without relay servers.
SupportOffers::Relay SupportOffers::TakeRelay(const std::string& id, const std::string& token,
                                              const Sys::CancelSource& cancel) {
  // The helper's relay for every offer: its candidates go beside the direct ones, so that a
  // path without direct UDP connects at once.
  Relay taken;
  try {
    if (auto relay = RelayServers(cancel, id, token)) {
      const auto& read = support_.n_.readIceServers;
      taken.ice = read ? read(*relay) : std::vector<std::string>{};
      auto lifetime = P::NumberOf(*relay, P::LifetimeKey);
      // The lifetime is scaled from seconds to tick milliseconds: 600 gives an expiry 600000 ms
      // from now. A missing lifetime or one below 1 leaves 0, which stands for no known end.
      if (lifetime && *lifetime >= 1) taken.expiry = Sys::TickMs() + *lifetime * 1000;
      if (!taken.ice->empty()) {
        App::Log("support: relay servers came");
      } else {
        App::Log("support: no relay servers: " + P::TextOf(*relay, P::RefusalKey));
        // An empty list becomes no list, so the peer is made just as if the relay request had been
        // refused.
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

std::shared_ptr<SupportPeer> SupportOffers::AnswerOffer(const std::string& offer, const Relay& relay,
                                                        const std::string& id, const std::string& token,
                                                        const Sys::CancelSource& cancel) {
  const auto& make = support_.n_.newPeer;
  // Thrown rather than returned, so that OnOffer's catch logs the reason.
  if (!make) throw std::runtime_error("no WebRTC peer");
  auto peer = make(relay.ice);
  std::shared_ptr<SupportPeer> old;
  {
    std::lock_guard lock(support_.state_.m);
    // The room holds the new peer before its answer exists. The old one is taken out in the same
    // step and disposed of after the lock is released, so closing it doesn't hold up other users
    // of the state.
    old = std::exchange(support_.state_.room.peer, peer);
  }
  if (old) old->Dispose();
  std::string answer = peer->Answer(offer);
  // Answer blocks until gathering is done, so the room's work may have been cancelled meanwhile;
  // the answer is then not sent.
  if (cancel.IsCancelled()) return nullptr;
  auto reply = support_.rooms_.Call("POST", P::RoomPrefix + id + P::AnswerSuffix, json{{P::AnswerKey, answer}},
                                    cancel.Token(), token);
  if (cancel.IsCancelled()) return nullptr;
  if (reply.status != 200) {
    support_.End(SupportTexts::RoomGone(), false, P::NormalReason);
    return nullptr;
  }
  return peer;
}

}  // namespace Pylonar::Companion
