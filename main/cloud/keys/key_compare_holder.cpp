// The key holder's side of the comparison of six-digit codes.
#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/account.h"
#include "main/cloud/keys/key_compare_holder.h"
#include "main/cloud/keys/key_names.h"
#include "main/cloud/keys/key_stop.h"
#include "main/cloud/keys/key_wire.h"
#include "main/network/http_client.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;
using Kind = AccountState::Kind;

namespace {

std::string GoneText() { return Base::Lang::Tr("기기의 요청이 더 이상 없습니다."); }
std::string TooManyText() { return Base::Lang::Tr("코드 비교 시도가 너무 많습니다. 잠시 후 다시 시도하세요."); }
std::string RefusedText() { return Base::Lang::Tr("서비스가 코드 비교를 거절했습니다."); }
std::string StatusText(int status) { return Base::Lang::TrFormat("코드 비교가 실패했습니다: {0}", status); }

// Status 409 has several meanings here, so the marker in the body decides. SendNonce, for one,
// also tells a refusal, a restart and a retry apart by their own markers.
bool KeyConflict(int status, const std::string& text) {
  return status == 409 && text.find(KeyNames::KeyChangedMarker) != std::string::npos;
}
bool Has(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

// An answer that is not a JSON object, such as an array or a null, becomes an empty object, so
// callers can look up members without checking the shape first.
Json ObjectOf(const std::string& text) {
  Json j = ::Pylonar::Base::JsonFields::Read<Json>(text);
  return j.is_object() ? j : Json::object();
}

// The cast on a pointer gives null for any other exception type instead of throwing, so such an
// exception counts as a failure that AwaitReveal may retry.
bool IsCancel(const std::exception& e) {
  auto* http = dynamic_cast<const Network::HttpError*>(&e);
  return http && http->kind() == Network::HttpError::Kind::Cancelled;
}

}  // namespace

KeyCompareHolder::KeyCompareHolder(Account& account, std::function<std::optional<std::string>()> heldKey)
    : account_(account), heldKey_(std::move(heldKey)) {}

// Gives null when the device has no record. The shared pointer keeps a record readable after it is
// erased from the map, and WatchCode compares the pointer itself to notice a replacement.
std::shared_ptr<const KeyCompareHolder::SasDoneRec> KeyCompareHolder::DoneRec(const std::string& deviceId) const {
  std::lock_guard lock(mu_);
  auto it = done_.find(deviceId);
  return it == done_.end() ? nullptr : it->second;
}

// Dropping the record makes WatchCode end its run. Dropping the sent mark as well keeps the run's
// end from sending DELETE for this comparison.
void KeyCompareHolder::ForgetSas(const std::string& deviceId) {
  std::lock_guard lock(mu_);
  done_.erase(deviceId);
  sentNonce_.erase(deviceId);
}

void KeyCompareHolder::OnSasMessage(const std::string& deviceId) {
  {
    std::lock_guard lock(mu_);
    // A counter rather than a flag: WaitForStart compares it with the value it noted before
    // sleeping, so no reset is needed and several messages in a row still read as a change.
    ++sasMessages_[deviceId];
  }
  // Called once the lock is released, because the wait condition in WaitForStart takes the same
  // mutex.
  KeyWire::WakeAll();
}

// ---------------------------------------------------------------------------------------------
// The holder's side

// One comparison run: what its rounds share, and each step of a round. A step goes on to the
// next, starts the round again or ends the run.
struct KeyCompareHolder::Run {
  enum class Next { On, Again, End };

  // References to SasRun's arguments, valid because the Run is a local of that call.
  KeyCompareHolder& self;
  const std::string& deviceId;
  const std::function<void(const SasView&)>& report;
  SasGo& go;
  const std::shared_ptr<KeyStop>& stop;
  // SasRun fills these before the first step. The raw check bytes go into the code, while their
  // Base64 form is what SendNonce posts.
  std::string account, checkBytes, check, path;
  // Counts the nonces the service accepted over all rounds of the run; -1 marks that a limit was
  // reached.
  int attempts = 0;
  // The round's values: the device's offer, the nonce sent and the latest state seen.
  std::string publicKey, commit, nonceBytes, nonce;
  // Starts as the answer to the posted nonce; AwaitReveal then replaces it with each usable poll
  // answer.
  Json latest;

