// Readers shared by the JSON forms of macros, schedules and run-history entries: numbers are
// read leniently (a wrong type gives the caller's fallback), texts strictly (a text member that
// holds another JSON type makes the record unreadable).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/base/default_text.h"
#include "platform/json_fields.h"
#include "main/macros/macro.h"

namespace Pylonar::Macros::MacroJson {

using Json = nlohmann::ordered_json;

using Base::JsonFields::Has;
using Base::JsonFields::Number;

// An integer member, truncated toward zero and saturated; `missing` when absent, `wrong` when
// present but not a number.
template <class T>
T Int(const Json& o, const char* key, T missing, T wrong) {
  if (!Has(o, key)) return missing;
  if (!o.at(key).is_number()) return wrong;
  return static_cast<T>(std::clamp<int64_t>(Base::JsonFields::Int64(o, key, 0), std::numeric_limits<T>::min(),
                                            static_cast<int64_t>(std::min<uint64_t>(std::numeric_limits<T>::max(), INT64_MAX))));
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
using Base::JsonFields::Flag;

}  // namespace Pylonar::Macros::MacroJson
