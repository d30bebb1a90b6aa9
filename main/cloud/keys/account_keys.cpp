// The key's lifecycle: ObtainKey, the key wait, turning protection on and off, the reset, and
// the key-related entries of the account record.
#include "main/cloud/keys/account_keys.h"

#include <condition_variable>
#include <thread>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/keys/key_wire.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;
using Kind = AccountState::Kind;

// ---------------------------------------------------------------------------------------------
// Waits. Every wait of the flows sleeps on one condition variable; firing a signal,
// cancelling a stop and a timer of the process clock all wake it, and each waiter checks its
// own condition.

namespace {
std::mutex g_waitMu;
std::condition_variable g_waitCv;
}  // namespace

void KeyWire::WakeAll() {
  // Taking the mutex closes the gap between a waiter's check of its condition and its falling
  // asleep: a flag set before this call is either seen by that check or followed by a notify that
  // finds the waiter sleeping. Callers therefore change their flag first and wake second.
  std::lock_guard lock(g_waitMu);
  g_waitCv.notify_all();
}

std::shared_ptr<KeyStop> KeyStop::New(std::shared_ptr<const KeyStop> parent) {
  auto stop = std::make_shared<KeyStop>();
  stop->parent_ = std::move(parent);
  return stop;
}

void KeyStop::Cancel() {
  cancelled_ = true;
  KeyWire::WakeAll();
}

// Cancellation runs down the chain, not up. Cancelling the loop's stop also ends the comparison
// thread that AwaitKey starts under a child of it, while cancelling that child leaves the loop's
// stop as it was.
bool KeyStop::Cancelled() const { return cancelled_.load() || (parent_ && parent_->Cancelled()); }

void KeyCompareHolder::SasGo::Fire() {
  ++fired_;
  KeyWire::WakeAll();
}

// Returns false only when `stop` is cancelled; running out of time and `early` both give true, so
// a caller that cares which one happened has to check its condition again. A negative `ms` is
// raised to 0, which lets callers pass "last time plus floor minus now" without a test of their
// own. `stop` and `early` may be empty.
bool KeyWire::Sleep(int64_t ms, const std::shared_ptr<KeyStop>& stop, const std::function<bool()>& early) {
  // The flag is shared with the timer callback because the callback may still be running when this
  // function has returned; a plain local would then be written after its life ended.
  auto due = std::make_shared<std::atomic<bool>>(false);
  auto timer = Sys::GetClock().Schedule(std::max<int64_t>(ms, 0), 0, [due] {
    *due = true;
    KeyWire::WakeAll();
  });
  {
    std::unique_lock lock(g_waitMu);
    // The condition, and with it `early`, runs while g_waitMu is held. An `early` that called
    // WakeAll or Sleep would lock the same non-recursive mutex twice and hang.
    g_waitCv.wait(lock, [&] { return *due || (stop && stop->Cancelled()) || (early && early()); });
  }
  timer->Cancel();
  return !(stop && stop->Cancelled());
}

void AccountKeys::WakeKeys() {
  // The counter goes up before the wake. AwaitKeyLoop compares it with a value it read earlier, so
  // a wake that comes between that reading and the sleep still ends the sleep at once.
  ++keyWake_;
  KeyWire::WakeAll();
  account_.Loop().WakeSync();
}

// ---------------------------------------------------------------------------------------------

E2eOldDevices::E2eOldDevices(std::vector<std::string> names)
    : std::runtime_error("end-to-end protection is blocked by devices too old for it"), devices(std::move(names)) {}

AccountKeys::AccountKeys(Account& account)
    : account_(account),
      loopStop_(KeyStop::New()),
      requests_(account.Devices()),
      holder_(account, [this] { return HeldKey(); }),
      waiter_(account, {[this] { WakeKeys(); }, [this] { DropDeviceKeys(); }}) {
  // A cancelled stop has no way back, so the loop's stop is replaced as soon as it is cancelled.
  // The wait under way holds the old one and ends; a later run of the loop gets the fresh one.
  stopping_ = account_.Loop().LoopStopping.connect([this] {
    std::lock_guard lock(mu_);
    loopStop_->Cancel();
    loopStop_ = KeyStop::New();
  });
}

AccountKeys::~AccountKeys() {
  stopping_.disconnect();
  std::lock_guard lock(mu_);
  loopStop_->Cancel();
}

