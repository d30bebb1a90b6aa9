// Plain ASCII text helpers shared by every folder: white-space trimming, case mapping and
// comparison that ignore the locale, and hexadecimal digits of bytes. Unicode-aware forms
// live beside the texts that need them (Text::HostText).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Pylonar::Sys {

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool IsAsciiSpace(char c);
// `text` without ASCII white space at either end.
std::string_view TrimAscii(std::string_view text);
// `text` without ASCII white space at its start, or at its end.
std::string_view TrimAsciiStart(std::string_view text);
std::string_view TrimAsciiEnd(std::string_view text);

char AsciiLower(char c);
// `text` with A-Z mapped to a-z; every other byte as it is.
std::string AsciiLower(std::string_view text);
char AsciiUpper(char c);
// `text` with a-z mapped to A-Z; every other byte as it is.
std::string AsciiUpper(std::string_view text);
// Whether `a` and `b` are equal when A-Z and a-z count as the same.
bool AsciiIEquals(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix` when A-Z and a-z count as the same.
bool AsciiIStartsWith(std::string_view text, std::string_view prefix);

// Two hexadecimal digits per byte, lower case unless `upper`.
std::string Hex(const void* data, size_t size, bool upper = false);
inline std::string Hex(std::string_view bytes, bool upper = false) { return Hex(bytes.data(), bytes.size(), upper); }

}  // namespace Pylonar::Sys
