/*
 * Obtains and checks the secret the account's devices share, and keeps the links last read from
 * the service. Secrets going out pass through ToWire and answers through FromWire, so both
 * directions agree on sealing. Store writes the account record, from which LinkSecret can later
 * answer without a request. The link snapshot has its own mutex, shared by Links, the readers and
 * the sign-out handler.
 */
#include "main/cloud/approval/link_secrets.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/approval/record_entries.h"
#include "main/security/unlock_phones.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

// Sign-out clears two places: ForgetOnSignOut erases the record entries, and the handler here
// empties the snapshot held in memory.
LinkSecrets::LinkSecrets(Account& account, AccountKeys& keys) : account_(account), keys_(keys) {
  entries_ = ForgetOnSignOut(account_, {SecretEntry, ConfirmedEntry});
  signedOut_ = account_.StateChanged.connect([this](const AccountState& s) {
    if (!SignedOutState(s)) return;
    std::lock_guard lock(snapshotMu_);
    snapshot_.clear();
    snapshotAt_ = 0;
  });
}

LinkSecrets::~LinkSecrets() {
  signedOut_.disconnect();
  entries_.disconnect();
}

// The decoded size counts, not the text's length: 44 Base64 characters ending in one "=" give 32
// bytes, in two only 31.
bool LinkSecrets::Valid(const std::string& secretB64) {
  auto bytes = Base::Sealing::Base64Decode(secretB64);
  return bytes && bytes->size() == SecretBytes;
}

std::optional<std::string> LinkSecrets::AccountKey() const {
  auto key = keys_.CachedKey();
  if (!key) key = account_.Record().LocalKey();
  return key;
}

std::string LinkSecrets::Stored(const std::string& accountId) const {
  if (accountId.empty() || account_.Record().AccountId() != accountId) return {};
  auto s = account_.Record().OpenSealed(SecretEntry, SealedMember);
  return s && Valid(*s) ? *s : std::string();
}

void LinkSecrets::Store(const std::string& accountId, const std::string& secretB64) {
  account_.Record().PutSealed(SecretEntry, SealedMember, secretB64);
  account_.Record().EditRecord([&](Json& r) { r[ConfirmedEntry] = accountId; });
  account_.Record().SaveAccount();
}

std::string LinkSecrets::FromWire(const std::string& answer) const {
  Json object = ::Pylonar::Base::JsonFields::Read<Json>(answer);
  if (!object.is_object()) return {};
  std::string text = Base::JsonFields::Text(object, SecretMember);
  if (text.empty()) return {};
  std::string prefix = SealedPrefix;
  std::string secret;
  // rfind from position 0 matches only at the start: "e2e1:abc" loses five characters and "abc" is
  // opened. A failed opening leaves an empty text, which Valid rejects.
  if (text.rfind(prefix, 0) == 0) {
    auto key = AccountKey();
    if (!key) return {};
    secret = DocCrypt::Open(*key, text.substr(prefix.size()), LinkAad).value_or("");
  } else if (!keys_.E2eOn()) {
    secret = text;
  } else {
    Base::App::Log("cloud: the service offered the device-link secret unsealed while protection is on; not taken");
    return {};
  }
  if (!Valid(secret)) {
    Base::App::Log("cloud: the service's device-link secret is unusable; ignored");
    return {};
  }
  return secret;
}

Json LinkSecrets::ToWire(const std::string& secretB64) const {
  std::string text = secretB64;
  if (keys_.E2eOn()) {
    if (auto key = AccountKey()) text = SealedPrefix + DocCrypt::Seal(*key, secretB64, LinkAad);
  }
  return Json{{SecretMember, text}};
}