  // An exception becomes status 0 with an empty text, so each step handles a lost connection in
  // its status checks: TakeOffer and SendNonce try again, WatchCode keeps the code on show.
  std::pair<std::string, int> Call(const char* method, const Json* body) {
    try {
      return self.account_.Api().HubRaw(method, path, body);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: comparison request failed: ") + e.what());
      return {std::string(), 0};
    }
  }
  Next Fail(std::string message) {
    report(SasView{SasStep::Failed, "", std::move(message)});
    return Next::End;
  }
  // Both values must match: another nonce or another commitment means the state no longer belongs
  // to this round.
  bool Echoes(const Json& j) const {
    return Base::JsonFields::Text(j, KeyNames::NonceMember) == nonce &&
           Base::JsonFields::Text(j, KeyNames::CommitMember) == commit;
  }

  // Waits until the person starts the comparison.
  Next WaitForStart() {
    // Started stays true when a round is repeated, so later rounds pass straight through unless
    // SendNonce has cleared it.
    while (!go.Started) {
      auto [text, status] = Call("GET", nullptr);
      if (status == 404 || KeyConflict(status, text)) return Next::End;
      if (status == 410) return Fail(GoneText());
      report(SasView{SasStep::Waiting, "", "", status == 200 && KeyWire::True(ObjectOf(text), KeyNames::ReadyMember)});
      // Noted before the sleep so that a signal arriving in between still shows as a difference.
      // The condition also tests Started, which covers a start made before this point. A new
      // message only leads to another GET.
      uint64_t fired = go.Fired(), messages;
      {
        std::lock_guard lock(self.mu_);
        messages = self.sasMessages_[deviceId];
      }
      if (!KeyWire::Sleep(KeyFigures::GoWaitMs, stop, [&] {
            std::lock_guard lock(self.mu_);
            return go.Fired() != fired || go.Started || self.sasMessages_[deviceId] != messages;
          })) {
        return Next::End;
      }
    }
    return Next::On;
  }

  // Reads the device's public key and commitment.
  Next TakeOffer() {
    auto [text, status] = Call("GET", nullptr);
    if (status == 0 || (status == 409 && Has(text, KeyNames::RetryMarker))) {
      // The result of the sleep can be ignored, because SasRun checks for cancellation at the top
      // of the next round.
      KeyWire::Sleep(KeyFigures::HolderRetryMs, stop);
      return Next::Again;
    }
    if (status == 410) return Fail(GoneText());
    if (status == 404 || KeyConflict(status, text)) return Next::End;
    if (status != 200) return Fail(StatusText(status));
    Json answer = ObjectOf(text);
    publicKey = Base::JsonFields::Text(answer, KeyNames::PublicKeyMember);
    commit = Base::JsonFields::Text(answer, KeyNames::CommitMember);
    // An offer without both values is treated as not there yet, and is asked for again after a
    // pause.
    if (publicKey.empty() || commit.empty()) {
      KeyWire::Sleep(KeyFigures::HolderRetryMs, stop);
      return Next::Again;
    }
    return Next::On;
  }