void AccountKeys::Install() {
  // The step ends in one of three ways. With a key, the pass goes on, after serving other devices
  // if protection is on. With no key and protection off, it goes on as well. With no key and
  // protection on, the step blocks in AwaitKey and ends the pass, and a true result there asks for
  // a new pass that runs ObtainKey again.
  account_.Loop().SetStep(AccountLoop::PassStep::Key, [this] {
    std::shared_ptr<KeyStop> stop;
    {
      // The stop is taken before ObtainKey's requests. If it were read afterwards, a loop stop
      // during those requests would already have swapped in a fresh object, and AwaitKey would
      // wait on one that nobody cancelled.
      std::lock_guard lock(mu_);
      stop = loopStop_;
    }
    std::string id = account_.Record().AccountId();
    auto key = ObtainKey(id);
    SetCachedKey(key);
    if (key) {
      if (E2eOn()) HandOutKey();
      return AccountLoop::StepResult::Continue;
    }
    if (!E2eOn()) return AccountLoop::StepResult::Continue;
    if (AwaitKey(stop)) account_.Loop().Nudge("key wait ended");
    return AccountLoop::StepResult::EndPass;
  });
}

// ---------------------------------------------------------------------------------------------
// State

std::optional<std::string> AccountKeys::CachedKey() const {
  std::lock_guard lock(mu_);
  return cached_;
}

void AccountKeys::SetCachedKey(std::optional<std::string> key) {
  std::lock_guard lock(mu_);
  cached_ = std::move(key);
}

std::optional<std::string> AccountKeys::HeldKey() const {
  // The cached key wins over the one in the record, so whoever replaces or forgets the key has to
  // update the cache too, as ForgetKey and E2eReset do.
  if (auto key = CachedKey()) return key;
  return account_.Record().LocalKey();
}

void AccountKeys::SetE2e(bool on, bool distrust) {
  // The non-short-circuit |= makes all three exchanges run whatever the earlier ones found. The
  // first call counts as a change even when the values stay the same: SetE2e(false, false) on a
  // new object leaves on_ and distrust_ at false but turns known_ to true, so E2eChanged is
  // raised.
  bool changed = on_.exchange(on) != on;
  changed |= !known_.exchange(true);
  changed |= distrust_.exchange(distrust) != distrust;
  account_.Devices().SetE2e(on);
  if (changed) E2eChanged();
}

Json AccountKeys::WipeInfo() const {
  std::lock_guard lock(mu_);
  return wipe_;
}

void AccountKeys::SetWipeInfo(Json wipe) {
  {
    // The lock ends before WipeChanged is raised, because a handler that calls WipeInfo takes the
    // same mutex.
    std::lock_guard lock(mu_);
    if (wipe_ == wipe) return;
    wipe_ = std::move(wipe);
  }
  WipeChanged();
}

std::string AccountKeys::ErrorText(int status, const std::string& body) {
  // Status 409 alone is not enough, since the service answers 409 for several reasons; the marker
  // in the body picks out the case where another device was first. Otherwise the text carries the
  // bare number.
  if (status == 409 && body.find(KeyNames::ConflictMarker) != std::string::npos) {
    return Base::Lang::Tr("다른 기기가 먼저 종단 간 암호화 설정을 바꿨습니다. 다시 시도하세요.");
  }
  return Base::Lang::TrFormat("종단 간 암호화 요청이 실패했습니다: {0}", status);
}

// Null stands for a missing entry, one that does not open, text that is not base64 and an empty
// key alike, so callers need a single test.
std::optional<std::string> AccountKeys::PreviousKey() const {
  auto b64 = account_.Record().OpenSealed(KeyNames::PreviousKeyEntry, AccountRecord::ValueMember);
  if (!b64) return std::nullopt;
  auto key = Base::Sealing::Base64Decode(*b64);
  if (!key || key->empty()) return std::nullopt;
  return key;
}

void AccountKeys::ForgetKey() {
  // The key entry is copied as it stands, still sealed, over the previous-key entry, so just one
  // older key is kept. Without a current key the previous one stays. The check value and the
  // device keys go in the same edit, as they belong to the key being given up.
  account_.Record().EditRecord([](Json& r) {
    auto key = r.find(AccountRecord::KeyEntry);
    if (key != r.end()) r[KeyNames::PreviousKeyEntry] = *key;
    for (const char* entry : {AccountRecord::KeyEntry, AccountRecord::CheckEntry, AccountRecord::DeviceKeysEntry}) r.erase(entry);
  });
  account_.Record().SaveAccount();
  SetCachedKey(std::nullopt);
}

