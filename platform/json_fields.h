// JSON from outside: one reader with a size and a nesting limit, and fields read without
// trusting their types (a missing field, or one of another type, gives the default; a value
// that is not an object has no fields).
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Sys::JsonFields {

// What a text from outside may be. The tree's copy, comparison and dump recurse once per
// level, so a text nested without bound would overflow the stack of whoever touches it;
// nothing this program writes or reads nests near 64 levels.
struct Limits {
  size_t MaxBytes = size_t{16} << 20;
  int MaxDepth = 64;
};

// Why a text is refused before it is parsed: too long, or arrays and objects open deeper than
// the limit (brackets inside strings do not count). Empty when the text is within the limits;
// whether it is JSON at all is the parser's to say.
inline std::string CheckLimits(std::string_view text, const Limits& limits = {}) {
  if (text.size() > limits.MaxBytes)
    return "JSON of " + std::to_string(text.size()) + " bytes is longer than " + std::to_string(limits.MaxBytes);
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limits.MaxDepth)
        return "JSON nested deeper than " + std::to_string(limits.MaxDepth) + " levels at byte " + std::to_string(i);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

// The reason Read gives for a text within the limits that is not JSON.
inline constexpr const char* NotJson = "not JSON";

// Parses JSON from outside. A text beyond the limits is refused before any tree is built;
// refused or malformed text gives a discarded value (is_discarded()), as
// parse(text, nullptr, false) does, with the reason in *why when asked.
template <class J = nlohmann::json>
J Read(std::string_view text, std::string* why = nullptr, const Limits& limits = {}) {
  std::string refused = CheckLimits(text, limits);
  if (refused.empty()) {
    J parsed = J::parse(text.begin(), text.end(), nullptr, false);
    if (!parsed.is_discarded()) return parsed;
    refused = NotJson;
  }
  if (why) *why = std::move(refused);
  return J(J::value_t::discarded);
}

// Bytes as the text they carry, for Read.
template <class Bytes>
std::string_view AsText(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Read for callers that handle failure by exception: refused or malformed text throws the
// parser's own parse_error, so the callers' catch of JSON errors holds.
template <class J = nlohmann::json>
J ReadOrThrow(std::string_view text, const Limits& limits = {}) {
  const std::string refused = CheckLimits(text, limits);
  if (!refused.empty()) throw nlohmann::json::parse_error::create(101, 0, refused, nullptr);
  return J::parse(text.begin(), text.end());
}

// Any of the library's JSON types (json, ordered_json): the readers take each as it is, for a
// conversion from one to the other copies the whole tree.
template <class J>
concept JsonValue = nlohmann::detail::is_basic_json<J>::value;

template <JsonValue J>
bool Has(const J& j, const char* key) {
  return j.find(key) != j.end();
}

template <JsonValue J>
std::string Text(const J& j, const char* key, const std::string& def = {}) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->template get<std::string>() : def;
}

// A text member, none when missing or of another type: for members whose empty text is a
// value of its own.
template <JsonValue J>
std::optional<std::string> FoundText(const J& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->template get<std::string>();
}

// A flag member, none when missing or of another type.
template <JsonValue J>
std::optional<bool> FoundFlag(const J& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return std::nullopt;
  return it->template get<bool>();
}

template <JsonValue J>
bool Flag(const J& j, const char* key, bool def = false) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->template get<bool>() : def;
}

// A value as a 64-bit integer, as Int64 reads a member.
template <JsonValue J>
int64_t Int64Of(const J& v, int64_t def) {
  if (!v.is_number()) return def;
  if (v.is_number_float()) {
    const double d = v.template get<double>();
    if (std::isnan(d)) return def;
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  if (v.is_number_unsigned()) {
    const auto u = v.template get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  return v.template get<int64_t>();
}

// A number as a 64-bit integer: fractions cut toward zero, values beyond the range (infinity
// too) saturate; def when missing, not a number, or NaN.
template <JsonValue J>
int64_t Int64(const J& j, const char* key, int64_t def) {
  auto it = j.find(key);
  return it == j.end() ? def : Int64Of(*it, def);
}

// A number written as a whole one (an id, a count, a time in ms): a number written with a
// fraction or an exponent (even 3.0) gives def, as any other type does; values beyond the range
// saturate.
template <JsonValue J>
int64_t Whole(const J& j, const char* key, int64_t def) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? Int64(j, key, def) : def;
}

// The same, none when the member is missing or not written as a whole number.
template <JsonValue J>
std::optional<int64_t> Whole(const J& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return Int64(j, key, 0);
}

// Any finite number as a double; none when missing, not a number, or not finite (the parser
// refuses a text such as 1e400, but a tree made in the program may hold an infinity or NaN).
template <JsonValue J>
std::optional<double> Number(const J& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  const double d = it->template get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A number within [lo, hi] as a 64-bit integer, fractions cut toward zero; none when missing,
// not a number, or outside (a value beyond what the sender can mean is no value at all).
template <JsonValue J>
std::optional<int64_t> IntIn(const J& j, const char* key, double lo, double hi) {
  const auto d = Number(j, key);
  if (!d || !(*d >= lo && *d <= hi)) return std::nullopt;
  return Int64(j, key, 0);
}

// A number as an int: fractions cut toward zero, values beyond the int range limited to it;
// def when missing, not a number, or not finite (an infinity is no size or position).
template <JsonValue J>
int IntOf(const J& v, int def) {
  if (!v.is_number()) return def;
  if (v.is_number_float() && !std::isfinite(v.template get<double>())) return def;
  return static_cast<int>(std::clamp<int64_t>(Int64Of(v, def), INT_MIN, INT_MAX));
}

template <JsonValue J>
int Int(const J& j, const char* key, int def) {
  auto it = j.find(key);
  return it == j.end() ? def : IntOf(*it, def);
}

// A member of type T for readers that refuse another type: missing or null gives def, a value
// of another type throws the library's type_error; a number is read as Int64 reads it and then
// limited to T's range (so a peer's 1e300 is the largest T, never an undefined cast).
template <class T, JsonValue J>
T Typed(const J& j, const char* key, T def) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (it->is_number())
      return static_cast<T>(
          std::clamp<int64_t>(Int64(j, key, static_cast<int64_t>(def)), std::numeric_limits<T>::min(),
                              static_cast<int64_t>(std::min<uint64_t>(std::numeric_limits<T>::max(), INT64_MAX))));
  }
  return it->template get<T>();
}

// The texts of an array field; entries of another type are skipped.
template <JsonValue J>
std::vector<std::string> Texts(const J& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.template get<std::string>());
  return out;
}

// The numbers of an array field, each as Int reads it; entries of another type are skipped.
template <JsonValue J>
std::vector<int> Ints(const J& j, const char* key) {
  std::vector<int> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_number()) out.push_back(IntOf(v, 0));
  return out;
}

}  // namespace Pylonar::Sys::JsonFields

// The name the program's code calls these by, from when they lived in its base folder.
namespace Pylonar::Base {
namespace JsonFields = Sys::JsonFields;
}  // namespace Pylonar::Base
