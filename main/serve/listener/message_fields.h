// Fields of a device's JSON messages, read leniently: a missing field or one of another type
// gives the default.
#pragma once

#include <algorithm>
#include <cmath>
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

// A number field as an int (limited to the int range); the default for a missing field, one of
// another type, or one that is not finite.
inline int Int(const nlohmann::json& m, const char* key, int def) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return def;
  const double v = it->get<double>();
  return std::isfinite(v) ? static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0)) : def;
}

}  // namespace Pylonar::Companion::Fields
