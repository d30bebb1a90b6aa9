// Text helpers of the connection-file readers.
#include "main/text/import_text.h"

#include <charconv>

#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Text::ImportText {

std::u32string ToU32(std::string_view utf8) { return Sys::Utf8ToU32(utf8); }

std::string ToUtf8(std::u32string_view text) { return Sys::U32ToUtf8(text); }

std::string CleanUtf8(std::string_view bytes) { return Sys::CleanUtf8(bytes); }

std::string FromUtf16(std::string_view bytes, bool bigEndian) { return Sys::Utf16BytesToUtf8(bytes, bigEndian); }

std::string AsciiLower(std::string_view text) { return Sys::AsciiLower(text); }

bool AsciiIEquals(std::string_view a, std::string_view b) { return Sys::AsciiIEquals(a, b); }

bool AsciiIStartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiIEquals(text.substr(0, prefix.size()), prefix);
}

bool AsciiIEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && AsciiIEquals(text.substr(text.size() - suffix.size()), suffix);
}

std::optional<int64_t> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t start = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    start = 1;
  }
  if (start >= text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), magnitude);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace Pylonar::Text::ImportText
