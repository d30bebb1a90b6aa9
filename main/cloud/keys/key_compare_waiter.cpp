// The waiting device's side of the comparison of six-digit codes and what the person answers
// on it.
#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/account.h"
#include "main/cloud/keys/key_compare_waiter.h"
#include "main/cloud/keys/key_names.h"
#include "main/cloud/keys/key_stop.h"
#include "main/cloud/keys/key_wire.h"
#include "main/network/http_client.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;
using Kind = AccountState::Kind;

namespace {

bool Has(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

}  // namespace

KeyCompareWaiter::KeyCompareWaiter(Account& account, Hooks hooks) : account_(account), hooks_(std::move(hooks)) {}

// ---------------------------------------------------------------------------------------------
// The comparison values of the device key entry

std::string KeyCompareWaiter::EntryText(const char* member) const {
  // One copy serves both the owner test and the member read, so an edit by another thread in
  // between cannot mix two states of the record.
  Json record = account_.Record().RecordCopy();
  auto it = record.find(AccountRecord::DeviceKeysEntry);
  if (it == record.end() || !it->is_object()) return {};
  // An entry whose owner is not the record's account reads as empty, so comparison values left by
  // one account do not count for another.
  if (Base::JsonFields::Text(*it, AccountRecord::OwnerMember) != Base::JsonFields::Text(record, AccountRecord::AccountIdEntry)) return {};
  return Base::JsonFields::Text(*it, member);
}

// A value writes the member and std::nullopt erases it. Without a device key entry nothing is
// created and nothing is saved, so a late call cannot bring back an entry that was dropped
// meanwhile.
void KeyCompareWaiter::SetKeyMembers(const std::map<std::string, std::optional<std::string>>& members) {
  bool changed = false;
  account_.Record().EditRecord([&](Json& r) {
    auto it = r.find(AccountRecord::DeviceKeysEntry);
    if (it == r.end() || !it->is_object()) return;
    for (const auto& [name, value] : members) {
      if (value) (*it)[name] = *value;
      else it->erase(name);
    }
    changed = true;
  });
  if (changed) account_.Record().SaveAccount();
}

// Rebuilds the code from the stored nonce, check value and secret without asking the service, so a
// box can be matched with a code even when SasWait is not running. A missing or undecodable value
// gives std::nullopt, not an exception.
std::optional<std::string> KeyCompareWaiter::PendingSasCode(const std::string& accountId) {
  std::string nonce = EntryText(KeyNames::ReceivedNonceMember), check = EntryText(KeyNames::ReceivedCheckMember);
  auto [publicKey, privateKey] = account_.Registration().DeviceKeys(accountId);
  KeyWire::Wipe(privateKey);
  auto secretB64 = account_.Record().OpenSealed(AccountRecord::DeviceKeysEntry, KeyNames::SecretMember);
  if (nonce.empty() || check.empty() || publicKey.empty() || !secretB64) return std::nullopt;
  auto secret = Base::Sealing::Base64Decode(*secretB64);
  if (!secret || secret->size() != E2eCrypto::KeySize) return std::nullopt;
  try {
    std::string code = E2eCrypto::SasCode(accountId, account_.Record().DeviceId(), publicKey, E2eCrypto::Decode(nonce), *secret,
                                          E2eCrypto::Decode(check));
    KeyWire::Wipe(*secret);
    return code;
  } catch (const std::exception&) {
    KeyWire::Wipe(*secret);
    return std::nullopt;
  }
}

// The confirmation is tied to one nonce: if the person confirmed N1 and N2 is now stored, this is
// false. The test for empty keeps two missing members from counting as a match.
bool KeyCompareWaiter::SasConfirmed() const {
  std::string confirmed = EntryText(KeyNames::ConfirmedNonceMember);
  return !confirmed.empty() && confirmed == EntryText(KeyNames::ReceivedNonceMember);
}

std::string KeyCompareWaiter::ShownCode() const {
  std::lock_guard lock(mu_);
  return shownCode_.value_or("");
}

void KeyCompareWaiter::SetShownCode(std::optional<std::string> code) {
  {
    std::lock_guard lock(mu_);
    if (shownCode_ == code) return;
    shownCode_ = std::move(code);
  }
  // Raised after the lock is released, because a handler that calls ShownCode() takes the same
  // non-recursive mutex.
  CodeChanged();
}

void KeyCompareWaiter::SetActive(bool active) {
  active_ = active;
  account_.Activity().SetActive(active);
  if (!active) return;
  // The counter moves before the wake, so a sleeper in SasWait that rechecks its condition already
  // sees a new value.
  ++activeWake_;
  KeyWire::WakeAll();
}

void KeyCompareWaiter::SetPending(bool pending) {
  // The exchange lets KeyTaken fire just on a real change: setting true twice raises it once.
  if (sasPending_.exchange(pending) != pending) KeyTaken();
}

void KeyCompareWaiter::BoxWaits() {
  // Cleared before SetPending raises KeyTaken, so a handler that reads CodeConfirmed() does not
  // see the answer to an earlier box.
  codeConfirmed_ = false;
  SetPending(true);
}

// ---------------------------------------------------------------------------------------------
// The waiting device's side

void KeyCompareWaiter::SasWait(const std::string& accountId, const std::shared_ptr<KeyStop>& stop) {
  int failures = 0;
  int said = -1;  // 0 asleep, 1 awake: each logged once per change
  // Half the minimum, so that adding the poll floor and subtracting the clock below cannot
  // overflow; the result is far below zero and the first poll is not delayed.
  int64_t lastPoll = INT64_MIN / 2;
  std::string self = account_.Record().DeviceId();
  std::string path = KeyWire::DevicePath(self, KeyNames::SasSuffix);
  // The wait ends by itself on sign-out, on a change of account, once a local key exists, or when
  // a box is pending. In the last case ConfirmSas or SasReject carries on.
  while (!stop->Cancelled() && account_.Record().IsSignedIn() && account_.Record().AccountId() == accountId && !account_.Record().LocalKey() &&
         !SasPending()) {
    try {
      if (!account_.Activity().MarkActive()) {
        if (said != 0) Base::App::Log("cloud: the comparison sleeps while nobody uses this PC");
        said = 0;
        // Read before sleeping: if SetActive(true) comes between this line and the sleep, the
        // counter already differs and the condition ends the sleep.
        uint64_t woken = activeWake_.load();
        KeyWire::Sleep(KeyFigures::WaiterSleepMs, stop, [&] { return activeWake_.load() != woken; });
        continue;
      }
      if (said != 1) Base::App::Log("cloud: the comparison is awake");
      said = 1;
      if (!KeyWire::Sleep(lastPoll + KeyFigures::PollFloorMs - Sys::TickMs(), stop)) return;
      lastPoll = Sys::TickMs();
      auto [text, status] = account_.Api().HubPoll(path + KeyNames::WaiterPollSuffix, [stop] { return stop->Cancelled(); });
      // Has to stand before the next status test, where a 409 without the retry marker ends the
      // whole wait.
      if (status == 409 && Has(text, KeyNames::RetryMarker)) {
        SasRecommit();
        KeyWire::Sleep(KeyFigures::RecommitPauseMs, stop);
        continue;
      }
      if (status == 404 || status == 409 || status == 410) return;
      Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text);
      if (status != 200 || !answer.is_object()) {
        KeyWire::Sleep(ComparisonPace::RetryDelay(++failures), stop);
        continue;
      }
      failures = 0;
      std::string nonce = Base::JsonFields::Text(answer, KeyNames::NonceMember), check = Base::JsonFields::Text(answer, KeyNames::CheckMember),
                  reveal = Base::JsonFields::Text(answer, KeyNames::RevealMember);
      // No nonce means there is no comparison to show, so a code from an earlier one is hidden.
      // The poll floor spaces the next request.
      if (nonce.empty()) {
        SetShownCode(std::nullopt);
        continue;
      }
      auto [publicKey, privateKey] = account_.Registration().DeviceKeys(accountId);
      KeyWire::Wipe(privateKey);
      if (Base::JsonFields::Text(answer, KeyNames::PublicKeyMember) != publicKey) {
        SasRecommit();
        continue;
      }
      std::string secret = account_.Registration().SasSecret(accountId);
      std::string mine = Base::Sealing::Base64Encode(secret);
      std::string received = EntryText(KeyNames::ReceivedNonceMember), receivedCheck = EntryText(KeyNames::ReceivedCheckMember);
      auto keep = [&] { SetKeyMembers({{KeyNames::ReceivedNonceMember, nonce}, {KeyNames::ReceivedCheckMember, check}}); };
      bool show = false;
      // The branches below set show when nonce, check and reveal fit what was stored. A changed
      // check, a foreign reveal or a second nonce leaves it false and leads to SasRecommit.
      if (received == nonce && receivedCheck != check) {
        Base::App::Log("cloud: the key holder's check value changed within one comparison; starting again");
      } else if (!reveal.empty()) {
        if (reveal == mine && received.empty()) keep();
        show = reveal == mine && (received.empty() || received == nonce);
      } else if (received.empty() || received == nonce) {
        if (int64_t wait = account_.Pace().RevealWait(); wait > 0) {
          KeyWire::Wipe(secret);
          KeyWire::Wipe(mine);
          KeyWire::Sleep(wait, stop);
          continue;
        }
        account_.Pace().NoteReveal();
        // The nonce is stored before the secret leaves this PC. If N1 was stored and the service
        // later offers N2, no branch accepts it, so a revealed secret is not used with another
        // nonce.
        if (received.empty()) keep();
        Json body{{KeyNames::RevealMember, mine}, {KeyNames::NonceMember, nonce}};
        auto [putText, putStatus] = account_.Api().HubRaw("PUT", path, &body);
        show = putStatus == 200;
        if (!show) {
          KeyWire::Wipe(mine);
          KeyWire::Wipe(secret);
          // Without either marker the values stay as they are, and the same reveal is tried again
          // after the pause, subject to RevealWait.
          if (Has(putText, KeyNames::RestartMarker) || Has(putText, KeyNames::RenewMarker)) SasRecommit();
          KeyWire::Sleep(KeyFigures::RevealRetryMs, stop);
          continue;
        }
      }
      KeyWire::Wipe(mine);
      if (!show) {
        KeyWire::Wipe(secret);
        SasRecommit();
        continue;
      }
      std::string stored = EntryText(KeyNames::ReceivedCheckMember);
      std::string code = E2eCrypto::SasCode(accountId, self, publicKey, E2eCrypto::Decode(nonce), secret,
                                            E2eCrypto::Decode(stored.empty() ? check : stored));
      KeyWire::Wipe(secret);
      if (code != ShownCode()) Base::App::Log("cloud: a comparison code is shown");
      SetShownCode(code);
      // Derived anew from the record on each pass, so a confirmation given for an earlier nonce
      // does not carry over to this code.
      codeConfirmed_ = SasConfirmed();
      // Sent again on later passes until the service's answer carries the confirmation, which
      // makes up for a failed send in ConfirmSas.
      if (codeConfirmed_ && !KeyWire::True(answer, KeyNames::ConfirmedMember) &&
          account_.CurrentState().kind == Kind::WaitingApproval) {
        SasSendOk(nonce);
      }
      KeyWire::Sleep(KeyFigures::WaiterPassMs, stop);
    } catch (const std::exception& e) {
      if (stop->Cancelled()) return;
      Base::App::Log(std::string("cloud: the comparison wait failed: ") + e.what());
      KeyWire::Sleep(ComparisonPace::RetryDelay(++failures), stop);
    }
  }
}

