// The room service's answers, read the same way by both ends of a support session.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "main/base/json_fields.h"
#include "main/serve/support/support_protocol.h"

namespace Pylonar::Companion::RoomProtocol {

// A text member; empty when it is missing or not a text.
inline std::string TextOf(const nlohmann::json& object, const char* key) {
  return Base::JsonFields::Text(object, key);
}

// A whole number member (a fraction is cut, a value beyond the range saturates); none when it is
// missing, not a number, or not finite.
inline std::optional<int64_t> NumberOf(const nlohmann::json& object, const char* key) {
  if (!Base::JsonFields::Number(object, key)) return std::nullopt;
  return Base::JsonFields::Int64(object, key, 0);
}

// What the answer to making a room carries.
struct MadeRoom {
  std::string Id, Token, Code;
  int64_t LifetimeS = 0;
};

inline MadeRoom ReadMadeRoom(const nlohmann::json& reply, int64_t defaultLifetimeS) {
  return {TextOf(reply, RoomIdKey), TextOf(reply, RoomTokenKey), TextOf(reply, CodeKey),
          NumberOf(reply, LifetimeKey).value_or(defaultLifetimeS)};
}

}  // namespace Pylonar::Companion::RoomProtocol
