/*
 * Takes one invite through a single pass on a detached worker: create it, poll for an offer, ask
 * the owner, answer the offer, hand over the peer. Make starts Run, which goes on into Poll, which
 * goes on into Offered at most once. Stop and Decide act from other threads and meet the worker
 * through the stop flag, the decision gate and the fields under mu_. Cloud calls and the owner's
 * callbacks run with mu_ released, so a long poll does not block Id or Decide. The invite must be
 * owned by a shared_ptr before Make, because its threads hold references to it.
 */
#include "main/webremote/friends/friend_invite.h"

#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/account_api.h"
#include "main/cloud/account/endpoints.h"
#include "main/link/link.h"
#include "main/webremote/game/video_channel.h"
#include "platform/clock.h"
#include "platform/wait_deadline.h"

namespace Pylonar::Web {
namespace {

void Log(const std::string& line) { Base::App::Log("friend invite: " + line); }


}  // namespace

std::string FriendInvite::JoinLink(const std::string& joinCode) {
  const std::string page = Base::Prefs::GetString(JoinPageSetting, "");
  // The escaped code is appended directly, so a page from the setting has to end where the code
  // belongs, as the default does: "/join?code=" gives "/join?code=ABC123XYZ".
  return (page.empty() ? Cloud::Endpoints::ApiBase() + JoinPagePath : page) + Cloud::AccountApi::Escape(joinCode);
}

FriendInvite::FriendInvite(std::shared_ptr<InviteCloud> cloud, std::function<void(const Json&)> report,
                           std::function<bool()> canAccept, OnFriend onFriend, MakePeer makePeer)
    : cloud_(std::move(cloud)),
      report_(std::move(report)),
      canAccept_(std::move(canAccept)),
      onFriend_(std::move(onFriend)),
      makePeer_(std::move(makePeer)),
      finished_(done_.get_future().share()) {
  if (!makePeer_) makePeer_ = [] { return Link::RtcPeer::Create({}, true); };
}

FriendInvite::~FriendInvite() {
  if (!started_.load()) return;
  stop_.Request();
}

void FriendInvite::Make() {
  // A second Make does nothing. A second worker would also set done_ twice, which throws.
  if (started_.exchange(true)) return;
  std::thread([self = shared_from_this()] {
    try {
      self->Run();
    } catch (const std::exception& e) {
      Log(std::string("the invite failed: ") + e.what());
    }
    // Set after the catch, so a Run that threw still lets Wait finish.
    self->done_.set_value();
  }).detach();
}

bool FriendInvite::Wait(int64_t ms) {
  std::shared_future<void> ended;
  {
    std::lock_guard lock(mu_);
    // A copy is taken under the lock because Stop may store endDone_ meanwhile. It stays invalid
    // when Stop made no end call, and then only the worker is waited for.
    ended = endDone_;
  }
  // One deadline for both threads, on the clock the futures' waits are timed by.
  const auto until = Sys::WaitDeadline(ms);
  if (ended.valid() && ended.wait_until(until) != std::future_status::ready) return false;
  return !started_.load() || finished_.wait_until(until) == std::future_status::ready;
}

std::string FriendInvite::Id() const {
  std::lock_guard lock(mu_);
  return id_;
}

std::string FriendInvite::Path(const char* suffix) const {
  std::lock_guard lock(mu_);
  return Prefix + Cloud::AccountApi::Escape(id_) + suffix;  // the id comes from the cloud's answer
}

void FriendInvite::Report(const Json& message) {
  // After a stop the owner hears nothing more, which spares the callers a check before each
  // report.
  if (stop_.Requested() || !report_) return;
  report_(message);
}

// Sends a call that a stop cancels. The code is copied first, so mu_ is free while the call runs.
InviteCloud::Reply FriendInvite::Call(const std::string& method, const std::string& path, const Json* body,
                                      bool withAccount) {
  std::string code;
  {
    std::lock_guard lock(mu_);
    code = code_;
  }
  return cloud_->Call(method, path, body, withAccount, code, [this] { return stop_.Requested(); });
}

void FriendInvite::Decide(bool accept) {
  std::optional<Cloud::Gate<bool>> gate;
  {
    std::lock_guard lock(mu_);
    // The copy shares its state with the gate Offered waits on, so opening it here wakes the
    // worker. Before an offer there is no gate and the answer is dropped.
    gate = decision_;
  }
  if (gate) gate->Open(accept);
}

void FriendInvite::Stop(const std::string& reason) {
  if (stop_.Requested()) return;
  // The flag goes up before the gate opens: Offered wakes, sees the stop and leaves. In the other
  // order it could take this for the owner's own refusal and send and report a decline.
  stop_.Request();
  Decide(false);
  // Without an id there is nothing to address an end call to. After a handover the worker makes
  // the end call itself, with JoinedReason.
  if (Id().empty() || handedOver_.load()) return;
  // The end call outlives the stop; it keeps the invite alive while it runs, and Wait waits
  // for it too.
  auto ended = std::make_shared<std::promise<void>>();
  {
    std::lock_guard lock(mu_);
    // Stored before the thread starts, so a Wait that follows Stop finds it.
    endDone_ = ended->get_future().share();
  }
  std::thread([self = shared_from_this(), reason, ended] {
    self->End(reason);
    ended->set_value();
  }).detach();
}

void FriendInvite::Run() {
  try {
    Json body{{"kind", "play"}, {"version", 1}, {DeviceKey, cloud_->DeviceName()}};
    auto r = Call("POST", CreatePath, &body, true);
    if (stop_.Requested()) return;
    if (r.status == 200 && r.json) {
      int64_t lifetime = DefaultLifetimeS;
      // A missing or non-numeric lifetime leaves 600 s. A fraction is cut, so 30.7 becomes 30.
      if (auto it = r.json->find(LifetimeKey); it != r.json->end() && it->is_number())
        lifetime = static_cast<int64_t>(it->get<double>());
      {
        std::lock_guard lock(mu_);
        id_ = Base::JsonFields::Text(*r.json, IdKey);
        code_ = Base::JsonFields::Text(*r.json, CodeKey);
        expiry_ = Sys::TickMs() + lifetime * 1000;
      }
      Log("made, " + std::to_string(lifetime) + " s");
      Report(Json{{TypeKey, InviteType}, {StateKey, Ready}, {JoinCodeKey, Base::JsonFields::Text(*r.json, JoinCodeKey)},
                  {LifetimeKey, lifetime}});
      Poll();
      return;
    }
    Log("not made: HTTP " + std::to_string(r.status) + (r.json ? " " + Base::JsonFields::Text(*r.json, ErrorKey) : std::string()));
    // Any other status ends as FailedError, and so does a 200 whose body is not a JSON object.
    const char* error = r.status == 403 ? Forbidden : r.status == 429 ? TooMany : FailedError;
    Report(Json{{TypeKey, InviteType}, {StateKey, Failed}, {ErrorKey, error}});
  } catch (const std::exception& e) {
    // A stop can make the running call throw; that is not a failure to tell the owner about.
    if (stop_.Requested()) return;
    Log(std::string("not made: ") + e.what());
    Report(Json{{TypeKey, InviteType}, {StateKey, Failed}, {ErrorKey, FailedError}});
  }
}

void FriendInvite::Poll() {
  int failures = 0;
  auto failed = [this](const char* error) { Report(Json{{TypeKey, InviteType}, {StateKey, Failed}, {ErrorKey, error}}); };
  while (!stop_.Requested()) {
    int64_t expiry;
    {
      std::lock_guard lock(mu_);
      expiry = expiry_;
    }
    // With a lifetime of 30 s the invite ends once more than 35,000 ms have passed since it was
    // made. The owner is told first, because the end call may take up to EndLimitMs.
    if (Sys::TickMs() > expiry + ExpiryGraceMs) {
      failed(Expired);
      End(Expired);
      return;
    }
    InviteCloud::Reply r;
    const int64_t asked = Sys::TickMs();
    try {
      r = Call("GET", Path(PollSuffix), nullptr, false);
    } catch (const std::exception& e) {
      if (stop_.Requested()) return;
      Log(std::string("a poll failed: ") + e.what());
      // Status 0 matches none of the answers below, so a transport failure is counted and retried
      // like a bad status.
      r = {};
    }
    if (stop_.Requested()) return;
    // The cloud no longer serves the invite, so no end call follows, unlike at expiry above.
    if (r.status == 403 || r.status == 404 || r.status == 410) {
      failed(Expired);
      return;
    }
    if (r.status == 200 && r.json) {
      // Only failures in a row count; one good poll clears them.
      failures = 0;
      auto closed = r.json->find(ClosedKey);
      if (closed != r.json->end() && closed->is_boolean() && closed->get<bool>()) {
        failed(Expired);
        return;
      }
      const std::string offer = Base::JsonFields::Text(*r.json, OfferKey);
      // The cloud holds a poll open until something happens: the next one goes out at once,
      // but never sooner than the floor after the last one (a cloud that answers at once must
      // not make this a busy loop).
      if (offer.empty()) {
        // An answer after 120 ms leaves 380 ms to wait; one held for 20 s gives a negative value
        // and the next poll goes out at once.
        const int64_t early = PollFloorMs - (Sys::TickMs() - asked);
        if (early > 0 && !Cloud::ClockSleep(early, &stop_)) return;
        continue;
      }
      std::string name;
      if (auto s = r.json->find(SenderKey); s != r.json->end() && s->is_object()) name = Base::JsonFields::Text(*s, NameKey);
      Offered(offer, Link::PylonarLink::CleanText(name, NameMax));
      return;
    }
    // Ten failures are retried, RetryMs apart; the eleventh gives up.
    if (++failures > MaxFailedPolls) {
      failed(FailedError);
      return;
    }
    if (!Cloud::ClockSleep(RetryMs, &stop_)) return;
  }
}

void FriendInvite::Offered(const std::string& offer, std::string name) {
  if (name.empty()) name = Base::Lang::Tr("친구");
  Cloud::Gate<bool> gate;
  {
    std::lock_guard lock(mu_);
    // The gate is in place before the owner is asked, so a Decide made from inside the report
    // callback already finds it.
    decision_ = gate;
  }
  Report(Json{{TypeKey, FriendType}, {StateKey, Asking}, {NameKey, name}});
  // A timeout or a stop wakes the wait without Opened and counts as a refusal. The check below
  // then separates the stop from the refusal.
  const bool accepted = gate.Wait(DecideMs, &stop_) == Cloud::Gate<bool>::Woke::Opened && gate.Value().value_or(false);
  if (stop_.Requested()) return;
  Log(name + (accepted ? " was let in" : " was not let in"));
  try {
    Json body{{DecisionKey, accepted ? Accept : Decline}};
    Call("POST", Path(DecideSuffix), &body, false);
  } catch (const std::exception& e) {
    Log(std::string("the decision was not sent: ") + e.what());
  }
  if (!accepted) {
    Report(Json{{TypeKey, FriendType}, {StateKey, EndedState}, {ReasonKey, Declined}});
    return;
  }
  // Asked only now, because the owner may have taken up to two minutes to decide and things may
  // have changed since.
  if (canAccept_ && !canAccept_()) {
    End(Busy);
    return;
  }
  Report(Json{{TypeKey, FriendType}, {StateKey, Connecting}, {NameKey, name}});
  std::shared_ptr<Link::RtcPeer> peer;
  try {
    peer = makePeer_();
    const std::string answer = peer->Answer(offer);
    Json body{{AnswerKey, answer}};
    auto r = Call("POST", Path(AnswerSuffix), &body, false);
    // Thrown so that a refused answer takes the same way out as a missing channel: dispose,
    // report, end.
    if (r.status != 200) throw std::runtime_error("the answer was refused: HTTP " + std::to_string(r.status));
    Link::RtcPeer::PipePtr pipe = peer->AwaitPipe(PipeWaitMs);
    if (!pipe) throw std::runtime_error("no channel");
    // A page that opens its video channel beside its own may have the video channel open here
    // first: the friend's own channel is the first other one, and the video channels taken on
    // the way are told once the friend is handed over, as channels opened later are (kept as
    // unheard where the friend's session does not listen yet).
    std::vector<Link::RtcPeer::PipePtr> early;
    if (pipe->Label() == Game::VideoChannel::Label) {
      // The exchange empties `pipe`, which makes the loop below look for another channel, for up
      // to PipeWaitMs more.
      early.push_back(std::exchange(pipe, nullptr));
      const int64_t until = Sys::TickMs() + PipeWaitMs;
      while (!pipe && !stop_.Requested() && Sys::TickMs() < until) {
        for (auto& opened : peer->TakeUnheard()) {
          // The first channel with another label becomes the friend's own. Whatever opened besides
          // it, video or not, is kept for TellOpened.
          if (!pipe && opened->Label() != Game::VideoChannel::Label) pipe = opened;
          else early.push_back(opened);
        }
        if (!pipe && !Cloud::ClockSleep(ChannelLookMs, &stop_)) break;
      }
      if (!pipe && !stop_.Requested()) throw std::runtime_error("no channel of the friend's own");
    }
    if (stop_.Requested()) {
      // Nobody has taken over the peer yet, so the worker has to dispose of it.
      peer->Dispose();
      return;
    }
    // Set before the end call, so a Stop from here on does not send a second one with another
    // reason.
    handedOver_ = true;
    End(JoinedReason);
    if (onFriend_) onFriend_(peer, pipe, name);
    // Comes after onFriend_, which gives the owner its chance to start listening on the peer.
    for (const auto& opened : early) peer->TellOpened(opened);
  } catch (const std::exception& e) {
    // Null when makePeer_ itself threw. The peer is disposed of before the stop check, so a
    // stopped invite releases it too.
    if (peer) peer->Dispose();
    if (stop_.Requested()) return;
    Log(std::string("the friend did not join: ") + e.what());
    Report(Json{{TypeKey, FriendType}, {StateKey, EndedState}, {ReasonKey, JoinFailed}});
    End(JoinFailed);
  }
}

// Goes to cloud_ directly with a time limit of its own, since Call would be cancelled at once
// after a Stop. Exceptions end here because Stop runs this on a bare thread, where one that
// escaped would terminate the process.
void FriendInvite::End(const std::string& reason) {
  try {
    const int64_t until = Sys::TickMs() + EndLimitMs;
    Json body{{ReasonKey, reason}};
    std::string code;
    {
      std::lock_guard lock(mu_);
      code = code_;
    }
    cloud_->Call("POST", Path(EndSuffix), &body, false, code, [until] { return Sys::TickMs() >= until; });
  } catch (const std::exception& e) {
    Log(std::string("ending it failed: ") + e.what());
  }
}

}  // namespace Pylonar::Web
