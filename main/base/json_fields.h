// Fields of received JSON, read without trusting their types: a missing field, or one of
// another type, gives the default. A value that is not an object has no fields.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Base::JsonFields {

inline bool Has(const nlohmann::json& j, const char* key) { return j.find(key) != j.end(); }

inline std::string Text(const nlohmann::json& j, const char* key, const std::string& def = {}) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : def;
}

inline bool Flag(const nlohmann::json& j, const char* key, bool def = false) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : def;
}

// A number as a 64-bit integer: fractions cut toward zero, values beyond the range (infinity
// too) saturate; def when missing, not a number, or NaN.
inline int64_t Int64(const nlohmann::json& j, const char* key, int64_t def) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return def;
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (std::isnan(d)) return def;
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  if (it->is_number_unsigned()) {
    const auto u = it->get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  return it->get<int64_t>();
}

// A number as an int: fractions cut toward zero, values beyond the int range limited to it;
// def when missing, not a number, or not finite (an infinity is no size or position).
inline int Int(const nlohmann::json& j, const char* key, int def) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return def;
  if (it->is_number_float() && !std::isfinite(it->get<double>())) return def;
  return static_cast<int>(std::clamp<int64_t>(Int64(j, key, def), INT_MIN, INT_MAX));
}

// The texts of an array field; entries of another type are skipped.
inline std::vector<std::string> Texts(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace Pylonar::Base::JsonFields
