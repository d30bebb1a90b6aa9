// Handing the key to another device in a key box, the list of key requests for the person,
// and taking a box on the receiving device.
#include "main/base/app.h"
#include "main/base/json_fields.h"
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

std::string AccountKeys::DevicePath(const std::string& deviceId, const char* suffix) const {
  return std::string(Account::DevicePathPrefix) + Account::Escape(deviceId) + suffix;
}

// The body of a key box for `publicKey`; `mac` when the box vouches for that key.
static Json BoxBody(const std::string& key, const std::string& account, const std::string& device,
                    const std::string& publicKey, bool withMac) {
  Json body{{AccountKeys::BoxMember, E2eCrypto::Box(publicKey, key, account, device)},
            {AccountKeys::PublicKeyMember, publicKey},
            {AccountKeys::KeyTagMember, Base::Sealing::Base64Encode(E2eCrypto::KeyTag(key))}};
  if (withMac) body[AccountKeys::MacMember] = E2eCrypto::KeyProof(key, account, device, publicKey);
  return body;
}

std::optional<std::string> AccountKeys::GiveKey(const std::string& deviceId) {
  try {
    std::string account = account_.AccountId();
    auto key = HeldKey();
    if (account.empty() || !key) return NotReadyText();
    auto rec = DoneRec(deviceId);
    if (!rec) return NoComparisonText();
    Json body = BoxBody(*key, account, deviceId, rec->PublicKey, true);
    auto [text, status] = account_.HubRaw("PUT", DevicePath(deviceId, BoxSuffix), &body);
    Base::App::Log("cloud: key box for " + Short(deviceId) + ": " + std::to_string(status));
    ForgetSas(deviceId);
    DropAsk(deviceId);
    if (status == 409 && text.find(BoxConflictMarker) != std::string::npos) return NoComparisonText();
    if (status >= 200 && status <= 299) {
      ShowSent(deviceId, rec->Code, false, false);
      return std::nullopt;
    }
    return Base::Lang::TrFormat("키를 보내지 못했습니다: {0}", status);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void AccountKeys::HandOutKey() {
  try {
    std::string account = account_.AccountId();
    auto key = HeldKey();
    if (account.empty() || !key) return;
    if (account_.IsHeld()) {
      bool had;
      {
        std::lock_guard lock(mu_);
        had = !asks_.empty();
        asks_.clear();
      }
      if (had) KeyAsked();
      return;
    }
    auto [object, status] = Status();
    if (status != 200 || !KeyWire::True(object, OnMember) ||
        !E2eCrypto::MatchesKeyCheck(*key, Account::TextOf(object, CheckMember))) {
      return;
    }
    std::string self = account_.DeviceId();
    std::vector<KeyAsk> asks;
    auto list = object.find(RequestsMember);
    if (list != object.end() && list->is_array()) {
      for (const Json& request : *list) {
        if (!request.is_object()) continue;
        std::string device = Account::TextOf(request, RequestDeviceMember);
        std::string publicKey = Account::TextOf(request, PublicKeyMember);
        if (device.empty() || publicKey.empty() || device == self) continue;
        if (E2eCrypto::CheckKeyProof(*key, account, device, publicKey, Account::TextOf(request, MacMember))) {
          // A key holder already compared codes with this public key: box it without asking.
          try {
            Json body = BoxBody(*key, account, device, publicKey, false);
            auto [text, put] = account_.HubRaw("PUT", DevicePath(device, BoxSuffix), &body);
            Base::App::Log("cloud: key box for " + Short(device) + " (vouched): " + std::to_string(put));
          } catch (const std::exception& e) {
            Base::App::Log("cloud: key box for " + Short(device) + " failed: " + e.what());
          }
          continue;
        }
        if (!KeyWire::True(request, PendingMember)) {
          Base::App::Log("cloud: key request of " + Short(device) + " skipped (not pending)");
          continue;
        }
        asks.push_back(KeyAsk{device, Account::TextOf(request, NameMember)});
      }
    }
    SetAsks(std::move(asks));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: handing out the key failed: ") + e.what());
  }
}

std::optional<std::string> AccountKeys::TakeBox(const std::string& accountId, const std::string& check) {
  auto pair = account_.DeviceKeys(accountId);
  std::string self = account_.DeviceId();
  auto [text, status] = account_.HubRaw("GET", DevicePath(self, BoxSuffix));
  std::optional<std::string> key;
  if (status == 200) {
    Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text);
    std::string box = answer.is_object() ? Account::TextOf(answer, BoxMember) : std::string();
    key = E2eCrypto::Unbox(box, pair.second, pair.first, accountId, self);
  }
  KeyWire::Wipe(pair.second);
  if (status != 200) return std::nullopt;
  std::string received = EntryText(ReceivedCheckMember);
  if (!key || received.empty() || !E2eCrypto::MatchesKeyCheck(*key, check) ||
      !E2eCrypto::MatchesKeyCheck(*key, received) || !PendingSasCode(accountId)) {
    Base::App::Log(std::string("cloud: the key box is refused (") +
                   (!key ? "does not open" : received.empty() ? "no comparison" : "check values differ") +
                   "); the device key pair is replaced");
    if (key) KeyWire::Wipe(*key);
    DropDeviceKeys();
    try {
      account_.PutDevice();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: registering the new device key failed: ") + e.what());
    }
    return std::nullopt;
  }
  if (SasConfirmed()) {
    SetPending(false);
    account_.StoreKey(*key);
    auto [deleted, deleteStatus] = account_.HubRaw("DELETE", DevicePath(self, BoxSuffix));
    DropDeviceKeys();
    Base::App::Log("cloud: the end-to-end key was taken from its box (box removed: " + std::to_string(deleteStatus) +
                   ")");
    return key;
  }
  if (!SasPending()) Base::App::Log("cloud: a key box waits for the person to confirm the code");
  KeyWire::Wipe(*key);
  SetShownCode(PendingSasCode(accountId));
  codeConfirmed_ = false;
  SetPending(true);
  return std::nullopt;
}

void AccountKeys::SetPending(bool pending) {
  if (sasPending_.exchange(pending) != pending) KeyTaken();
}

// ---------------------------------------------------------------------------------------------
// The asks, the sent notice and the hub's key messages

std::vector<AccountKeys::KeyAsk> AccountKeys::Asks() const {
  std::lock_guard lock(mu_);
  return asks_;
}

void AccountKeys::SetAsks(std::vector<KeyAsk> asks) {
  bool changed = false;
  size_t count = 0;
  {
    std::lock_guard lock(mu_);
    int64_t now = Sys::TickMs();
    for (auto it = hidden_.begin(); it != hidden_.end();) it = it->second <= now ? hidden_.erase(it) : std::next(it);
    std::vector<KeyAsk> shown;
    for (auto& a : asks) {
      if (!hidden_.count(a.DeviceId)) shown.push_back(std::move(a));
    }
    auto ids = [](const std::vector<KeyAsk>& list) {
      std::vector<std::string> out;
      for (const auto& a : list) out.push_back(a.DeviceId);
      return out;
    };
    if (ids(shown) != ids(asks_)) {
      asks_ = std::move(shown);
      changed = true;
      count = asks_.size();
    }
  }
  if (!changed) return;
  Base::App::Log("cloud: key requests waiting: " + std::to_string(count));
  KeyAsked();
}

void AccountKeys::HideAsk(const std::string& deviceId) {
  {
    std::lock_guard lock(mu_);
    hidden_[deviceId] = Sys::TickMs() + HideAskMs;
  }
  DropAsk(deviceId);
}

void AccountKeys::DropAsk(const std::string& deviceId) {
  {
    std::lock_guard lock(mu_);
    std::erase_if(asks_, [&](const KeyAsk& a) { return a.DeviceId == deviceId; });
  }
  KeyAsked();
}

AccountKeys::SasSentInfo AccountKeys::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

void AccountKeys::SetSent(SasSentInfo info) {
  {
    std::lock_guard lock(mu_);
    if (sent_ == info) return;
    sent_ = std::move(info);
  }
  Notified();
}

void AccountKeys::ShowSent(const std::string& deviceId, const std::string& code, bool failed, bool waiting) {
  std::string name;
  if (auto devices = account_.CachedDevices()) {
    for (const auto& d : *devices) {
      if (d.Id == deviceId) name = d.Name;
    }
  }
  SetSent(SasSentInfo{deviceId, name, code, failed, waiting, true});
}

void AccountKeys::OnKeyRequest(const std::string& deviceId) {
  if (deviceId.empty() || deviceId == account_.DeviceId()) return;
  HandOutKey();
}

void AccountKeys::OnBox(const std::string& deviceId) {
  WakeKeys();
  if (!deviceId.empty()) DropAsk(deviceId);
}

}  // namespace Pylonar::Cloud
