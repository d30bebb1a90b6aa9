// UTF-8, UTF-16 and code points. Decoding is strict: an overlong form, an encoded surrogate,
// a value past U+10FFFF, a stray or missing continuation byte each give one U+FFFD and move on
// by one byte.
#pragma once

#include <string>
#include <string_view>

namespace Pylonar::Sys {

inline constexpr char32_t ReplacementChar = 0xFFFD;

// Decodes the code point at `i` and moves `i` past it (by one byte on an invalid sequence).
char32_t DecodeUtf8(std::string_view s, size_t& i);
// Appends `cp` as UTF-8; a surrogate or a value past U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);
// Whether `s` is well-formed UTF-8 in the strict sense above.
bool IsValidUtf8(std::string_view s);
// `s` with every invalid sequence replaced by U+FFFD.
std::string CleanUtf8(std::string_view s);

std::u32string Utf8ToU32(std::string_view s);
std::string U32ToUtf8(std::u32string_view s);

// UTF-16 code units to UTF-8; an unpaired surrogate gives U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);
// UTF-16 bytes in the given order; an odd last byte gives one more U+FFFD.
std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian);
// UTF-8 to UTF-16 code units (invalid sequences as U+FFFD).
std::u16string Utf8ToUtf16(std::string_view s);

}  // namespace Pylonar::Sys
