// Handing the key to another device in a key box, the list of key requests for the person,
// and taking a box on the receiving device.
#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/keys/account_keys.h"
#include "main/cloud/keys/key_wire.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

namespace {

std::string Short(const std::string& id) { return id.substr(0, 8); }

std::string NotReadyText() { return Base::Lang::Tr("이 기기는 아직 키를 보낼 준비가 되지 않았습니다."); }
std::string NoComparisonText() { return Base::Lang::Tr("코드 비교가 끝나지 않았습니다. 코드를 다시 비교하세요."); }

}  // namespace

// The id is escaped because it becomes a path segment; the suffix is appended as it is and must be
// valid path text already.
std::string KeyWire::DevicePath(const std::string& deviceId, const char* suffix) {
  return std::string(AccountApi::DevicePathPrefix) + AccountApi::Escape(deviceId) + suffix;
}

// The body of a key box for `publicKey`; `mac` when the box vouches for that key.
static Json BoxBody(const std::string& key, const std::string& account, const std::string& device,
                    const std::string& publicKey, bool withMac) {
  // The box is made for one account and one device, and TakeBox has to open it with the same two
  // ids.
  Json body{{KeyNames::BoxMember, E2eCrypto::Box(publicKey, key, account, device)},
            {KeyNames::PublicKeyMember, publicKey},
            {KeyNames::KeyTagMember, Base::Sealing::Base64Encode(E2eCrypto::KeyTag(key))}};
  // The proof is computed with the account key over the device's public key. Another key holder
  // can check it in HandOutKey and box the key for that device without a second comparison.
  if (withMac) body[KeyNames::MacMember] = E2eCrypto::KeyProof(key, account, device, publicKey);
  return body;
}

