// Readers shared by the JSON forms of macros, schedules and run-history entries: numbers are
// read leniently (a wrong type gives the caller's fallback), texts strictly (a text member that
// holds another JSON type makes the record unreadable).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/base/default_text.h"
#include "main/macros/macro.h"

namespace Pylonar::Macros::MacroJson {

using Json = nlohmann::ordered_json;

inline bool Has(const Json& o, const char* key) { return o.is_object() && o.find(key) != o.end(); }

// The number under `key` as a double; none when missing or not a number.
inline std::optional<double> Number(const Json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

template <class T>
T Saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(d);
}

// An integer member, truncated toward zero and saturated; `missing` when absent, `wrong` when
// present but not a number.
template <class T>
T Int(const Json& o, const char* key, T missing, T wrong) {
  if (!Has(o, key)) return missing;
  const Json& v = o.at(key);
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t i = v.get<int64_t>();
    if (i > static_cast<int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(i);
  }
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(u);
  }
  if (v.is_number()) return Saturate<T>(v.get<double>());
  return wrong;
}

template <class T>
T Int(const Json& o, const char* key, T missing) {
  return Int<T>(o, key, missing, missing);
}

template <class T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// A text member: the shared default text when missing or null; MacroFormatError when it holds
// another JSON type.
inline std::string Text(const Json& o, const char* key) {
  if (!Has(o, key)) return Base::DefaultText;
  const Json& v = o.at(key);
  if (v.is_null()) return Base::DefaultText;
  if (!v.is_string()) throw MacroFormatError(std::string("member '") + key + "' is not a text");
  return v.get<std::string>();
}

// True only for JSON true.
inline bool Flag(const Json& o, const char* key) {
  if (!Has(o, key)) return false;
  const Json& v = o.at(key);
  return v.is_boolean() && v.get<bool>();
}

}  // namespace Pylonar::Macros::MacroJson
