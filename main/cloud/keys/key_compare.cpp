// The comparison of six-digit codes: the key holder's side (SasRun), the waiting device's side
// (SasWait) and what the person answers on the waiting device.
#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/keys/account_keys.h"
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

// The service uses 409 for several conditions of a comparison, so the marker decides. Tests for
// this case stand beside 404 and end a run without a message, unlike the retry and restart
// markers.
bool KeyConflict(int status, const std::string& text) {
  return status == 409 && text.find(AccountKeys::KeyChangedMarker) != std::string::npos;
}
bool Has(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

// A body that is not a JSON object becomes an empty one, so the callers can look up members
// without testing the type first.
Json ObjectOf(const std::string& text) {
  Json j = ::Pylonar::Base::JsonFields::Read<Json>(text);
  return j.is_object() ? j : Json::object();
}

bool IsCancel(const std::exception& e) {
  auto* http = dynamic_cast<const Network::HttpError*>(&e);
  return http && http->kind() == Network::HttpError::Kind::Cancelled;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The comparison values of the device key entry

std::string AccountKeys::EntryText(const char* member) const {
  Json record = account_.RecordCopy();
  auto it = record.find(Account::DeviceKeysEntry);
  if (it == record.end() || !it->is_object()) return {};
  // The entry is stamped with its owner. After a change of account the values left by the other
  // account read as empty and cannot take part in a comparison.
  if (Account::TextOf(*it, Account::OwnerMember) != Account::TextOf(record, Account::AccountIdEntry)) return {};
  return Account::TextOf(*it, member);
}

// A null value erases its member. A missing entry is not created, because these values mean
// nothing without the key pair they sit beside. All members change in one edit, so a nonce is not
// stored without its check value.
void AccountKeys::SetKeyMembers(const std::map<std::string, std::optional<std::string>>& members) {
  bool changed = false;
  account_.EditRecord([&](Json& r) {
    auto it = r.find(Account::DeviceKeysEntry);
    if (it == r.end() || !it->is_object()) return;
    for (const auto& [name, value] : members) {
      if (value) (*it)[name] = *value;
      else it->erase(name);
    }
    changed = true;
  });
  if (changed) account_.SaveAccount();
}

// The code is rebuilt from the stored nonce, check value and secret, so it can be shown again
// after a restart. Null means that one of them is missing or damaged, which TakeBox takes as a
// reason to refuse a box.
std::optional<std::string> AccountKeys::PendingSasCode(const std::string& accountId) {
  std::string nonce = EntryText(ReceivedNonceMember), check = EntryText(ReceivedCheckMember);
  auto [publicKey, privateKey] = account_.DeviceKeys(accountId);
  KeyWire::Wipe(privateKey);
  auto secretB64 = account_.OpenSealed(Account::DeviceKeysEntry, SecretMember);
  if (nonce.empty() || check.empty() || publicKey.empty() || !secretB64) return std::nullopt;
  auto secret = Base::Sealing::Base64Decode(*secretB64);
  if (!secret || secret->size() != E2eCrypto::KeySize) return std::nullopt;
  try {
    std::string code = E2eCrypto::SasCode(accountId, account_.DeviceId(), publicKey, E2eCrypto::Decode(nonce), *secret,
                                          E2eCrypto::Decode(check));
    KeyWire::Wipe(*secret);
    return code;
  } catch (const std::exception&) {
    KeyWire::Wipe(*secret);
    return std::nullopt;
  }
}

bool AccountKeys::SasConfirmed() const {
  std::string confirmed = EntryText(ConfirmedNonceMember);
  // The confirmation is the nonce that was confirmed, not a plain flag. If a later comparison
  // brings another nonce, the old confirmation stops matching by itself. The first test keeps two
  // empty values from counting as confirmed.
  return !confirmed.empty() && confirmed == EntryText(ReceivedNonceMember);
}

std::string AccountKeys::ShownCode() const {
  std::lock_guard lock(mu_);
  return shownCode_.value_or("");
}

void AccountKeys::SetShownCode(std::optional<std::string> code) {
  {
    // The mutex is released before CodeChanged, since a handler will want to read ShownCode, which
    // locks it.
    std::lock_guard lock(mu_);
    if (shownCode_ == code) return;
    shownCode_ = std::move(code);
  }
  CodeChanged();
}

std::shared_ptr<const AccountKeys::SasDoneRec> AccountKeys::DoneRec(const std::string& deviceId) const {
  std::lock_guard lock(mu_);
  auto it = done_.find(deviceId);
  return it == done_.end() ? nullptr : it->second;
}

void AccountKeys::ForgetSas(const std::string& deviceId) {
  std::lock_guard lock(mu_);
  done_.erase(deviceId);
  // Forgetting the sent nonce also tells the end of SasRun that there is nothing to take back, so
  // it sends no DELETE for this comparison.
  sentNonce_.erase(deviceId);
}

void AccountKeys::OnSasMessage(const std::string& deviceId) {
  {
    std::lock_guard lock(mu_);
    // Counting messages, not setting a flag, lets a waiting run compare with its own earlier
    // reading and needs no reset. The wake follows the unlock because SasRun's wait condition
    // takes mu_ while the wait mutex is held; waking under mu_ would lock the two in the opposite
    // order.
    ++sasMessages_[deviceId];
  }
  KeyWire::WakeAll();
}

void AccountKeys::SetActive(bool active) {
  active_ = active;
  account_.SetActive(active);
  if (!active) return;
  // SasWait sleeps while the PC is unused and watches this counter, so a return to use starts the
  // comparison without waiting out the sleep.
  ++activeWake_;
  KeyWire::WakeAll();
}

// ---------------------------------------------------------------------------------------------
// The holder's side

void AccountKeys::SasRun(const std::string& deviceId, const std::function<void(const SasView&)>& report, SasGo& go,
                         const std::shared_ptr<KeyStop>& stop) {
  {
    std::lock_guard lock(mu_);
    // A record of an earlier run is removed first, so GiveKey cannot use an old comparison while a
    // new one is under way.
    done_.erase(deviceId);
  }
  std::string account = account_.AccountId();
  if (account.empty()) return report(SasView{SasStep::Failed});
  auto key = HeldKey();
  if (!key) return report(SasView{SasStep::NoKey});
  // The run needs the key's check value and not the key, so this copy is wiped before the long
  // wait begins.
  std::string checkBytes = E2eCrypto::KeyCheck(*key);
  KeyWire::Wipe(*key);
  std::string check = Base::Sealing::Base64Encode(checkBytes);
  std::string path = DevicePath(deviceId, SasSuffix);
  int attempts = 0;

  // A request that throws is turned into status 0, which the steps below treat as a passing
  // failure to retry, not as an answer from the service.
  auto call = [&](const char* method, const Json* body) -> std::pair<std::string, int> {
    try {
      return account_.HubRaw(method, path, body);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: comparison request failed: ") + e.what());
      return {std::string(), 0};
    }
  };
  auto fail = [&](std::string message) { report(SasView{SasStep::Failed, "", std::move(message)}); };
  // However the run ends: its record goes, and a nonce it sent is taken back.
  struct End {
    AccountKeys* self;
    const std::string& device;
    const std::string& path;
    ~End() {
      bool sent;
      {
        std::lock_guard lock(self->mu_);
        self->done_.erase(device);
        // A nonce is still listed here if it was sent and ForgetSas has not cleared it. The DELETE
        // is sent after the lock is released, so a slow request does not block other users of mu_.
        sent = self->sentNonce_.erase(device) > 0;
      }
      if (!sent) return;
      try {
        auto [text, status] = self->account_.HubRaw("DELETE", path);
        Base::App::Log("cloud: comparison of " + device.substr(0, 8) + " taken back: " + std::to_string(status));
      } catch (const std::exception& e) {
        Base::App::Log(std::string("cloud: taking the comparison back failed: ") + e.what());
      }
    }
  } end{this, deviceId, path};

  for (;;) {
    if (stop->Cancelled()) return;
    // Waiting for the start.
    while (!go.Started) {
      auto [text, status] = call("GET", nullptr);
      if (status == 404 || KeyConflict(status, text)) return;
      if (status == 410) return fail(GoneText());
      // While the person has not started, the view is refreshed on each round; a failed request
      // shows as "not ready" and the run keeps waiting.
      report(SasView{SasStep::Waiting, "", "", status == 200 && KeyWire::True(ObjectOf(text), ReadyMember)});
      uint64_t fired = go.Fired(), messages;
      {
        std::lock_guard lock(mu_);
        messages = sasMessages_[deviceId];
      }
      if (!Sleep(GoWaitMs, stop, [&] {
            std::lock_guard lock(mu_);
            return go.Fired() != fired || go.Started || sasMessages_[deviceId] != messages;
          })) {
        return;
      }
    }
    report(SasView{SasStep::Started});
    auto [text, status] = call("GET", nullptr);
    if (status == 0 || (status == 409 && Has(text, RetryMarker))) {
      // The result of the sleep can be ignored here, because the loop's first line checks the stop
      // again.
      Sleep(HolderRetryMs, stop);
      continue;
    }
    if (status == 410) return fail(GoneText());
    if (status == 404 || KeyConflict(status, text)) return;
    if (status != 200) return fail(StatusText(status));
    Json answer = ObjectOf(text);
    std::string publicKey = Account::TextOf(answer, PublicKeyMember), commit = Account::TextOf(answer, CommitMember);
    // The nonce may be sent only after the waiting device has committed to its secret. With no
    // commitment there is nothing to hold the later reveal against, so the run waits.
    if (publicKey.empty() || commit.empty()) {
      Sleep(HolderRetryMs, stop);
      continue;
    }
    {
      std::lock_guard lock(mu_);
      // Every accepted nonce leads to a new six-digit code and so to another chance of an
      // accidental match. Two limits hold that down: one for this run, and one for the device over
      // a sliding window that outlives the run, so starting again does not reset it.
      auto& times = nonceTimes_[deviceId];
      int64_t now = Sys::TickMs();
      while (!times.empty() && now - times.front() > DeviceNonceWindowMs) times.pop_front();
      if (attempts >= RunNonceLimit || times.size() >= DeviceNonceLimit) {
        Base::App::Log("cloud: too many comparison attempts for " + deviceId.substr(0, 8));
        // The -1 carries the verdict out of the locked block: `fail` calls the caller's report
        // function, which must not run under mu_.
        attempts = -1;
      }
    }
    if (attempts < 0) return fail(TooManyText());

    std::string nonceBytes = E2eCrypto::Random(32);
    std::string nonce = Base::Sealing::Base64Encode(nonceBytes);
    Json body{{NonceMember, nonce}, {CheckMember, check}};
    std::tie(text, status) = call("POST", &body);
    // Only a nonce the service accepted counts against the limits; retries after a lost connection
    // or a busy answer do not use them up.
    if (status == 200) {
      ++attempts;
      std::lock_guard lock(mu_);
      nonceTimes_[deviceId].push_back(Sys::TickMs());
    } else if (status == 409 && Has(text, RefusalMarker)) {
      return fail(RefusedText());
    } else if (status == 429) {
      return fail(TooManyText());
    } else if (status == 409 && Has(text, RestartMarker)) {
      Base::App::Log("cloud: the waiting device asks to start the comparison again");
      // Clearing Started sends the run back to the waiting part, so the person has to start the
      // comparison again.
      go.Started = false;
      continue;
    } else if (status == 0 || (status == 409 && Has(text, RetryMarker))) {
      Sleep(HolderRetryMs, stop);
      continue;
    } else if (status == 410) {
      return fail(GoneText());
    } else if (status == 404 || KeyConflict(status, text)) {
      return;
    } else {
      return fail(StatusText(status));
    }
    Json latest = ObjectOf(text);
    // Both values must still be the ones of this round. A different nonce or commitment means that
    // someone began another comparison, and a reveal that comes with it says nothing about this
    // one.
    auto echoes = [&](const Json& j) {
      return Account::TextOf(j, NonceMember) == nonce && Account::TextOf(j, CommitMember) == commit;
    };
    if (Account::TextOf(latest, NonceMember) == nonce) {
      std::lock_guard lock(mu_);
      sentNonce_.insert(deviceId);
    }

    // Waiting for the reveal.
    int64_t lastPoll = INT64_MIN / 2;
    // The wait ends when a reveal arrives or the values stop being this round's. The second case
    // goes back to the top with a new nonce, within the limits counted above.
    while (Account::TextOf(latest, RevealMember).empty() && echoes(latest)) {
      // The service may answer a long poll at once; never ask more often than the floor.
      if (!Sleep(lastPoll + PollFloorMs - Sys::TickMs(), stop)) return;
      lastPoll = Sys::TickMs();
      try {
        auto [polled, pollStatus] =
            account_.HubPoll(path + HolderPollSuffix, [stop] { return stop->Cancelled(); });
        if (pollStatus == 404 || pollStatus == 410 || KeyConflict(pollStatus, polled)) return;
        Json object = ::Pylonar::Base::JsonFields::Read<Json>(polled);
        if (pollStatus == 200 && object.is_object()) {
          latest = object;
        } else if (!Sleep(HolderRetryMs, stop)) {
          return;
        }
      } catch (const std::exception& e) {
        if (IsCancel(e) || stop->Cancelled()) return;
        Base::App::Log(std::string("cloud: comparison poll failed: ") + e.what());
        if (!Sleep(HolderRetryMs, stop)) return;
      }
    }
    if (!echoes(latest) || Account::TextOf(latest, PublicKeyMember) != publicKey) continue;

    std::string reveal;
    try {
      reveal = E2eCrypto::Decode(Account::TextOf(latest, RevealMember));
    } catch (const std::exception&) {
      reveal.clear();
    }
    // The reveal is checked against the commitment and public key read before our nonce went out,
    // so the other side could not choose its secret after seeing the nonce. A mismatch ends the
    // run and is not retried.
    if (reveal.empty() || !E2eCrypto::CheckCommit(commit, publicKey, reveal)) {
      Base::App::Log("cloud: the comparison reveal does not match the commitment of " + deviceId.substr(0, 8));
      return report(SasView{SasStep::Mismatch});
    }
    // The waiting device computes its code from the same six values in the same order; a change to
    // this list has to be made on both sides, or the codes will not agree.
    std::string code = E2eCrypto::SasCode(account, deviceId, publicKey, nonceBytes, reveal, checkBytes);
    auto rec = std::make_shared<const SasDoneRec>(SasDoneRec{publicKey, code, nonce});
    {
      // The record is stored before the code is reported, so that GiveKey finds it as soon as the
      // person can answer.
      std::lock_guard lock(mu_);
      done_[deviceId] = rec;
    }
    report(SasView{SasStep::CodeReady, code});

    // The code is shown: watch that the values stay while the person compares.
    bool again = false;
    while (!again) {
      // Records are compared by pointer, so a new record counts as a change even if its contents
      // were equal.
      if (!Sleep(CodeCheckMs, stop, [&] { return DoneRec(deviceId) != rec; })) return;
      if (DoneRec(deviceId) == rec) {
        auto [now, nowStatus] = call("GET", nullptr);
        if (nowStatus == 404 || nowStatus == 410 || KeyConflict(nowStatus, now)) return;
        // A lost connection or a server error keeps the code on display, as it says nothing about
        // the values. Changed values, or the service's retry marker, withdraw it.
        if (nowStatus != 200 && !(nowStatus == 409 && Has(now, RetryMarker))) continue;
        Json current = ObjectOf(now);
        if (nowStatus == 200 && echoes(current) && Account::TextOf(current, PublicKeyMember) == publicKey) continue;
      }
      Base::App::Log("cloud: the comparison with " + deviceId.substr(0, 8) + " changed; starting again");
      {
        std::lock_guard lock(mu_);
        auto it = done_.find(deviceId);
        // The record is erased only if it is still this round's, so one put there in the meantime
        // survives.
        if (it != done_.end() && it->second == rec) done_.erase(it);
      }
      again = true;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The waiting device's side

void AccountKeys::SasWait(const std::string& accountId, const std::shared_ptr<KeyStop>& stop) {
  // Failures in a row lengthen the pause through RetryDelay; a good answer sets the count back to
  // 0.
  int failures = 0;
  int said = -1;  // 0 asleep, 1 awake: each logged once per change
  // Halving the minimum leaves room for the sum below: INT64_MIN minus the clock would overflow,
  // whereas this gives a large negative wait, which Sleep raises to 0, so the first poll starts at
  // once.
  int64_t lastPoll = INT64_MIN / 2;
  std::string self = account_.DeviceId();
  std::string path = DevicePath(self, SasSuffix);
  // The wait is over once there is a local key, once a box is waiting for the person, or once the
  // account is no longer the one it was started for. The last matters because `path` and the code
  // belong to that account.
  while (!stop->Cancelled() && account_.IsSignedIn() && account_.AccountId() == accountId && !account_.LocalKey() &&
         !SasPending()) {
    try {
      if (!account_.MarkActive()) {
        if (said != 0) Base::App::Log("cloud: the comparison sleeps while nobody uses this PC");
        said = 0;
        uint64_t woken = activeWake_.load();
        Sleep(WaiterSleepMs, stop, [&] { return activeWake_.load() != woken; });
        continue;
      }
      if (said != 1) Base::App::Log("cloud: the comparison is awake");
      said = 1;
      if (!Sleep(lastPoll + PollFloorMs - Sys::TickMs(), stop)) return;
      lastPoll = Sys::TickMs();
      auto [text, status] = account_.HubPoll(path + WaiterPollSuffix, [stop] { return stop->Cancelled(); });
      // This test must stand before the next one, which treats other 409 answers as the end of the
      // comparison.
      if (status == 409 && Has(text, RetryMarker)) {
        SasRecommit();
        Sleep(RecommitPauseMs, stop);
        continue;
      }
      if (status == 404 || status == 409 || status == 410) return;
      Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text);
      if (status != 200 || !answer.is_object()) {
        Sleep(Account::RetryDelay(++failures), stop);
        continue;
      }
      failures = 0;
      std::string nonce = Account::TextOf(answer, NonceMember), check = Account::TextOf(answer, CheckMember),
                  reveal = Account::TextOf(answer, RevealMember);
      if (nonce.empty()) {
        SetShownCode(std::nullopt);
        continue;
      }
      auto [publicKey, privateKey] = account_.DeviceKeys(accountId);
      KeyWire::Wipe(privateKey);
      // The service is still working with a public key that is no longer ours, so a code made from
      // it could not match; renewing registers the current one.
      if (Account::TextOf(answer, PublicKeyMember) != publicKey) {
        SasRecommit();
        continue;
      }
      std::string secret = account_.SasSecret(accountId);
      std::string mine = Base::Sealing::Base64Encode(secret);
      std::string received = EntryText(ReceivedNonceMember), receivedCheck = EntryText(ReceivedCheckMember);
      // Stores the nonce and its check value together. From then on this secret belongs to that
      // one nonce.
      auto keep = [&] { SetKeyMembers({{ReceivedNonceMember, nonce}, {ReceivedCheckMember, check}}); };
      bool show = false;
      // Four cases follow. A changed check value under the same nonce is refused. A reveal already
      // with the service is accepted if it is ours and the nonce fits. A new or repeated nonce
      // gets our reveal. A nonce other than the stored one leaves `show` false and leads to new
      // values, because the secret may already be known to the first nonce's sender.
      if (received == nonce && receivedCheck != check) {
        Base::App::Log("cloud: the key holder's check value changed within one comparison; starting again");
      } else if (!reveal.empty()) {
        if (reveal == mine && received.empty()) keep();
        show = reveal == mine && (received.empty() || received == nonce);
      } else if (received.empty() || received == nonce) {
        if (int64_t wait = account_.RevealWait(); wait > 0) {
          KeyWire::Wipe(secret);
          KeyWire::Wipe(mine);
          Sleep(wait, stop);
          continue;
        }
        account_.NoteReveal();
        // The nonce is saved before the reveal is sent. If the program ends in between, the next
        // run still knows which nonce the secret was meant for and does not reveal it for another.
        if (received.empty()) keep();
        Json body{{RevealMember, mine}, {NonceMember, nonce}};
        auto [putText, putStatus] = account_.HubRaw("PUT", path, &body);
        show = putStatus == 200;
        if (!show) {
          KeyWire::Wipe(mine);
          KeyWire::Wipe(secret);
          // These two markers ask for new values. After other failures the same nonce is tried
          // again, which works because the stored nonce equals the one in the answer.
          if (Has(putText, RestartMarker) || Has(putText, RenewMarker)) SasRecommit();
          Sleep(RevealRetryMs, stop);
          continue;
        }
      }
      KeyWire::Wipe(mine);
      if (!show) {
        KeyWire::Wipe(secret);
        SasRecommit();
        continue;
      }
      std::string stored = EntryText(ReceivedCheckMember);
      // The stored check value is preferred because TakeBox later compares the box's key with that
      // same value; the person thus confirms what the box is measured by.
      std::string code = E2eCrypto::SasCode(accountId, self, publicKey, E2eCrypto::Decode(nonce), secret,
                                            E2eCrypto::Decode(stored.empty() ? check : stored));
      KeyWire::Wipe(secret);
      if (code != ShownCode()) Base::App::Log("cloud: a comparison code is shown");
      SetShownCode(code);
      codeConfirmed_ = SasConfirmed();
      // The confirmation is sent again while the service does not show it, which makes up for a
      // lost request from ConfirmSas.
      if (codeConfirmed_ && !KeyWire::True(answer, ConfirmedMember) &&
          account_.CurrentState().kind == Kind::WaitingApproval) {
        SasSendOk(nonce);
      }
      Sleep(WaiterPassMs, stop);
    } catch (const std::exception& e) {
      if (stop->Cancelled()) return;
      Base::App::Log(std::string("cloud: the comparison wait failed: ") + e.what());
      Sleep(Account::RetryDelay(++failures), stop);
    }
  }
}

void AccountKeys::ConfirmSas() {
  std::string received = EntryText(ReceivedNonceMember);
  // The confirmation is saved before the wake below, since the pass it starts runs TakeBox, and
  // that reads it to decide whether the waiting box may be taken.
  if (!received.empty()) SetKeyMembers({{ConfirmedNonceMember, received}});
  codeConfirmed_ = true;
  Base::App::Log("cloud: the person confirmed the comparison code");
  if (account_.CurrentState().kind == Kind::WaitingApproval) SasSendOk(received);
  if (SasPending()) {
    SetPending(false);
    WakeKeys();
  }
}

void AccountKeys::SasSendOk(const std::string& nonce) {
  try {
    Json body{{ConfirmedMember, nonce}};
    auto [text, status] = account_.HubRaw("POST", DevicePath(account_.DeviceId(), SasSuffix), &body);
    bool done = Has(text, DoneMarker);
    Base::App::Log("cloud: comparison confirmation sent: " + std::to_string(status) + (done ? " (done)" : ""));
    // The done marker means there is something new to fetch, so the key wait is ended early. A
    // failure here is only logged; SasWait sends again on a later round.
    if (done) WakeKeys();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: sending the comparison confirmation failed: ") + e.what());
  }
}

void AccountKeys::SasReject() {
  // Read before SetPending clears it, because it decides whether the key wait must be woken at the
  // end.
  bool wasPending = SasPending();
  Base::App::Log("cloud: the person says the comparison codes differ");
  // Dropping the pair makes a box sealed to the old public key useless, and SasRecommit then
  // registers the device anew.
  DropDeviceKeys();
  SetShownCode(std::nullopt);
  // A key box waiting for this comparison can never be taken now; the next comparison needs
  // the waiting side to run again.
  SetPending(false);
  SasRecommit();
  if (wasPending) WakeKeys();
}

void AccountKeys::SasRecommit() {
  try {
    // A secret for which no nonce was received has not been revealed and may stay. Once one was
    // received, the secret goes along with everything tied to it, so it is not used for a second
    // comparison.
    if (!EntryText(ReceivedNonceMember).empty()) {
      SetKeyMembers({{SecretMember, std::nullopt},
                     {ReceivedNonceMember, std::nullopt},
                     {ReceivedCheckMember, std::nullopt},
                     {ConfirmedNonceMember, std::nullopt}});
    }
    SetShownCode(std::nullopt);
    codeConfirmed_ = false;
    Base::App::Log("cloud: comparison values renewed");
    // The service has to learn the new values before a holder can compare again. A failure is
    // caught here, so callers in the middle of SasWait or SasReject carry on.
    account_.PutDevice();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: renewing the comparison failed: ") + e.what());
  }
}

}  // namespace Pylonar::Cloud