void KeyCompareWaiter::ConfirmSas() {
  std::string received = EntryText(KeyNames::ReceivedNonceMember);
  if (!received.empty()) SetKeyMembers({{KeyNames::ConfirmedNonceMember, received}});
  codeConfirmed_ = true;
  Base::App::Log("cloud: the person confirmed the comparison code");
  if (account_.CurrentState().kind == Kind::WaitingApproval) SasSendOk(received);
  // The pending mark goes before the wake, so the key flow that wakes finds the box no longer held
  // back.
  if (SasPending()) {
    SetPending(false);
    hooks_.wakeKeys();
  }
}

void KeyCompareWaiter::SasSendOk(const std::string& nonce) {
  try {
    Json body{{KeyNames::ConfirmedMember, nonce}};
    auto [text, status] = account_.Api().HubRaw("POST", KeyWire::DevicePath(account_.Record().DeviceId(), KeyNames::SasSuffix), &body);
    bool done = Has(text, KeyNames::DoneMarker);
    Base::App::Log("cloud: comparison confirmation sent: " + std::to_string(status) + (done ? " (done)" : ""));
    if (done) hooks_.wakeKeys();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: sending the comparison confirmation failed: ") + e.what());
  }
}

void KeyCompareWaiter::SasReject() {
  // Remembered here because SetPending(false) below clears it, and the key wait needs waking just
  // when a box was held back.
  bool wasPending = SasPending();
  Base::App::Log("cloud: the person says the comparison codes differ");
  hooks_.dropDeviceKeys();
  SetShownCode(std::nullopt);
  // A key box waiting for this comparison can never be taken now; the next comparison needs
  // the waiting side to run again.
  SetPending(false);
  SasRecommit();
  if (wasPending) hooks_.wakeKeys();
}

void KeyCompareWaiter::SasRecommit() {
  try {
    // SasWait stores a nonce before it reveals, so with no nonce stored the secret has not been
    // sent and can stay. Otherwise secret, nonce, check and confirmation go together, as they
    // belong to one comparison.
    if (!EntryText(KeyNames::ReceivedNonceMember).empty()) {
      SetKeyMembers({{KeyNames::SecretMember, std::nullopt},
                     {KeyNames::ReceivedNonceMember, std::nullopt},
                     {KeyNames::ReceivedCheckMember, std::nullopt},
                     {KeyNames::ConfirmedNonceMember, std::nullopt}});
    }
    SetShownCode(std::nullopt);
    codeConfirmed_ = false;
    Base::App::Log("cloud: comparison values renewed");
    // Comes after the old values are erased, so the device is not announced again on the strength
    // of a secret already revealed.
    account_.Registration().PutDevice();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: renewing the comparison failed: ") + e.what());
  }
}

}  // namespace Pylonar::Cloud