  // Sends a new nonce, within the run's and the device's limits.
  Next SendNonce() {
    {
      // The limit per device is a sliding window kept across runs: times older than the window
      // drop off the front, and one exactly as old as the window still counts. Hitting a limit
      // only sets attempts to -1 here, so that the report callback runs after the lock is
      // released.
      std::lock_guard lock(self.mu_);
      auto& times = self.nonceTimes_[deviceId];
      int64_t now = Sys::TickMs();
      while (!times.empty() && now - times.front() > KeyFigures::DeviceNonceWindowMs) times.pop_front();
      if (attempts >= KeyFigures::RunNonceLimit || times.size() >= KeyFigures::DeviceNonceLimit) {
        Base::App::Log("cloud: too many comparison attempts for " + deviceId.substr(0, 8));
        attempts = -1;
      }
    }
    if (attempts < 0) return Fail(TooManyText());

    // Every round draws a new nonce. The raw bytes go into the code; the Base64 text is sent and
    // compared with the echo.
    nonceBytes = E2eCrypto::Random(32);
    nonce = Base::Sealing::Base64Encode(nonceBytes);
    Json body{{KeyNames::NonceMember, nonce}, {KeyNames::CheckMember, check}};
    auto [text, status] = Call("POST", &body);
    // Only an accepted nonce counts towards the two limits, so retries after a lost connection use
    // up nothing.
    if (status == 200) {
      ++attempts;
      std::lock_guard lock(self.mu_);
      self.nonceTimes_[deviceId].push_back(Sys::TickMs());
    } else if (status == 409 && Has(text, KeyNames::RefusalMarker)) {
      return Fail(RefusedText());
    } else if (status == 429) {
      return Fail(TooManyText());
    } else if (status == 409 && Has(text, KeyNames::RestartMarker)) {
      Base::App::Log("cloud: the waiting device asks to start the comparison again");
      // Clearing this sends the next round back to waiting until the person starts again.
      go.Started = false;
      return Next::Again;
    } else if (status == 0 || (status == 409 && Has(text, KeyNames::RetryMarker))) {
      KeyWire::Sleep(KeyFigures::HolderRetryMs, stop);
      return Next::Again;
    } else if (status == 410) {
      return Fail(GoneText());
    } else if (status == 404 || KeyConflict(status, text)) {
      return Next::End;
    } else {
      return Fail(StatusText(status));
    }
    latest = ObjectOf(text);
    // Marked as sent only when the service echoes it, since this mark decides whether the run's
    // end sends DELETE.
    if (Base::JsonFields::Text(latest, KeyNames::NonceMember) == nonce) {
      std::lock_guard lock(self.mu_);
      self.sentNonce_.insert(deviceId);
    }
    return Next::On;
  }

  // Waits for the device's reveal of the nonce sent.
  Next AwaitReveal() {
    // Half the minimum makes the first wait negative, so the first poll is not held back, and
    // leaves room to subtract the clock without overflow.
    int64_t lastPoll = INT64_MIN / 2;
    while (Base::JsonFields::Text(latest, KeyNames::RevealMember).empty() && Echoes(latest)) {
      // The service may answer a long poll at once; never ask more often than the floor.
      if (!KeyWire::Sleep(lastPoll + KeyFigures::PollFloorMs - Sys::TickMs(), stop)) return Next::End;
      lastPoll = Sys::TickMs();
      try {
        // The callback holds its own copy of the shared pointer, so the stop object stays alive as
        // long as the callback does.
        auto [polled, pollStatus] =
            self.account_.Api().HubPoll(path + KeyNames::HolderPollSuffix, [stop = stop] { return stop->Cancelled(); });
        if (pollStatus == 404 || pollStatus == 410 || KeyConflict(pollStatus, polled)) return Next::End;
        Json object = ::Pylonar::Base::JsonFields::Read<Json>(polled);
        if (pollStatus == 200 && object.is_object()) {
          latest = object;
        } else if (!KeyWire::Sleep(KeyFigures::HolderRetryMs, stop)) {
          return Next::End;
        }
      } catch (const std::exception& e) {
        if (IsCancel(e) || stop->Cancelled()) return Next::End;
        Base::App::Log(std::string("cloud: comparison poll failed: ") + e.what());
        if (!KeyWire::Sleep(KeyFigures::HolderRetryMs, stop)) return Next::End;
      }
    }
    // The loop also ends when the values changed, so they are checked again before the reveal is
    // used.
    if (!Echoes(latest) || Base::JsonFields::Text(latest, KeyNames::PublicKeyMember) != publicKey) return Next::Again;
    return Next::On;
  }

  // Checks the reveal against the commitment and shows the code; a round is over once it is
  // not the code to compare any more.
  Next ShowCode() {
    std::string reveal;
    try {
      reveal = E2eCrypto::Decode(Base::JsonFields::Text(latest, KeyNames::RevealMember));
    } catch (const std::exception&) {
      // A reveal that cannot be decoded is handled like one that does not match.
      reveal.clear();
    }
    // The commitment was read before the nonce was sent, so a device cannot pick its reveal to
    // suit the nonce.
    if (reveal.empty() || !E2eCrypto::CheckCommit(commit, publicKey, reveal)) {
      Base::App::Log("cloud: the comparison reveal does not match the commitment of " + deviceId.substr(0, 8));
      report(SasView{SasStep::Mismatch});
      return Next::End;
    }
    std::string code = E2eCrypto::SasCode(account, deviceId, publicKey, nonceBytes, reveal, checkBytes);
    // Stored before CodeReady is reported, so whoever reacts to the report already finds the
    // record.
    auto rec = std::make_shared<const SasDoneRec>(SasDoneRec{publicKey, code, nonce});
    {
      std::lock_guard lock(self.mu_);
      self.done_[deviceId] = rec;
    }
    report(SasView{SasStep::CodeReady, code});
    return WatchCode(rec);
  }

