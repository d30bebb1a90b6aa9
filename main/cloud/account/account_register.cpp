// This PC's registration with the service: the body, the kept device secret, the renewal of
// the device id on 410, the machine tag, and the device key material it announces.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/base/guid.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/hosts/vault.h"
#include "main/cloud/account/account.h"
#include "main/base/sealing.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {
namespace {

constexpr const char* PlatformText = "linux-pc";
constexpr const char* MachineTagPrefix = "pylonar-machine/";
constexpr const char* PublicMember = "public";
constexpr const char* PrivateMember = "private";
constexpr const char* SasMember = "sas";
constexpr const char* ClaimMarker = "\"paired\"";

std::string Text(const nlohmann::json& o, const char* key) { return Account::TextOf(o, key); }

}  // namespace

std::string Account::DeviceName() const {
  std::string name = Base::Prefs::GetString("deviceName", "");
  if (!name.empty()) return name;
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
}

std::string Account::RegionCode() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    size_t us = s.find('_');
    if (us == std::string::npos || us + 3 > s.size()) return {};
    std::string region = s.substr(us + 1, 2);
    for (char& c : region) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return region;
  }
  return {};
}

std::pair<std::string, std::string> Account::DeviceKeys(const std::string& account) {
  std::string pub, sealedPriv;
  {
    std::lock_guard lock(recordMu_);
    auto it = record_.find(DeviceKeysEntry);
    if (it != record_.end() && it->is_object() && Text(*it, OwnerMember) == account) {
      pub = Text(*it, PublicMember);
      sealedPriv = Text(*it, PrivateMember);
    }
  }
  if (!pub.empty() && !sealedPriv.empty() && vault_) {
    try {
      return {pub, vault_->Open(sealedPriv)};
    } catch (const Base::VaultOpenError&) {
      Base::App::Log("cloud: the device key does not open; a new one is made");
    }
  }
  auto pair = E2eCrypto::NewKeyPair();
  std::string sealed = vault_ ? vault_->Seal(pair.second) : std::string();
  EditRecord([&](nlohmann::json& r) {
    r[DeviceKeysEntry] = nlohmann::json{{OwnerMember, account}, {PublicMember, pair.first}, {PrivateMember, sealed}};
  });
  SaveAccount();
  return pair;
}

std::string Account::SasSecret(const std::string& account) {
  DeviceKeys(account);
  std::string sealed;
  {
    std::lock_guard lock(recordMu_);
    sealed = Text(record_[DeviceKeysEntry], SasMember);
  }
  if (!sealed.empty() && vault_) {
    try {
      auto secret = Base::Sealing::Base64Decode(vault_->Open(sealed));
      if (secret && secret->size() == 32) return *secret;
    } catch (const Base::VaultOpenError&) {
    }
  }
  std::string secret = E2eCrypto::Random(32);
  std::string stored = vault_ ? vault_->Seal(Base::Sealing::Base64Encode(secret)) : std::string();
  EditRecord([&](nlohmann::json& r) { r[DeviceKeysEntry][SasMember] = stored; });
  SaveAccount();
  return secret;
}

void Account::MachineTag(nlohmann::json& body) {
  std::string account = AccountId();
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

Account::Put Account::PutDevice() {
  int64_t now = Sys::UnixMs();
  auto keptAt = [&]() -> std::optional<int64_t> {
    std::lock_guard lock(recordMu_);
    auto it = record_.find(SecretKeptEntry);
    if (it == record_.end() || !it->is_number()) return std::nullopt;
    return WholeOf(record_, SecretKeptEntry);
  };
  // 1. A kept secret lasts 30 days.
  if (auto t = keptAt()) {
    bool has = DeviceSecret().has_value();
    if (!has || now - *t > SecretKeepMs) {
      Base::App::Log(has ? "cloud: the kept device secret is older than 30 days; dropped"
                         : "cloud: no kept device secret; the keep mark is dropped");
      EditRecord([&](nlohmann::json& r) {
        r.erase(DeviceEntry);
        r.erase(SecretKeptEntry);
      });
      SaveAccount();
    }
  }
  std::optional<int64_t> kept = keptAt();
  bool rejoin = kept && DeviceSecret().has_value();

  // 3. The body.
  std::string account = AccountId();
  nlohmann::json body = nlohmann::json::object();
  body["name"] = DeviceName();
  body["model"] = PlatformText;
  body["region"] = RegionCode();
  body["version"] = Base::Prefs::Version();
  body["features"] = nlohmann::json::array({Features[0], Features[1], Features[2]});
  bool hasKey = LocalKey().has_value();
  body["hasKey"] = hasKey;
  if (!hasKey && !account.empty()) {
    auto [pub, priv] = DeviceKeys(account);
    body["publicKey"] = pub;
    body["commit"] = E2eCrypto::Commit(pub, SasSecret(account));
  }
  MachineTag(body);

  std::string id = DeviceId();
  auto [text, status] = HubRaw("PUT", DevicePathPrefix + id + (rejoin ? RejoinSuffix : ""), &body, true);
  {
    std::lock_guard lock(tokenMu_);
    if (pendingClaim_ && status >= 200 && status <= 499 && status != 409 && status != 410) {
      Base::App::Log(std::string("cloud: pairing claim sent: ") +
                     (text.find(ClaimMarker) != std::string::npos ? "taken" : "ignored"));
      pendingClaim_.reset();
    }
  }
  DropCachedGet(DeviceListPath);

  // 7. The service no longer knows this id: a new one, once.
  if (status == 410 && !reRegistering_.exchange(true)) {
    struct Clear {
      std::atomic<bool>& flag;
      ~Clear() { flag = false; }
    } clear{reRegistering_};
    Base::App::Log("cloud: the service no longer knows this device; registering under a new id: " + text.substr(0, 200));
    std::string fresh = Base::NewGuid();
    EditRecord([&](nlohmann::json& r) {
      r.erase(DeviceEntry);
      r.erase(SecretKeptEntry);
      r[PreviousDeviceIdEntry] = id;
      r[DeviceIdEntry] = fresh;
    });
    SaveAccount();
    return PutDevice();
  }

  if (rejoin && status >= 200 && status <= 299) {
    Base::App::Log("cloud: rejoined with the kept device secret after " + std::to_string((now - *kept) / 60'000) +
                   " min");
    EditRecord([&](nlohmann::json& r) { r.erase(SecretKeptEntry); });
    SaveAccount();
  }
  if (status == 426) throw InvalidOperation(Base::Lang::Tr("이 버전은 더 이상 지원되지 않습니다. Pylonar를 업데이트하세요."));
  if (status == 409) return Put::Conflict;
  auto answer = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
  if (status == 401 && answer.is_object() && answer.contains(RefusedKey)) return Put::Removed;
  if (status < 200 || status > 299) throw InvalidOperation(DeviceFailurePrefix + std::to_string(status));
  if (!answer.is_object()) return Put::Approved;
  std::string secret = Text(answer, "deviceSecret");
  if (!secret.empty() && !account.empty()) {
    PutSealed(DeviceEntry, SecretMember, secret);
    SaveAccount();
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
