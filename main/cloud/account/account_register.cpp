// This PC's registration with the service: the body, the kept device secret, the renewal of
// the device id on 410, the machine tag, and the device key material it announces.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/guid.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/hosts/vault.h"
#include "main/cloud/account/account_api.h"
#include "main/cloud/account/account_devices.h"
#include "main/cloud/account/account_record.h"
#include "main/cloud/account/account_register.h"
#include "main/cloud/account/answer_cache.h"
#include "main/base/sealing.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

constexpr const char* PlatformText = "linux-pc";
constexpr const char* MachineTagPrefix = "pylonar-machine/";
constexpr const char* PublicMember = "public";
constexpr const char* PrivateMember = "private";
constexpr const char* SasMember = "sas";

std::string Text(const nlohmann::json& o, const char* key) { return Base::JsonFields::Text(o, key); }

// The service's word for an approved id registered again without its secret.
constexpr const char* DeviceExistsCode = "device-exists";

// The `error` of a refusal's body, empty where it has none.
std::string ErrorCodeOf(const std::string& body) {
  const auto answer = Base::JsonFields::Read<nlohmann::json>(body);
  return answer.is_object() ? Text(answer, "error") : std::string();
}
using Entries = AccountRecord;

}  // namespace

DeviceRegistration::DeviceRegistration(AccountRecord& record, AccountApi& api, AnswerCache& cache)
    : record_(record), api_(api), cache_(cache) {}

std::string DeviceRegistration::DeviceName() const {
  std::string name = Base::Prefs::GetString("deviceName", "");
  if (!name.empty()) return name;
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
}

std::string DeviceRegistration::RegionCode() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    size_t us = s.find('_');
    if (us == std::string::npos || us + 3 > s.size()) return {};
    std::string region = s.substr(us + 1, 2);
    return Sys::AsciiLower(region);
  }
  return {};
}

std::pair<std::string, std::string> DeviceRegistration::DeviceKeys(const std::string& account) {
  Hosts::Vault* vault = record_.Vault();
  std::string pub, sealedPriv;
  nlohmann::json keys = record_.Entry(Entries::DeviceKeysEntry);
  if (keys.is_object() && Text(keys, Entries::OwnerMember) == account) {
    pub = Text(keys, PublicMember);
    sealedPriv = Text(keys, PrivateMember);
  }
  if (!pub.empty() && !sealedPriv.empty() && vault) {
    try {
      return {pub, vault->Open(sealedPriv)};
    } catch (const Base::VaultOpenError&) {
      Base::App::Log("cloud: the device key does not open; a new one is made");
    }
  }
  auto pair = E2eCrypto::NewKeyPair();
  std::string sealed = vault ? vault->Seal(pair.second) : std::string();
  record_.EditRecord([&](nlohmann::json& r) {
    r[Entries::DeviceKeysEntry] =
        nlohmann::json{{Entries::OwnerMember, account}, {PublicMember, pair.first}, {PrivateMember, sealed}};
  });
  record_.SaveAccount();
  return pair;
}

std::string DeviceRegistration::SasSecret(const std::string& account) {
  DeviceKeys(account);
  Hosts::Vault* vault = record_.Vault();
  nlohmann::json keys = record_.Entry(Entries::DeviceKeysEntry);
  std::string sealed = keys.is_object() ? Text(keys, SasMember) : std::string();
  if (!sealed.empty() && vault) {
    try {
      auto secret = Base::Sealing::Base64Decode(vault->Open(sealed));
      if (secret && secret->size() == 32) return *secret;
    } catch (const Base::VaultOpenError&) {
    }
  }
  std::string secret = E2eCrypto::Random(32);
  std::string stored = vault ? vault->Seal(Base::Sealing::Base64Encode(secret)) : std::string();
  record_.EditRecord([&](nlohmann::json& r) { r[Entries::DeviceKeysEntry][SasMember] = stored; });
  record_.SaveAccount();
  return secret;
}

void DeviceRegistration::MachineTag(nlohmann::json& body) {
  std::string account = record_.AccountId();
  if (account.empty()) return;
  std::ifstream in(MachineIdFile);
  std::string id;
  if (!in || !std::getline(in, id)) return;
  while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return;
  std::string tag = Base::Sealing::Base64Encode(E2eCrypto::Sha256(MachineTagPrefix + account + "/" + id).substr(0, 24));
  while (!tag.empty() && tag.back() == '=') tag.pop_back();
  for (char& c : tag) c = c == '+' ? '-' : c == '/' ? '_' : c;
  body["machineTag"] = tag;
}

