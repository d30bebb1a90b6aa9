// The device-link secret all devices of the account share (32 random bytes, Base64), from
// which the encrypted device link derives its session key, and the links the account's
// devices announced about how to reach them.
//
// LinkSecret gives the secret from the account record when it is there and confirmed, else
// from the service, else makes one and gives it to the service; an unconfirmed stored secret is
// offered again and the service's answer wins. ReloadLinkSecret asks the service again and
// tells subscribers when the secret changed.
//
// While end-to-end protection is on and this PC holds the account key, the secret travels
// sealed under that key (SealedPrefix, then DocCrypt with the AAD LinkAad), so the service
// cannot read it; a secret the service offers in the clear is then not taken.
//
// Links reads the announcements into a snapshot of device id -> entry. Phone keys are never
// learned from it (they come over the device link only). The calls block.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/keys/account_keys.h"

namespace Pylonar::Cloud {

class LinkSecrets {
 public:
  using Json = nlohmann::json;

  static constexpr const char* SecretPath = "/devices/link";
  static constexpr const char* LinksPath = "/links";
  static constexpr const char* SecretMember = "secret";
  static constexpr const char* SecretEntry = "linkSecret";             // {owner, sealed}
  static constexpr const char* ConfirmedEntry = "linkSecretConfirmed";  // the account id
  static constexpr const char* SealedMember = "sealed";
  static constexpr const char* SealedPrefix = "e2e1:";
  static constexpr const char* LinkAad = "pylonar-link-secret/v1";
  static constexpr const char* DeviceIdMember = "deviceId";
  static constexpr const char* KindMember = "kind";
  static constexpr const char* LinkMember = "link";
  static constexpr const char* PhoneKind = "phone";
  static constexpr size_t SecretBytes = 32;

  LinkSecrets(Account& account, AccountKeys& keys);
  ~LinkSecrets();
  LinkSecrets(const LinkSecrets&) = delete;
  LinkSecrets& operator=(const LinkSecrets&) = delete;

  // The secret's bytes; none without an account, or while this PC is held without one stored.
  std::optional<std::string> LinkSecret();
  // The new bytes when the service's secret differs from the stored one, else none. Never throws.
  std::optional<std::string> ReloadLinkSecret();
  // The snapshot's entries after a fresh read (empty without an account).
  std::vector<Json> Links();
  // A copy of the snapshot and the Unix ms of its last fill (0: never).
  std::map<std::string, Json> Snapshot() const;
  int64_t SnapshotTime() const;

  boost::signals2::signal<void()> LinkSecretChanged;

 private:
  // The stored secret's Base64 text for `accountId`; empty when none.
  std::string Stored(const std::string& accountId) const;
  void Store(const std::string& accountId, const std::string& secretB64);
  // The secret text of an answer, opened when sealed; empty when none usable.
  std::string FromWire(const std::string& answer) const;
  Json ToWire(const std::string& secretB64) const;
  std::optional<std::string> AccountKey() const;
  static bool Valid(const std::string& secretB64);

  Account& account_;
  AccountKeys& keys_;
  std::mutex reloadGate_;
  mutable std::mutex snapshotMu_;
  std::map<std::string, Json> snapshot_;
  int64_t snapshotAt_ = 0;
  boost::signals2::scoped_connection signedOut_, entries_;
};

}  // namespace Pylonar::Cloud
