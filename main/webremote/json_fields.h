// Members of the JSON messages of a browser, read without trusting their types: a member of
// another type counts as missing.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Web::Fields {

inline std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline bool Flag(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace Pylonar::Web::Fields
