// The room service's answers, read the same way by both ends of a support session.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "main/serve/support/support_protocol.h"

namespace Pylonar::Companion::RoomProtocol {

// A text member; empty when it is missing or not a text.
inline std::string TextOf(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A whole number member (a fraction is cut); none when it is missing or not a number.
inline std::optional<int64_t> NumberOf(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  return it->get<int64_t>();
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
