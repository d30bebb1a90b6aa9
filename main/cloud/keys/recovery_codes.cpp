#include "main/cloud/keys/recovery_codes.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/keys/key_wire.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

namespace {

std::string VerifierOf(const std::string& secret) {
  return Base::Sealing::Base64Encode(E2eCrypto::Sha256(secret));
}

Json ParseObject(const std::string& text) {
  Json j = ::Pylonar::Base::JsonFields::Read<Json>(text);
  return j.is_object() ? j : Json::object();
}

}  // namespace

std::string RecoveryCodes::NewCode() {
  std::string bytes = E2eCrypto::Random(E2eCrypto::CodeBytes);
  std::string code = E2eCrypto::Grouped(bytes);
  KeyWire::Wipe(bytes);
  return code;
}

std::string RecoveryCodes::KeyNotCurrentText() {
  return Base::Lang::Tr("이 기기의 키는 계정의 현재 키가 아닙니다.");
}

std::string RecoveryCodes::TryLaterText(bool limitsGiven) {
  return limitsGiven ? Base::Lang::Tr("시도 횟수 제한에 걸렸습니다. 잠시 후 다시 시도하세요.")
                     : Base::Lang::Tr("요청이 너무 많습니다. 잠시 후 다시 시도하세요.");
}

std::string RecoveryCodes::LockText(int64_t count) {
  return Base::Lang::TrFormat("잘못된 복구 코드를 {0}번 입력해 복구가 잠겼습니다. 나중에 다시 시도하세요.", count);
}

std::optional<std::string> RecoveryCodes::RcodeMake(const std::string& code) {
  auto bytes = E2eCrypto::ParseCode(code);
  if (!bytes) return KeyWire::InvalidCodeText();
  std::string secret = E2eCrypto::WrapKey(*bytes);
  KeyWire::Wipe(*bytes);
  Json body{{KeyNames::VerifierMember, VerifierOf(secret)}};
  KeyWire::Wipe(secret);
  auto [text, status] = account_.Api().HubRaw("PUT", CodePath, &body);
  if (status != 200) return AccountKeys::ErrorText(status, text);
  Base::App::Log("cloud: a recovery code was registered");
  return std::nullopt;
}

std::pair<bool, int64_t> RecoveryCodes::RcodeAt() {
  try {
    auto [text, status] = account_.Api().HubRaw("GET", KeyNames::StatusPath);
    if (status != 200) return {false, 0};
    Json object = ParseObject(text);
    int64_t at = 0;
    auto rec = object.find(RecoveryMember);
    if (rec != object.end() && rec->is_object()) {
      at = KeyWire::True(*rec, NoTimeMember) ? 1 : WholeOf(*rec, MadeAtMember, 1);
      // 0 would read as "no code"; a code whose time says 0 is a code without a usable time.
      if (at == 0) at = 1;
    }
    if (CodeTime() != at) {
      std::string id = account_.Record().AccountId();
      if (!id.empty()) {
        account_.Record().EditRecord([&](Json& r) { r[CodeTimeEntry] = Json{{AccountRecord::OwnerMember, id}, {AccountRecord::ValueMember, at}}; });
        account_.Record().SaveAccount();
      }
    }
    return {true, at};
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: the recovery code time could not be read: ") + e.what());
    return {false, 0};
  }
}

std::optional<int64_t> RecoveryCodes::CodeTime() const {
  std::string id = account_.Record().AccountId();
  Json r = account_.Record().RecordCopy();
  auto e = r.find(CodeTimeEntry);
  if (id.empty() || e == r.end() || !e->is_object() || Base::JsonFields::Text(*e, AccountRecord::OwnerMember) != id) return std::nullopt;
  auto v = e->find(AccountRecord::ValueMember);
  if (v == e->end() || !v->is_number_integer()) return std::nullopt;
  return v->get<int64_t>();
}

std::optional<std::string> RecoveryCodes::RcodeDrop() {
  auto [text, status] = account_.Api().HubRaw("DELETE", CodePath);
  if (status != 200) return AccountKeys::ErrorText(status, text);
  Base::App::Log("cloud: the recovery code was deleted");
  return std::nullopt;
}