namespace {

void WriteCheck(Account& account, const std::string& check, bool dropPrevious) {
  std::string id = account.Record().AccountId();
  // The check value is stored with its owner's id, so without an account id nothing is written.
  // `dropPrevious` is for callers that hold a key matching `check`; the others keep the previous
  // key, which may still turn out to be the right one.
  if (id.empty()) return;
  account.Record().EditRecord([&](Json& r) {
    r[AccountRecord::CheckEntry] = Json{{AccountRecord::OwnerMember, id}, {AccountRecord::ValueMember, check}};
    if (dropPrevious) r.erase(KeyNames::PreviousKeyEntry);
  });
  account.Record().SaveAccount();
}

}  // namespace

void AccountKeys::StoreCheck(const std::string& check) { WriteCheck(account_, check, true); }

void AccountKeys::DropCheck() {
  account_.Record().EditRecord([](Json& r) {
    r.erase(AccountRecord::CheckEntry);
    r.erase(KeyNames::PreviousKeyEntry);
  });
  account_.Record().SaveAccount();
}

void AccountKeys::DropDeviceKeys() {
  // The entry holds more than the key pair: the comparison secret, the received nonce and check
  // value and the person's confirmation are members of it too. Dropping it ends a comparison in
  // progress as well.
  account_.Record().EditRecord([](Json& r) { r.erase(AccountRecord::DeviceKeysEntry); });
  account_.Record().SaveAccount();
}

std::pair<Json, int> AccountKeys::Status() {
  auto [text, status] = account_.Api().HubRaw("GET", KeyNames::StatusPath);
  // A null object comes back both for a failed status and for a 200 whose body is not an object.
  if (status != 200) return {Json(), status};
  Json object = ::Pylonar::Base::JsonFields::Read<Json>(text);
  return {object.is_object() ? object : Json(), status};
}

// ---------------------------------------------------------------------------------------------
// ObtainKey

std::optional<std::string> AccountKeys::ObtainKey(const std::string& accountId) {
  auto [object, status] = Status();
  // A 404 is read as "protection off". Other failures throw instead of falling through, so that a
  // passing server error is not taken for protection having been turned off, which would lead to
  // the service's open key.
  if (status != 200 && status != 404) throw InvalidOperation(KeyWire::StatusFailurePrefix + std::to_string(status));
  auto local = account_.Record().LocalKey();

  if (!KeyWire::True(object, KeyNames::OnMember)) {
    std::optional<std::string> serviceKey;
    auto text = account_.Api().Hub("GET", KeyNames::KeyPath);
    Json held = ::Pylonar::Base::JsonFields::Read<Json>(text.value_or("{}"));
    std::string b64 = held.is_object() ? Base::JsonFields::Text(held, KeyNames::KeyMember) : std::string();
    if (!b64.empty()) {
      auto bytes = Base::Sealing::Base64Decode(b64);
      if (bytes && !bytes->empty()) serviceKey = *bytes;
    }
    auto check = account_.Record().StoredCheck();
    // A stored check value says which key was last known here. A service that offers no key at all
    // fails this test just as one with a different key does.
    if (check && (!serviceKey || !E2eCrypto::MatchesKeyCheck(*serviceKey, *check))) {
      // Protection was on here with another key: a key offered openly now is refused.
      Base::App::Log("cloud: the service reports protection off with a key that does not match the last one; distrusted");
      if (local) ForgetKey();
      // Protection stays on in this device's view, so the Key step goes into AwaitKey and does not
      // let the pass continue without a key.
      SetE2e(true, true);
      return std::nullopt;
    }
    if (check) {
      Base::App::Log("cloud: the service's key matches the last check value; protection is off");
      DropCheck();
    }
    SetE2e(false, false);
    if (!serviceKey) return std::nullopt;
    account_.Record().StoreKey(*serviceKey);
    DropDeviceKeys();
    return serviceKey;
  }

  // Being told that protection is on also ends distrust, since from here on a key counts only if
  // it matches the check value.
  SetE2e(true, false);
  auto wipe = object.find(KeyNames::WipeMember);
  SetWipeInfo(wipe != object.end() && wipe->is_object() ? *wipe : Json());
  std::string check = Base::JsonFields::Text(object, KeyNames::CheckMember);
  if (local && E2eCrypto::MatchesKeyCheck(*local, check)) {
    StoreCheck(check);
    return local;
  }
  // The previous key is read before a mismatching local key takes its place.
  auto previous = PreviousKey();
  // Suppose the record holds key A, the previous entry holds B, and the service's check value is
  // now B's. B was read above, ForgetKey moves A into the previous entry, and the next test finds
  // B and stores it as the current key. StoreCheck then clears the previous entry, and A with it.
  if (local) {
    Base::App::Log("cloud: the local key does not match the service's check value; kept as the previous key");
    ForgetKey();
  }
  if (previous && E2eCrypto::MatchesKeyCheck(*previous, check)) {
    Base::App::Log("cloud: the previous key matches the service's check value again");
    account_.Record().StoreKey(*previous);
    StoreCheck(check);
    return previous;
  }
  // The service's check value is noted before a key is in hand. If the service later says
  // protection is off, the branch above then has something to hold the offered key against. The
  // previous key is kept, as nothing has matched yet.
  if (!account_.Record().StoredCheck() && !check.empty()) WriteCheck(account_, check, false);
  // Null here covers no box, a refused box and a box waiting for the person's confirmation; the
  // Key step treats them alike and starts the key wait.
  auto taken = TakeBox(accountId, check);
  if (taken) StoreCheck(check);
  return taken;
}