  // The code is shown: watch that the values stay while the person compares.
  Next WatchCode(const std::shared_ptr<const SasDoneRec>& rec) {
    for (;;) {
      if (!KeyWire::Sleep(KeyFigures::CodeCheckMs, stop, [&] { return self.DoneRec(deviceId) != rec; }))
        return Next::End;
      const auto held = self.DoneRec(deviceId);
      // The key went to the device in a box for this code: the comparison has served. Starting
      // again would hand the device a new nonce, and the device would refuse the box it is
      // about to take.
      if (!held) return Next::End;
      if (held == rec) {
        auto [now, nowStatus] = Call("GET", nullptr);
        if (nowStatus == 404 || nowStatus == 410 || KeyConflict(nowStatus, now)) return Next::End;
        // Other statuses, including 0 for no answer, leave the code on show. A 409 with the retry
        // marker goes on to the restart below.
        if (nowStatus != 200 && !(nowStatus == 409 && Has(now, KeyNames::RetryMarker))) continue;
        Json current = ObjectOf(now);
        if (nowStatus == 200 && Echoes(current) &&
            Base::JsonFields::Text(current, KeyNames::PublicKeyMember) == publicKey)
          continue;
      }
      Base::App::Log("cloud: the comparison with " + deviceId.substr(0, 8) + " changed; starting again");
      {
        std::lock_guard lock(self.mu_);
        auto it = self.done_.find(deviceId);
        // Erases only this round's record; another one may have taken its place since the check
        // above.
        if (it != self.done_.end() && it->second == rec) self.done_.erase(it);
      }
      return Next::Again;
    }
  }
};

void KeyCompareHolder::SasRun(const std::string& deviceId, const std::function<void(const SasView&)>& report, SasGo& go,
                              const std::shared_ptr<KeyStop>& stop) {
  {
    std::lock_guard lock(mu_);
    done_.erase(deviceId);
  }
  Run run{*this, deviceId, report, go, stop};
  run.account = account_.Record().AccountId();
  if (run.account.empty()) return report(SasView{SasStep::Failed});
  auto key = heldKey_();
  if (!key) return report(SasView{SasStep::NoKey});
  run.checkBytes = E2eCrypto::KeyCheck(*key);
  // Only the check value derived from the key is needed from here on.
  KeyWire::Wipe(*key);
  run.check = Base::Sealing::Base64Encode(run.checkBytes);
  run.path = KeyWire::DevicePath(deviceId, KeyNames::SasSuffix);

  // However the run ends: its record goes, and a nonce it sent is taken back.
  struct End {
    KeyCompareHolder* self;
    const std::string& device;
    const std::string& path;
    ~End() {
      bool sent;
      {
        std::lock_guard lock(self->mu_);
        self->done_.erase(device);
        sent = self->sentNonce_.erase(device) > 0;
      }
      if (!sent) return;
      try {
        auto [text, status] = self->account_.Api().HubRaw("DELETE", path);
        Base::App::Log("cloud: comparison of " + device.substr(0, 8) + " taken back: " + std::to_string(status));
      } catch (const std::exception& e) {
        Base::App::Log(std::string("cloud: taking the comparison back failed: ") + e.what());
      }
    }
  } end{this, deviceId, run.path};

  using Next = Run::Next;
  // Each step runs only if the one before returned On. If SendNonce returns Again, for example,
  // AwaitReveal and ShowCode are skipped and a new round reads the offer afresh.
  for (;;) {
    if (stop->Cancelled()) return;
    if (run.WaitForStart() == Next::End) return;
    report(SasView{SasStep::Started});
    Next next = run.TakeOffer();
    if (next == Next::On) next = run.SendNonce();
    if (next == Next::On) next = run.AwaitReveal();
    if (next == Next::On) next = run.ShowCode();
    if (next == Next::End) return;
  }
}

}  // namespace Pylonar::Cloud