// The public key comes from the finished comparison record, not from the service's request list,
// so the key is sealed to the very public key that went into the code the person compared. Without
// such a record nothing is sent. Null means success; failures, exceptions included, come back as
// text.
std::optional<std::string> AccountKeys::GiveKey(const std::string& deviceId) {
  try {
    std::string account = account_.Record().AccountId();
    auto key = HeldKey();
    if (account.empty() || !key) return NotReadyText();
    auto rec = holder_.DoneRec(deviceId);
    if (!rec) return NoComparisonText();
    Json body = BoxBody(*key, account, deviceId, rec->PublicKey, true);
    auto [text, status] = account_.Api().HubRaw("PUT", KeyWire::DevicePath(deviceId, KeyNames::BoxSuffix), &body);
    Base::App::Log("cloud: key box for " + Short(deviceId) + ": " + std::to_string(status));
    // Once the service has answered, the record is used up whatever the answer was, so another try
    // after a failure needs a new comparison. If the request throws, this line is not reached and
    // the record stays.
    holder_.ForgetSas(deviceId);
    requests_.DropAsk(deviceId);
    if (status == 409 && text.find(KeyNames::BoxConflictMarker) != std::string::npos) return NoComparisonText();
    if (status >= 200 && status <= 299) {
      requests_.ShowSent(deviceId, rec->Code, false, false);
      return std::nullopt;
    }
    return Base::Lang::TrFormat("키를 보내지 못했습니다: {0}", status);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void AccountKeys::HandOutKey() {
  try {
    std::string account = account_.Record().AccountId();
    auto key = HeldKey();
    if (account.empty() || !key) return;
    // A held device clears its list, so requests gathered earlier are no longer offered to the
    // person.
    if (account_.Devices().IsHeld()) {
      requests_.ClearAsks();
      return;
    }
    auto [object, status] = Status();
    // The held key has to match the service's current check value. After a reset on another device
    // this one may still hold the old key, and boxing that would give the asking device a key it
    // must refuse. The list of asks is left as it was on this path.
    if (status != 200 || !KeyWire::True(object, KeyNames::OnMember) ||
        !E2eCrypto::MatchesKeyCheck(*key, Base::JsonFields::Text(object, KeyNames::CheckMember))) {
      return;
    }
    std::string self = account_.Record().DeviceId();
    std::vector<KeyRequests::KeyAsk> asks;
    auto list = object.find(KeyNames::RequestsMember);
    if (list != object.end() && list->is_array()) {
      for (const Json& request : *list) {
        if (!request.is_object()) continue;
        std::string device = Base::JsonFields::Text(request, KeyNames::RequestDeviceMember);
        std::string publicKey = Base::JsonFields::Text(request, KeyNames::PublicKeyMember);
        // The list is the account's, so it can contain this device's own request; an entry lacking
        // an id or a public key cannot be boxed for.
        if (device.empty() || publicKey.empty() || device == self) continue;
        if (E2eCrypto::CheckKeyProof(*key, account, device, publicKey, Base::JsonFields::Text(request, KeyNames::MacMember))) {
          // A key holder already compared codes with this public key: box it without asking.
          try {
            // No proof is added, because the request already carried a valid one. The inner try
            // keeps one failed box from stopping the devices after it.
            Json body = BoxBody(*key, account, device, publicKey, false);
            auto [text, put] = account_.Api().HubRaw("PUT", KeyWire::DevicePath(device, KeyNames::BoxSuffix), &body);
            Base::App::Log("cloud: key box for " + Short(device) + " (vouched): " + std::to_string(put));
          } catch (const std::exception& e) {
            Base::App::Log("cloud: key box for " + Short(device) + " failed: " + e.what());
          }
          continue;
        }
        if (!KeyWire::True(request, KeyNames::PendingMember)) {
          Base::App::Log("cloud: key request of " + Short(device) + " skipped (not pending)");
          continue;
        }
        asks.push_back(KeyRequests::KeyAsk{device, Base::JsonFields::Text(request, KeyNames::NameMember)});
      }
    }
    // The whole list is replaced, so a request that the service no longer reports disappears from
    // what the person sees.
    requests_.SetAsks(std::move(asks));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: handing out the key failed: ") + e.what());
  }
}

// Three outcomes: a missing box returns null and changes nothing, a box that fails the checks
// costs this device its key pair, and a good box gives the key once the person has confirmed the
// code.
std::optional<std::string> AccountKeys::TakeBox(const std::string& accountId, const std::string& check) {
  auto pair = account_.Registration().DeviceKeys(accountId);
  std::string self = account_.Record().DeviceId();
  auto [text, status] = account_.Api().HubRaw("GET", KeyWire::DevicePath(self, KeyNames::BoxSuffix));
  std::optional<std::string> key;
  if (status == 200) {
    Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text);
    std::string box = answer.is_object() ? Base::JsonFields::Text(answer, KeyNames::BoxMember) : std::string();
    key = E2eCrypto::Unbox(box, pair.second, pair.first, accountId, self);
  }
  // The private key is needed for the unboxing alone, so it is wiped before the first return.
  KeyWire::Wipe(pair.second);
  if (status != 200) return std::nullopt;
  std::string received = waiter_.EntryText(KeyNames::ReceivedCheckMember);
  // The key must match two check values: the one the service reports now and the one the holder
  // sent during the comparison, which is part of the code the person compared. A box whose key
  // agrees with the service but not with the comparison is refused.
  if (!key || received.empty() || !E2eCrypto::MatchesKeyCheck(*key, check) ||
      !E2eCrypto::MatchesKeyCheck(*key, received) || !waiter_.PendingSasCode(accountId)) {
    Base::App::Log(std::string("cloud: the key box is refused (") +
                   (!key ? "does not open" : received.empty() ? "no comparison" : "check values differ") +
                   "); the device key pair is replaced");
    if (key) KeyWire::Wipe(*key);
    // With the pair gone, a box made for the old public key cannot be opened again on the next
    // pass; registering the new public key is what lets a comparison begin afresh. A failed
    // registration is only logged.
    DropDeviceKeys();
    try {
      account_.Registration().PutDevice();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: registering the new device key failed: ") + e.what());
    }
    return std::nullopt;
  }
  if (waiter_.SasConfirmed()) {
    waiter_.SetPending(false);
    // The key is stored before the box is deleted. If the delete request throws, the key is
    // already in the record, and the next ObtainKey finds it as the local key.
    account_.Record().StoreKey(*key);
    auto [deleted, deleteStatus] = account_.Api().HubRaw("DELETE", KeyWire::DevicePath(self, KeyNames::BoxSuffix));
    DropDeviceKeys();
    Base::App::Log("cloud: the end-to-end key was taken from its box (box removed: " + std::to_string(deleteStatus) +
                   ")");
    return key;
  }
  if (!waiter_.SasPending()) Base::App::Log("cloud: a key box waits for the person to confirm the code");
  // The box stays with the service while the person decides, so this copy of the key is wiped and
  // the box is fetched again after the confirmation.
  KeyWire::Wipe(*key);
  waiter_.SetShownCode(waiter_.PendingSasCode(accountId));
  waiter_.BoxWaits();
  return std::nullopt;
}

void AccountKeys::OnKeyRequest(const std::string& deviceId) {
  if (deviceId.empty() || deviceId == account_.Record().DeviceId()) return;
  HandOutKey();
}

void AccountKeys::OnBox(const std::string& deviceId) {
  WakeKeys();
  // The named device has its box, perhaps from another key holder, so the person need not be asked
  // about it here.
  if (!deviceId.empty()) requests_.DropAsk(deviceId);
}

void AccountKeys::TakeHubMessage(const std::string& kind, const std::string& from) {
  // The test with rfind at position 0 is a prefix match: "sas-x" goes to the comparison, while
  // "x-sas-" falls through to the wake.
  if (kind == "key-ask") OnKeyRequest(from);
  else if (kind == "key-box") OnBox(from);
  else if (kind.rfind("sas-", 0) == 0) holder_.OnSasMessage(from);
  else WakeKeys();
}

void AccountKeys::TakeServiceE2e(bool on) {
  // A report of "off" does not end distrust here; "on" merely wakes the wait, and ObtainKey then
  // clears distrust after its own status request.
  if (Distrust()) {
    // A device that distrusts the service's open key waits for protection to come back on.
    if (on) WakeKeys();
    return;
  }
  // Protection went off elsewhere while this PC holds the proof of the key it had: the pass
  // decides whether the service's key may be taken.
  if (!on && E2eOn() && account_.Record().StoredCheck()) account_.Loop().Start();
  else SetE2e(on, false);
}

}  // namespace Pylonar::Cloud
