// Small helpers the key flows share (not for use outside main/cloud/keys).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "platform/json_fields.h"
#include "main/base/lang.h"

namespace Pylonar::Cloud {

class KeyStop;

struct KeyWire {
  static constexpr const char* StatusFailurePrefix = "End-to-end status request failed: HTTP ";
  // Wakes every wait of the key flows so that each checks its condition again.
  static void WakeAll();
  // Sleeps `ms` on the process clock, or until `stop` is cancelled or `early` holds (checked
  // at every wake); false when `stop` was cancelled.
  static bool Sleep(int64_t ms, const std::shared_ptr<KeyStop>& stop, const std::function<bool()>& early = {});
  // The path of a device's resource: /devices/<id><suffix>.
  static std::string DevicePath(const std::string& deviceId, const char* suffix);
  // A boolean member that is present and true.
  static bool True(const nlohmann::json& object, const char* member) { return Base::JsonFields::Flag(object, member); }
  static void Wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
  }
  static std::string NoKeyText() { return Base::Lang::Tr("이 기기에는 아직 종단 간 암호화 키가 없습니다."); }
  static std::string InvalidCodeText() { return Base::Lang::Tr("복구 코드가 올바르지 않습니다."); }
};

}  // namespace Pylonar::Cloud
