/*
 * Runs an unlock in two steps: AskPhoneUnlock sends a fresh nonce and remembers it under the
 * request id the service returns, and WaitPhoneUnlock polls that id until a decision or another
 * end. The ask must come first on the same object, since without the stored nonce no approval can
 * verify. An approval is tried against the trusted-key map, then against the phones of the
 * unlock-phone store, and only the first can give true. The mutex is held just for short reads and
 * writes of the shared members, not across a network call.
 */
#include "main/cloud/services/phone_unlock.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/security/unlock_phones.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;

constexpr size_t NonceLimit = 8;
constexpr int64_t PauseSliceMs = 100;

// Waits `ms` of the process clock in short slices; false when `stop` said so first.
bool Pause(int64_t ms, const std::function<bool()>& stop) {
  // A wait of 250 ms sleeps 100, 100 and 50, asking `stop` before each slice, so a long pause
  // still ends soon after a stop.
  for (int64_t left = ms; left > 0; left -= PauseSliceMs) {
    if (stop && stop()) return false;
    Sys::GetClock().SleepMs(std::min(left, PauseSliceMs));
  }
  // Catches a stop raised during the last slice; for `ms` of zero or less it is the only check.
  return !(stop && stop());
}

std::string TextMember(const Json& object, const char* key) { return Base::JsonFields::Text(object, key); }

int64_t NumberMember(const Json& object, const char* key) { return WholeOf(object, key); }

}  // namespace

PhoneUnlock::PhoneUnlock(Account* account, KnownPhoneKey knownPhoneKey)
    : account_(account), knownPhoneKey_(std::move(knownPhoneKey)) {}

// The phone has to sign exactly these bytes, with the nonce as its hex text: request req-1, nonce
// ab and time 5 give pylonar-unlock/v1|req-1|ab|5|unlock.
std::string PhoneUnlock::SignedMessage(const std::string& requestId, const std::string& nonce, int64_t time) {
  return MessagePrefix + requestId + MessageSeparator + nonce + MessageSeparator + std::to_string(time) + MessageSuffix;
}

bool PhoneUnlock::VerifyUnlockSignature(const std::string& publicKey, const std::string& requestId,
                                        const std::string& nonce, int64_t time, const std::string& signature) {
  if (nonce.empty()) return false;
  return E2eCrypto::VerifySignature(publicKey, SignedMessage(requestId, nonce, time), signature);
}

std::optional<std::string> PhoneUnlock::NonceOf(const std::string& requestId) const {
  std::lock_guard lock(mu_);
  auto it = nonces_.find(requestId);
  if (it == nonces_.end()) return std::nullopt;
  return it->second;
}

std::string PhoneUnlock::AnsweringPhone() const {
  std::lock_guard lock(mu_);
  return answeringPhone_;
}

std::optional<PhoneUnlock::Ask> PhoneUnlock::AskPhoneUnlock() {
  if (!account_->Record().IsSignedIn()) return std::nullopt;
  try {
    std::string nonce = Sys::Hex(E2eCrypto::Random(NonceBytes));
    Json body{{DeviceNameKey, account_->Registration().DeviceName()}, {NonceKey, nonce}};
    auto [text, status] = account_->Api().HubRaw("POST", AskPath, &body, false);
    Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text);
    if (status != 200 || !answer.is_object()) {
      Base::App::Log("cloud: phone unlock: the request answered HTTP " + std::to_string(status));
      return std::nullopt;
    }
    Ask ask;
    ask.requestId = TextMember(answer, RequestIdKey);
    auto phones = answer.find(PhonesKey);
    if (phones != answer.end() && phones->is_number_integer()) ask.phones = phones->get<int32_t>();
    auto refused = answer.find(RefusedKey);
    ask.refused = refused != answer.end() && refused->is_boolean() && refused->get<bool>();
    // An answer without an id, such as a bare refusal, is still returned to the caller but stores
    // no nonce.
    if (!ask.requestId.empty()) {
      std::lock_guard lock(mu_);
      // With eight nonces stored, the next request drops them all before adding its own. This
      // bounds the map, and an approval of a dropped request no longer verifies.
      if (nonces_.size() >= NonceLimit) nonces_.clear();
      nonces_[ask.requestId] = nonce;
    }
    return ask;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: phone unlock: the request failed: ") + e.what());
    return std::nullopt;
  }
}

bool PhoneUnlock::VerifyUnlockAnswer(const std::string& requestId, int64_t time, const std::string& phoneId,
                                     const std::string& signature) {
  if (phoneId.empty() || signature.empty() || time <= 0) return false;
  auto nonce = NonceOf(requestId);
  if (!nonce) return false;
  // The map is read again for each answer, so a key added or removed during a wait counts from the
  // next answer on.
  Json map = ::Pylonar::Base::JsonFields::Read<Json>(Base::Prefs::GetString(TrustedKeysSetting, "{}"));
  if (!map.is_object()) return false;
  auto key = map.find(phoneId);
  if (key == map.end() || !key->is_string()) return false;
  return VerifyUnlockSignature(key->get<std::string>(), requestId, *nonce, time, signature);
}

