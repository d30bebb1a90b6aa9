// The account record: account.json in the data folder, with the account's secrets sealed with
// the vault and tagged with the account they belong to. Owned entries are
// {"owner": account id, ...}. Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Pylonar::Hosts {
class Vault;
}  // namespace Pylonar::Hosts

namespace Pylonar::Cloud {

// The number member `name` as a whole number (a fraction is cut off); `missing` when absent,
// not a number or outside the 64-bit range (an answer's out-of-range time is no time at all).
int64_t WholeOf(const nlohmann::json& object, const char* name, int64_t missing = 0);

class AccountRecord {
 public:
  static constexpr const char* AccountIdEntry = "accountId";
  static constexpr const char* EmailEntry = "email";
  static constexpr const char* DeviceIdEntry = "deviceId";
  static constexpr const char* RefreshTokenEntry = "refreshToken";  // owner, value (sealed)
  static constexpr const char* DeviceEntry = "device";              // owner, secret (sealed)
  static constexpr const char* KeyEntry = "key";                    // owner, value (sealed Base64)
  static constexpr const char* CheckEntry = "check";                // owner, value
  // The service address the session was signed in at: a session never goes to another one.
  static constexpr const char* ServiceEntry = "service";
  static constexpr const char* SecretKeptEntry = "secretKeptAt";
  static constexpr const char* PreviousDeviceIdEntry = "previousDeviceId";
  static constexpr const char* DeviceKeysEntry = "deviceKeys";  // owner, public, private and sas (sealed)
  static constexpr const char* OwnerMember = "owner";
  static constexpr const char* ValueMember = "value";
  static constexpr const char* SecretMember = "secret";

  // Reads the record from the data folder; without a vault the record stays in memory only.
  explicit AccountRecord(Hosts::Vault* vault);

  std::string AccountId() const;
  std::string AccountName() const;
  std::string DeviceId() const;
  bool IsSignedIn() const;
  // The opened device secret of the signed-in account; none when missing, of another account
  // or unreadable.
  std::optional<std::string> DeviceSecret() const;
  // "<device id>:<device secret>" for the identity header; none without both.
  std::optional<std::string> DeviceHeaderValue() const;
  // The account key (bytes) of the signed-in account; none when missing or of another account.
  std::optional<std::string> LocalKey() const;
  void StoreKey(std::string_view key);
  // The stored key check value when its owner is the signed-in account.
  std::optional<std::string> StoredCheck() const;
  // Writes an owned entry holding `member` sealed with the vault (owner = the account id);
  // nothing without an account id. Does not save.
  void PutSealed(const std::string& entry, const std::string& member, std::string_view plain);
  // Opens an owned sealed member: none when the entry, the owner match or the value is
  // missing or does not open.
  std::optional<std::string> OpenSealed(const std::string& entry, const std::string& member) const;
  // Edits the record under its lock (the sign-in and registration flows write through it).
  void EditRecord(const std::function<void(nlohmann::json&)>& edit);
  nlohmann::json RecordCopy() const;
  // A copy of one entry (null when missing).
  nlohmann::json Entry(const char* name) const;
  // Writes the whole record, indented, to its file (0600, atomically).
  void SaveAccount();
  Hosts::Vault* Vault() const { return vault_; }

 private:
  void Load();
  std::string AccountIdLocked() const;
  const nlohmann::json* OwnedLocked(const std::string& entry) const;

  Hosts::Vault* vault_;
  mutable std::mutex mu_;
  nlohmann::json record_ = nlohmann::json::object();
};

}  // namespace Pylonar::Cloud
