// Small text helpers shared by the connection-file readers, the importers and the search
// matchers: UTF-8 and UTF-16 decoding with replacement characters, code-point strings and
// plain ASCII helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Pylonar::Text::ImportText {

// Code points of a UTF-8 text; invalid bytes give U+FFFD each.
std::u32string ToU32(std::string_view utf8);
std::string ToUtf8(std::u32string_view text);
// UTF-8 bytes with every invalid sequence replaced by U+FFFD.
std::string CleanUtf8(std::string_view bytes);
// UTF-16 code units in the given byte order; unpaired surrogates and an odd last byte give
// U+FFFD.
std::string FromUtf16(std::string_view bytes, bool bigEndian);

std::string AsciiLower(std::string_view text);
bool AsciiIEquals(std::string_view a, std::string_view b);
bool AsciiIStartsWith(std::string_view text, std::string_view prefix);
bool AsciiIEndsWith(std::string_view text, std::string_view suffix);
// A decimal integer (optional sign, digits only, no blanks) that fits in 64 bits.
std::optional<int64_t> ParseDecimal(std::string_view text);

}  // namespace Pylonar::Text::ImportText