bool PhoneUnlock::KnownPhoneVerifies(bool allowed, const std::string& requestId, int64_t time,
                                     const std::string& phoneId, const std::string& signature) {
  if (phoneId.empty() || signature.empty() || !knownPhoneKey_) return false;
  // The caller tries `allowed` true first and false only when that fails, so the NameOf branch
  // serves phones that did not pass as allowed.
  bool known = allowed ? Security::UnlockPhones::List().count(phoneId) > 0
                       : Security::UnlockPhones::NameOf(phoneId).has_value();
  if (!known) return false;
  auto key = knownPhoneKey_(phoneId);
  auto nonce = NonceOf(requestId);
  return key && nonce && VerifyUnlockSignature(*key, requestId, *nonce, time, signature);
}

void PhoneUnlock::AskToUnlock(const std::string& phoneId) {
  if (phoneId.empty() || Security::UnlockPhones::List().count(phoneId)) return;
  auto devices = account_->Devices().CachedDevices();
  auto device = std::find_if(devices->begin(), devices->end(), [&](const CloudDevice& d) { return d.Id == phoneId; });
  // Ids outside the cached device list are ignored, and so is this PC's own entry, which must not
  // ask to unlock itself.
  if (device == devices->end() || device->IsCurrent) return;
  Security::UnlockPhones::Request(phoneId, device->Name.empty() ? phoneId : device->Name);
}

std::optional<bool> PhoneUnlock::WaitPhoneUnlock(const std::string& requestId, std::function<bool()> stop) {
  // Cleared before the first poll, so a wait that ends without a decision does not show the marks
  // of the one before.
  answeredUntrusted_ = false;
  allowedPhone_ = false;
  pendingPhone_ = false;
  {
    std::lock_guard lock(mu_);
    answeringPhone_.clear();
  }
  const std::string path = PollPrefix + AccountApi::Escape(requestId) + PollSuffix;
  // Counts over the whole wait: a good poll does not reset it, so failures need not be consecutive
  // to reach the limit.
  int failures = 0;
  while (true) {
    if (stop && stop()) return std::nullopt;
    int64_t t0 = Sys::TickMs();
    try {
      auto [text, status] = account_->Api().HubRaw("GET", path, nullptr, false);
      if (status == 404) return std::nullopt;
      Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text);
      if (status == 200 && answer.is_object()) {
        auto decision = answer.find(DecisionKey);
        int64_t time = NumberMember(answer, TimeKey);
        if (decision != answer.end() && decision->is_boolean()) {
          bool approved = decision->get<bool>();
          std::string phoneId = TextMember(answer, PhoneIdKey);
          std::string signature = TextMember(answer, SignatureKey);
          // A refusal is taken without a signature because it can only give false; an approval has
          // to verify first.
          if (!approved || VerifyUnlockAnswer(requestId, time, phoneId, signature)) {
            Base::App::Log(std::string("cloud: phone unlock: ") + (approved ? "approved" : "refused") + " by " + phoneId);
            return approved;
          }
          bool allowed = KnownPhoneVerifies(true, requestId, time, phoneId, signature);
          bool pending = !allowed && KnownPhoneVerifies(false, requestId, time, phoneId, signature);
          allowedPhone_ = allowed;
          pendingPhone_ = pending;
          {
            std::lock_guard lock(mu_);
            // The id is kept only when a known key verified the signature; otherwise it is merely
            // what the answer claims, and the field stays empty.
            answeringPhone_ = allowed || pending ? phoneId : std::string();
          }
          Base::App::Log(allowed ? "cloud: phone unlock: approved by an allowed phone this PC does not trust"
                                 : "cloud: phone unlock: approved without a signature this PC trusts");
          // Set after the other marks, so a thread that sees it true also finds them filled in.
          answeredUntrusted_ = true;
          // Even if the store allows the phone at once, this wait still returns false; the phone
          // needs a trusted key to give true.
          AskToUnlock(phoneId);
          return false;
        }
        // Still waiting: the time is the request's expiry, in the service's time.
        int64_t serviceNow = Sys::UnixMs() + account_->Clock().ClockOffset();
        // With the service clock 3 s ahead, an expiry 29 s ago by this PC's clock counts as 32 s
        // and ends the wait. A time of zero or less sets no expiry.
        if (time > 0 && serviceNow - time > ExpiryGraceMs) return std::nullopt;
        // A poll answered in 400 ms is followed by the full 1000 ms pause, not the remaining 600;
        // one that took a second or longer is repeated at once.
        if (Sys::TickMs() - t0 < PollSpacingMs && !Pause(PollSpacingMs, stop)) return std::nullopt;
        continue;
      }
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: phone unlock: the poll failed: ") + e.what());
    }
    // Reached by other statuses, unusable bodies and exceptions alike. The third failure returns
    // without a further pause.
    if (++failures >= FailureLimit) return std::nullopt;
    if (!Pause(FailurePauseMs, stop)) return std::nullopt;
  }
}

}  // namespace Pylonar::Cloud