// ---------------------------------------------------------------------------------------------
// The key wait

bool AccountKeys::AwaitKey(const std::shared_ptr<KeyStop>& stop) {
  Base::App::Log("cloud: the end-to-end key is pending");
  AccountState state = AccountState::Of(Kind::KeyPending);
  state.account = account_.Record().AccountName();
  account_.SetState(state);
  std::string id = account_.Record().AccountId();
  // A box may already be waiting for the person from an earlier pass. Its code is worked out again
  // from the stored values, so it can be shown without a new comparison.
  waiter_.SetShownCode(waiter_.SasPending() && !id.empty() ? waiter_.PendingSasCode(id) : std::nullopt);

  // The comparison thread gets its own stop under the loop's, so it ends with the loop but can
  // also be ended alone when this wait is over.
  auto linked = KeyStop::New(stop);
  std::thread waiter;
  if (E2eOn() && !account_.Record().LocalKey() && !id.empty()) {
    waiter = std::thread([this, id, linked] { waiter_.SasWait(id, linked); });
  }
  struct End {
    AccountKeys* self;
    std::shared_ptr<KeyStop> linked;
    std::thread& waiter;
    ~End() {
      // Runs on each way out, exceptions included. Cancelling must come before the join, or the
      // join would wait for a comparison that has no reason to end. It also has to happen before
      // `waiter` is destroyed, because destroying a joinable std::thread terminates the process;
      // `end` is declared after it and so goes first.
      linked->Cancel();
      if (waiter.joinable()) waiter.join();
      if (!self->waiter_.SasPending()) self->waiter_.SetShownCode(std::nullopt);
    }
  } end{this, linked, waiter};
  return AwaitKeyLoop(stop);
}

