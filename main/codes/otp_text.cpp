/*
 * Maps case, trims white space and decodes percent escapes in UTF-8 text, using ICU's macros and
 * character tables. The case functions share one mapping loop, and trimming and the blank test
 * share one white-space check. These loops step by whole code points but keep byte offsets, so a
 * cut never falls inside a character. Nothing is kept between calls.
 */
#include "main/codes/otp_text.h"
#include "platform/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace Pylonar::Codes::OtpText {

namespace {

// The result can differ in length from the input, so the reserved size is only a first guess:
// U+0130 takes two bytes and its simple lower case, i, takes one.
template <class Map>
std::string MapChars(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` on by at least one byte even when the sequence is malformed (negative
    // `c`), so the loop always ends.
    U8_NEXT(s, i, len, c);
    if (c < 0) {
      out.append(text.substr(start, i - start));
      continue;
    }
    UChar32 m = map(c);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool bad = false;
    U8_APPEND(buf, n, U8_MAX_LENGTH, m, bad);
    if (bad) {
      out.append(text.substr(start, i - start));
    } else {
      out.append(reinterpret_cast<const char*>(buf), n);
    }
  }
  return out;
}

// `pos` must lie inside the text, since U8_NEXT reads its first byte unchecked. `next` is set in
// either case; malformed bytes are not white space.
bool IsSpaceAt(std::string_view text, size_t pos, size_t& next) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, len, c);
  next = static_cast<size_t>(i);
  return c >= 0 && u_isUWhiteSpace(c);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Lower(std::string_view text) {
  return MapChars(text, [](UChar32 c) { return u_tolower(c); });
}

std::string Upper(std::string_view text) {
  return MapChars(text, [](UChar32 c) { return u_toupper(c); });
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = 0;
    if (!IsSpaceAt(text, begin, next)) break;
    begin = next;
  }
  // Find the end of the last non-space character by walking forwards from `begin`.
  size_t end = begin;
  // Inner white space moves `pos` but not `end`: for "a b " `end` goes to 1, then 3, and the last
  // space is left out. In a blank text `end` stays at `begin`.
  size_t pos = begin;
  while (pos < text.size()) {
    size_t next = 0;
    bool space = IsSpaceAt(text, pos, next);
    if (!space) end = next;
    pos = next;
  }
  return std::string(text.substr(begin, end - begin));
}

bool IsBlank(std::string_view text) { return Trim(text).empty(); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) { return Sys::AsciiIStartsWith(text, prefix); }

std::string PercentDecode(std::string_view text) {
  auto escapeAt = [&](size_t i) {
    return i + 2 < text.size() && text[i] == '%' && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0;
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!escapeAt(i)) {
      out += text[i];
      ++i;
      continue;
    }
    // A run of escapes: decode them all, then keep the bytes that form UTF-8.
    std::vector<uint8_t> bytes;
    std::vector<size_t> at;  // where each byte's escape starts in `text`
    // The whole run is gathered first because one character may span several escapes: %C3%A9 is é,
    // while neither byte alone is UTF-8.
    while (escapeAt(i)) {
      bytes.push_back(static_cast<uint8_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      at.push_back(i);
      i += 3;
    }
    int32_t len = static_cast<int32_t>(bytes.size());
    int32_t k = 0;
    while (k < len) {
      int32_t start = k;
      UChar32 c;
      // In %FF%41 the first byte is malformed and the second is A, so the result is %FFA.
      U8_NEXT(bytes.data(), k, len, c);
      if (c < 0) {
        // Not UTF-8: the escapes of these bytes stay as they were written.
        for (int32_t j = start; j < k; ++j) out.append(text.substr(at[j], 3));
      } else {
        out.append(reinterpret_cast<const char*>(bytes.data() + start), k - start);
      }
    }
  }
  return out;
}

}  // namespace Pylonar::Codes::OtpText
