// Fields of a device's JSON messages, read leniently: a missing field or one of another type
// gives the default.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion::Fields {

inline std::string Text(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline bool Flag(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace Pylonar::Companion::Fields