std::optional<std::string> RecoveryCodes::E2eRotate(const std::string& code) {
  auto key = keys_.CachedKey();
  if (!key) key = account_.Record().LocalKey();
  if (!key) return KeyWire::NoKeyText();
  auto bytes = E2eCrypto::ParseCode(code);
  if (!bytes) return KeyWire::InvalidCodeText();
  Json body = keys_.RecoveryPackage(*bytes, *key);
  KeyWire::Wipe(*bytes);
  body[KeyNames::OnMember] = true;
  body[RotateMember] = true;
  body[KeyNames::KeyTagMember] = Base::Sealing::Base64Encode(E2eCrypto::KeyTag(*key));
  auto [text, status] = account_.Api().HubRaw("PUT", KeyNames::StatusPath, &body);
  if (status == 409 && text.find(KeyTagMarker) != std::string::npos) return KeyNotCurrentText();
  if (status != 200) return AccountKeys::ErrorText(status, text);
  Base::App::Log("cloud: the recovery code was changed");
  return std::nullopt;
}

std::optional<std::string> RecoveryCodes::CheckAnswer(const std::string& text, int status) {
  if (status == 429) {
    Json body = ::Pylonar::Base::JsonFields::Read<Json>(text);
    bool limits = false;
    if (body.is_object()) {
      for (const char* m : LimitMembers) limits |= body.contains(m);
    }
    return TryLaterText(limits);
  }
  if (status == 403 && text.find(LockMarker) != std::string::npos) {
    Json body = ParseObject(text);
    auto count = body.find(CountMember);
    if (count != body.end() && count->is_number_integer() && count->get<int64_t>() > 0) {
      return LockText(count->get<int64_t>());
    }
    return TryLaterText(true);
  }
  if (status != 200) return AccountKeys::ErrorText(status, text);
  return std::nullopt;
}

std::optional<std::string> RecoveryCodes::E2eRecover(const std::string& code) {
  auto bytes = E2eCrypto::ParseCode(code);
  if (!bytes) return KeyWire::InvalidCodeText();
  std::string secret = E2eCrypto::WrapKey(*bytes);
  struct Wiper {
    std::string& a;
    std::string& b;
    ~Wiper() {
      KeyWire::Wipe(a);
      KeyWire::Wipe(b);
    }
  } wiper{*bytes, secret};
  Json body{{SecretMember, Base::Sealing::Base64Encode(secret)}};

  if (!keys_.E2eOn()) {
    auto [text, status] = account_.Api().HubRaw("POST", CheckPath, &body);
    if (auto error = CheckAnswer(text, status)) return error;
    Base::App::Log("cloud: the recovery code was accepted");
    keys_.SetWipeInfo(Json());
    account_.Loop().Start();
    return std::nullopt;
  }

  auto [packageText, packageStatus] = account_.Api().HubRaw("GET", RecoveryPath);
  if (packageStatus != 200) return AccountKeys::ErrorText(packageStatus, packageText);
  Json package = ParseObject(packageText);
  std::string check = Base::JsonFields::Text(package, KeyNames::CheckMember);
  std::optional<std::string> key;
  auto wrapped = package.find(KeyNames::WrappedMember);
  if (wrapped != package.end() && wrapped->is_object()) {
    key = E2eCrypto::Open(*bytes, Base::JsonFields::Text(*wrapped, KeyNames::NonceMember),
                          Base::JsonFields::Text(*wrapped, KeyNames::DataMember));
  }
  if (!key || key->empty() || !E2eCrypto::MatchesKeyCheck(*key, check)) {
    if (key) KeyWire::Wipe(*key);
    return KeyWire::InvalidCodeText();
  }
  auto [text, status] = account_.Api().HubRaw("POST", CheckPath, &body);
  if (auto error = CheckAnswer(text, status)) {
    KeyWire::Wipe(*key);
    return error;
  }
  account_.Record().StoreKey(*key);
  keys_.SetCachedKey(*key);
  KeyWire::Wipe(*key);
  keys_.DropDeviceKeys();
  keys_.StoreCheck(check);
  Base::App::Log("cloud: the end-to-end key was recovered with the recovery code");
  account_.Loop().Start();
  return std::nullopt;
}

}  // namespace Pylonar::Cloud