DeviceRegistration::Put DeviceRegistration::PutDevice() {
  int64_t now = Sys::UnixMs();
  auto keptAt = [&]() -> std::optional<int64_t> {
    nlohmann::json kept{{Entries::SecretKeptEntry, record_.Entry(Entries::SecretKeptEntry)}};
    if (!kept[Entries::SecretKeptEntry].is_number()) return std::nullopt;
    return WholeOf(kept, Entries::SecretKeptEntry);
  };
  // 1. A kept secret lasts 30 days.
  if (auto t = keptAt()) {
    bool has = record_.DeviceSecret().has_value();
    if (!has || now - *t > SecretKeepMs) {
      Base::App::Log(has ? "cloud: the kept device secret is older than 30 days; dropped"
                         : "cloud: no kept device secret; the keep mark is dropped");
      record_.EditRecord([&](nlohmann::json& r) {
        r.erase(Entries::DeviceEntry);
        r.erase(Entries::SecretKeptEntry);
      });
      record_.SaveAccount();
    }
  }
  std::optional<int64_t> kept = keptAt();
  bool rejoin = kept && record_.DeviceSecret().has_value();

  // 3. The body.
  std::string account = record_.AccountId();
  nlohmann::json body = nlohmann::json::object();
  body["name"] = DeviceName();
  body["model"] = PlatformText;
  body["region"] = RegionCode();
  body["version"] = Base::Prefs::Version();
  body["features"] = nlohmann::json::array({DeviceList::Features[0], DeviceList::Features[1], DeviceList::Features[2]});
  bool hasKey = record_.LocalKey().has_value();
  body["hasKey"] = hasKey;
  if (!hasKey && !account.empty()) {
    auto [pub, priv] = DeviceKeys(account);
    body["publicKey"] = pub;
    body["commit"] = E2eCrypto::Commit(pub, SasSecret(account));
  }
  MachineTag(body);

  std::string id = record_.DeviceId();
  auto [text, status] = api_.HubRaw("PUT", AccountApi::DevicePathPrefix + id + (rejoin ? RejoinSuffix : ""), &body, true);
  if (rejoin && status == 401) {
    // The service no longer takes the secret a sign-out kept (this PC was removed meanwhile):
    // it is dropped, and this PC registers as one that comes without it (the pairing claim
    // still held for that registration).
    const auto refusal = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
    if (refusal.is_object() && refusal.contains(DeviceList::RefusedKey)) {
      Base::App::Log("cloud: the kept device secret was refused; registering without it");
      record_.EditRecord([&](nlohmann::json& r) {
        r.erase(Entries::DeviceEntry);
        r.erase(Entries::SecretKeptEntry);
      });
      record_.SaveAccount();
      return PutDevice();
    }
  }
  api_.ClaimAnswered(status, text);
  cache_.DropCachedGet(DeviceList::DeviceListPath);

  // 7. The service no longer knows this id, or holds it approved for a secret this PC no
  // longer has (a sign-out that kept none, or one kept for another account): a new id, once,
  // which waits for approval like any new PC; the old record stays for the account's devices
  // to remove.
  const bool idLost = status == 409 && !record_.DeviceSecret().has_value() && ErrorCodeOf(text) == DeviceExistsCode;
  if ((status == 410 || idLost) && !reRegistering_.exchange(true)) {
    struct Clear {
      std::atomic<bool>& flag;
      ~Clear() { flag = false; }
    } clear{reRegistering_};
    Base::App::Log(std::string(idLost ? "cloud: this device's id is held without its secret"
                                      : "cloud: the service no longer knows this device") +
                   "; registering under a new id: " + text.substr(0, 200));
    std::string fresh = Base::NewGuid();
    record_.EditRecord([&](nlohmann::json& r) {
      r.erase(Entries::DeviceEntry);
      r.erase(Entries::SecretKeptEntry);
      r[Entries::PreviousDeviceIdEntry] = id;
      r[Entries::DeviceIdEntry] = fresh;
    });
    record_.SaveAccount();
    return PutDevice();
  }

  if (rejoin && status >= 200 && status <= 299) {
    Base::App::Log("cloud: rejoined with the kept device secret after " + std::to_string((now - *kept) / 60'000) +
                   " min");
    record_.EditRecord([&](nlohmann::json& r) { r.erase(Entries::SecretKeptEntry); });
    record_.SaveAccount();
  }
  if (status == 426) throw InvalidOperation(Base::Lang::Tr("이 버전은 더 이상 지원되지 않습니다. Pylonar를 업데이트하세요."));
  if (status == 409) return Put::Conflict;
  auto answer = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
  if (status == 401 && answer.is_object() && answer.contains(DeviceList::RefusedKey)) return Put::Removed;
  if (status < 200 || status > 299) throw InvalidOperation(DeviceList::DeviceFailurePrefix + std::to_string(status));
  if (!answer.is_object()) return Put::Approved;
  std::string secret = Text(answer, "deviceSecret");
  if (!secret.empty() && !account.empty()) {
    record_.PutSealed(Entries::DeviceEntry, Entries::SecretMember, secret);
    record_.SaveAccount();
    Base::App::Log("cloud: device secret stored");
  }
  auto approved = answer.find(ApprovedKey);
  if (approved != answer.end() && approved->is_boolean() && !approved->get<bool>()) {
    auto deadline = answer.find("deadline");
    approvalDeadline_ = deadline != answer.end() && deadline->is_number_integer() ? deadline->get<int64_t>() : 0;
    return Put::Pending;
  }
  return Put::Approved;
}

}  // namespace Pylonar::Cloud
