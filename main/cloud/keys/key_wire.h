// Small helpers the key flows share (not for use outside main/cloud/keys).
#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "main/base/lang.h"

namespace Pylonar::Cloud {

struct KeyWire {
  static constexpr const char* StatusFailurePrefix = "End-to-end status request failed: HTTP ";
  // Wakes every wait of the key flows so that each checks its condition again.
  static void WakeAll();
  // A boolean member that is present and true.
  static bool True(const nlohmann::json& object, const char* member) {
    if (!object.is_object()) return false;
    auto it = object.find(member);
    return it != object.end() && it->is_boolean() && it->get<bool>();
  }
  static void Wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
  }
  static std::string NoKeyText() { return Base::Lang::Tr("이 기기에는 아직 종단 간 암호화 키가 없습니다."); }
  static std::string InvalidCodeText() { return Base::Lang::Tr("복구 코드가 올바르지 않습니다."); }
};

}  // namespace Pylonar::Cloud