std::optional<std::string> LinkSecrets::LinkSecret() {
  std::string id = account_.Record().AccountId();
  if (id.empty()) {
    if (!account_.Record().IsSignedIn()) return std::nullopt;
    // The token itself is dropped; the call is made because the record may hold the account id
    // afterwards.
    account_.Tokens().Token(0);
    id = account_.Record().AccountId();
    if (id.empty()) return std::nullopt;
  }
  auto confirmed = Base::JsonFields::Text(account_.Record().RecordCopy(), ConfirmedEntry);
  std::string stored = Stored(id);
  if (!stored.empty() && confirmed == id) return Base::Sealing::Base64Decode(stored);
  // With protection on, a PC without the account key can neither read the account's sealed
  // secret nor offer one the others could read.
  if (keys_.E2eOn() && !AccountKey()) return std::nullopt;

  std::string result;
  if (!stored.empty()) {
    Json body = ToWire(stored);
    std::string answer = FromWire(account_.Api().Hub("PUT", SecretPath, &body).value_or("{}"));
    result = answer.empty() ? stored : answer;
  } else {
    if (account_.Devices().IsHeld()) return std::nullopt;
    result = FromWire(account_.Api().Hub("GET", SecretPath).value_or("{}"));
    if (result.empty()) {
      std::string bytes = E2eCrypto::Random(SecretBytes);
      std::string fresh = Base::Sealing::Base64Encode(bytes);
      Json body = ToWire(fresh);
      // The answer is preferred to the fresh secret, so when the service returns another device's
      // secret, this PC adopts that one.
      std::string answer = FromWire(account_.Api().Hub("PUT", SecretPath, &body).value_or("{}"));
      result = answer.empty() ? fresh : answer;
    }
  }
  Store(id, result);
  return Base::Sealing::Base64Decode(result);
}

std::optional<std::string> LinkSecrets::ReloadLinkSecret() {
  std::string id = account_.Record().AccountId();
  if (id.empty()) return std::nullopt;
  // One reload runs at a time: a second caller compares with what the first stored and does not
  // announce the same change again. The gate is still held while LinkSecretChanged runs, so a
  // subscriber must not call ReloadLinkSecret on that thread.
  std::lock_guard gate(reloadGate_);
  try {
    std::string q = FromWire(account_.Api().Hub("GET", SecretPath).value_or("{}"));
    // The request blocks, and the account may have changed meanwhile; the answer must not be
    // stored for another one.
    if (q.empty() || account_.Record().AccountId() != id) return std::nullopt;
    std::string g = Stored(id);
    bool confirmed = Base::JsonFields::Text(account_.Record().RecordCopy(), ConfirmedEntry) == id;
    if (g == q && confirmed) return std::nullopt;
    // Reached when the texts differ or the secret was unconfirmed. In the second case storing only
    // records the confirmation, and no change is announced.
    Store(id, q);
    if (g == q) return std::nullopt;
    Base::App::Log("cloud: the device-link secret changed");
    LinkSecretChanged();
    return Base::Sealing::Base64Decode(q);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: the device-link secret could not be reloaded: ") + e.what());
    return std::nullopt;
  }
}

std::vector<Json> LinkSecrets::Links() {
  if (account_.Record().AccountId().empty()) return {};
  Json list = ::Pylonar::Base::JsonFields::Read<Json>(account_.Api().Hub("GET", LinksPath).value_or("[]"));
  if (!list.is_array()) list = Json::array();
  std::vector<std::string> ids;
  std::vector<Json> out;
  {
    std::lock_guard lock(snapshotMu_);
    snapshot_.clear();
    for (const Json& entry : list) {
      if (!entry.is_object()) continue;
      std::string id = Base::JsonFields::Text(entry, DeviceIdMember);
      snapshot_[id] = entry;
      ids.push_back(id);
    }
    snapshotAt_ = Sys::UnixMs();
    // Copied from the map, so entries come out in id order; of two with the same id only the later
    // remains, as it overwrote the first.
    for (const auto& [id, entry] : snapshot_) out.push_back(entry);
  }
  // Requests of phones that are no longer among the account's devices are dropped.
  Security::UnlockPhones::KeepOnly(ids);
  return out;
}

std::map<std::string, Json> LinkSecrets::Snapshot() const {
  std::lock_guard lock(snapshotMu_);
  return snapshot_;
}

// Locks apart from Snapshot, so a fill between the two calls can give a time newer than the copied
// entries.
int64_t LinkSecrets::SnapshotTime() const {
  std::lock_guard lock(snapshotMu_);
  return snapshotAt_;
}

}  // namespace Pylonar::Cloud
