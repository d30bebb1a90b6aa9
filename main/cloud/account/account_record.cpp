#include "main/cloud/account/account_record.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/sealing.h"
#include "main/hosts/vault.h"

namespace Pylonar::Cloud {
namespace JsonFields = ::Pylonar::Base::JsonFields;

int64_t WholeOf(const nlohmann::json& object, const char* name, int64_t missing) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return missing;
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? missing : static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  // -2^63 and 2^63 are exact doubles; NaN fails both comparisons.
  double d = it->get<double>();
  constexpr double Limit = 9223372036854775808.0;
  return d >= -Limit && d < Limit ? static_cast<int64_t>(d) : missing;
}

AccountRecord::AccountRecord(Hosts::Vault* vault) : vault_(vault) { Load(); }

void AccountRecord::Load() {
  if (!vault_) return;
  auto path = Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = JsonFields::Read(text.str());
  if (parsed.is_object()) {
    record_ = std::move(parsed);
    return;
  }
  // Nothing of an unreadable record is lost: it is set aside and the account starts signed out.
  Base::App::Log("cloud: the account record is unreadable; kept aside");
  Hosts::Vault::KeepDamagedCopy(path);
}

void AccountRecord::SaveAccount() {
  if (!vault_) return;
  std::lock_guard lock(mu_);
  Hosts::Vault::WriteFileAtomic(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName, record_.dump(2));
}

void AccountRecord::EditRecord(const std::function<void(nlohmann::json&)>& edit) {
  std::lock_guard lock(mu_);
  edit(record_);
}

nlohmann::json AccountRecord::RecordCopy() const {
  std::lock_guard lock(mu_);
  return record_;
}

nlohmann::json AccountRecord::Entry(const char* name) const {
  std::lock_guard lock(mu_);
  auto it = record_.find(name);
  return it == record_.end() ? nlohmann::json() : *it;
}

std::string AccountRecord::AccountIdLocked() const { return JsonFields::Text(record_, AccountIdEntry); }

std::string AccountRecord::AccountId() const {
  std::lock_guard lock(mu_);
  return AccountIdLocked();
}

std::string AccountRecord::AccountName() const {
  std::lock_guard lock(mu_);
  return JsonFields::Text(record_, EmailEntry);
}

std::string AccountRecord::DeviceId() const {
  std::lock_guard lock(mu_);
  return JsonFields::Text(record_, DeviceIdEntry);
}

const nlohmann::json* AccountRecord::OwnedLocked(const std::string& entry) const {
  std::string id = AccountIdLocked();
  auto it = record_.find(entry);
  if (id.empty() || it == record_.end() || !it->is_object() || JsonFields::Text(*it, OwnerMember) != id) return nullptr;
  return &*it;
}

std::optional<std::string> AccountRecord::OpenSealed(const std::string& entry, const std::string& member) const {
  std::string sealed;
  {
    std::lock_guard lock(mu_);
    const nlohmann::json* e = OwnedLocked(entry);
    if (!e) return std::nullopt;
    sealed = JsonFields::Text(*e, member.c_str());
  }
  if (sealed.empty() || !vault_) return std::nullopt;
  try {
    std::string plain = vault_->Open(sealed);
    if (plain.empty()) return std::nullopt;
    return plain;
  } catch (const Base::VaultOpenError&) {
    Base::App::Log("cloud: a sealed account entry does not open: " + entry);
    return std::nullopt;
  }
}

void AccountRecord::PutSealed(const std::string& entry, const std::string& member, std::string_view plain) {
  if (!vault_) return;
  std::string sealed = vault_->Seal(plain);
  std::lock_guard lock(mu_);
  std::string id = AccountIdLocked();
  if (id.empty()) return;
  record_[entry] = nlohmann::json{{OwnerMember, id}, {member, sealed}};
}

bool AccountRecord::IsSignedIn() const {
  std::lock_guard lock(mu_);
  const nlohmann::json* e = OwnedLocked(RefreshTokenEntry);
  return e && !JsonFields::Text(*e, ValueMember).empty();
}

std::optional<std::string> AccountRecord::DeviceSecret() const { return OpenSealed(DeviceEntry, SecretMember); }

std::optional<std::string> AccountRecord::DeviceHeaderValue() const {
  std::string id = DeviceId();
  if (id.empty()) return std::nullopt;
  auto secret = DeviceSecret();
  if (!secret) return std::nullopt;
  return id + ":" + *secret;
}

std::optional<std::string> AccountRecord::LocalKey() const {
  auto b64 = OpenSealed(KeyEntry, ValueMember);
  if (!b64) return std::nullopt;
  auto key = Base::Sealing::Base64Decode(*b64);
  if (!key || key->empty()) return std::nullopt;
  return key;
}

void AccountRecord::StoreKey(std::string_view key) {
  if (AccountId().empty()) return;
  PutSealed(KeyEntry, ValueMember, Base::Sealing::Base64Encode(key));
  SaveAccount();
}

std::optional<std::string> AccountRecord::StoredCheck() const {
  std::lock_guard lock(mu_);
  const nlohmann::json* e = OwnedLocked(CheckEntry);
  if (!e) return std::nullopt;
  std::string value = JsonFields::Text(*e, ValueMember);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace Pylonar::Cloud