// True means "run the pass again", false means the loop is stopping or the account signed out. The
// loop sleeps before it asks the service, so the `continue` paths and a failed request are all
// paced by that sleep.
bool AccountKeys::AwaitKeyLoop(const std::shared_ptr<KeyStop>& stop) {
  for (;;) {
    if (stop->Cancelled() || !account_.Record().IsSignedIn()) return false;
    uint64_t wake = keyWake_.load();
    bool recent = account_.Activity().MarkActive();
    int64_t wait = Distrust()                ? KeyFigures::DistrustWaitMs
                   : account_.Activity().HubConnected() ? (recent ? KeyFigures::HubActiveWaitMs : KeyFigures::HubIdleWaitMs)
                                             : (recent ? KeyFigures::ActiveWaitMs : KeyFigures::IdleWaitMs);
    KeyWire::Sleep(wait, stop, [&] { return keyWake_.load() != wake; });
    if (stop->Cancelled() || account_.CurrentState().kind != Kind::KeyPending) {
      return !stop->Cancelled() && account_.Record().IsSignedIn();
    }
    try {
      auto [object, status] = Status();
      if (status != 200 || !object.is_object()) continue;
      // In a normal wait Distrust() is false: "off" makes the two sides equal and ends the wait,
      // while "on" goes on waiting until a box is ready and no confirmation is open, or a local
      // key has appeared. Under distrust the meaning flips: "on" ends the wait and "off" goes
      // through the box test.
      if (KeyWire::True(object, KeyNames::OnMember) != Distrust()) {
        auto device = object.find(KeyNames::DeviceMember);
        bool ready = device != object.end() && device->is_object() && KeyWire::True(*device, KeyNames::BoxReadyMember);
        if ((!ready || waiter_.SasPending()) && !account_.Record().LocalKey()) continue;
      }
      return true;
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: the key status check failed: ") + e.what());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Turning protection on and off, and the reset

Json AccountKeys::RecoveryPackage(const std::string& codeBytes, const std::string& key) {
  // The service gets the key sealed under the code and a hash of the secret derived from the code,
  // not the code or the secret itself. Likewise it gets the hash of the key tag, while the tag
  // itself travels with a key box (BoxBody).
  std::string secret = E2eCrypto::WrapKey(codeBytes);
  auto [nonce, sealed] = E2eCrypto::Seal(codeBytes, key);
  Json package{{KeyNames::CheckMember, Base::Sealing::Base64Encode(E2eCrypto::KeyCheck(key))},
               {KeyNames::WrappedMember, Json{{KeyNames::NonceMember, nonce}, {KeyNames::DataMember, sealed}}},
               {KeyNames::VerifierMember, Base::Sealing::Base64Encode(E2eCrypto::Sha256(secret))},
               {KeyNames::TagHashMember, Base::Sealing::Base64Encode(E2eCrypto::Sha256(E2eCrypto::KeyTag(key)))}};
  KeyWire::Wipe(secret);
  return package;
}

std::optional<std::string> AccountKeys::E2eTurnOn(const std::string& code) {
  auto key = HeldKey();
  if (!key) return KeyWire::NoKeyText();
  auto bytes = E2eCrypto::ParseCode(code);
  if (!bytes) return KeyWire::InvalidCodeText();
  // Nothing is changed on this device until the service has answered 200, so a refused or failed
  // request leaves the key, the check value and the protection state as they were.
  Json body = RecoveryPackage(*bytes, *key);
  KeyWire::Wipe(*bytes);
  body[KeyNames::OnMember] = true;
  auto [text, status] = account_.Api().HubRaw("PUT", KeyNames::StatusPath, &body);
  if (status == 409 && text.find(KeyNames::OldDevicesMarker) != std::string::npos) {
    Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text);
    std::vector<std::string> names;
    auto list = answer.is_object() ? answer.find(KeyNames::DevicesMember) : answer.end();
    if (answer.is_object() && list != answer.end() && list->is_array()) {
      for (const Json& d : *list) {
        if (!d.is_object()) continue;
        std::string name = Base::JsonFields::Text(d, KeyNames::NameMember);
        // A device without a name is listed by its id, so the person still sees an entry for it.
        names.push_back(name.empty() ? Base::JsonFields::Text(d, KeyNames::RequestDeviceMember) : name);
      }
    }
    throw E2eOldDevices(std::move(names));
  }
  if (status != 200) return ErrorText(status, text);
  Base::App::Log("cloud: end-to-end protection turned on");
  StoreCheck(Base::Sealing::Base64Encode(E2eCrypto::KeyCheck(*key)));
  SetE2e(true, false);
  DropDeviceKeys();
  return std::nullopt;
}

std::optional<std::string> AccountKeys::E2eTurnOff() {
  auto key = HeldKey();
  if (!key) return KeyWire::NoKeyText();
  // The key goes to the service in plain base64: with protection off, ObtainKey reads it back from
  // there.
  Json body{{KeyNames::OnMember, false}, {KeyNames::KeyMember, Base::Sealing::Base64Encode(*key)}};
  auto [text, status] = account_.Api().HubRaw("PUT", KeyNames::StatusPath, &body);
  if (status != 200) return ErrorText(status, text);
  Base::App::Log("cloud: end-to-end protection turned off");
  // Without this, a check value would stay behind, and ObtainKey would measure the key the service
  // offers against it although protection was turned off on purpose.
  DropCheck();
  SetE2e(false, false);
  return std::nullopt;
}

std::optional<std::string> AccountKeys::E2eReset(const std::string& code) {
  auto bytes = E2eCrypto::ParseCode(code);
  if (!bytes) return KeyWire::InvalidCodeText();
  std::string key = E2eCrypto::Random(E2eCrypto::KeySize);
  Json body = RecoveryPackage(*bytes, key);
  KeyWire::Wipe(*bytes);
  auto [text, status] = account_.Api().HubRaw("POST", KeyNames::ResetPath, &body);
  if (status != 200) return ErrorText(status, text);
  Base::App::Log("cloud: the account key was replaced");
  // ForgetKey has to come before StoreKey: it moves the current entry to the previous-key entry
  // and erases it, so in the other order the new key would be moved away. It empties the cache
  // too, which is why the cache is set again further down.
  ForgetKey();
  account_.Record().StoreKey(key);
  DropDeviceKeys();
  // The old key stays in the previous-key entry, so the check is written without dropping it.
  WriteCheck(account_, Base::Sealing::Base64Encode(E2eCrypto::KeyCheck(key)), false);
  SetCachedKey(key);
  SetWipeInfo(Json());
  account_.Loop().Start();
  return std::nullopt;
}

}  // namespace Pylonar::Cloud
