// Text helpers of the connection-file readers.
#include "main/app/host_import_text.h"

#include <charconv>

namespace Pylonar::Core::ImportText {
namespace {

// Decodes the character at i, which must be inside s, and moves i past it. A malformed sequence
// gives U+FFFD and skips one byte only, so the next call can pick up a good character inside it:
// C3 41 gives U+FFFD, then A.
char32_t NextUtf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length; 0 marks a stray continuation byte or an
  // impossible lead byte.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 80 decodes to 0 with length 2, below the minimum of 0x80, and is refused.
  if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// Bytes of 0x80 and above stay as they are, so lowering leaves multi-byte UTF-8 characters intact.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string ToU32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out += NextUtf8(utf8, i);
  return out;
}

std::string ToUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) AppendUtf8(out, cp);
  return out;
}

// Valid text comes back unchanged; each refused byte becomes the three bytes of U+FFFD, so the
// result can be longer.
std::string CleanUtf8(std::string_view bytes) { return ToUtf8(ToU32(bytes)); }

// A byte order mark is not removed; it comes out as U+FEFF when the order given is right.
std::string FromUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  size_t n = bytes.size() / 2;
  auto unit = [&](size_t k) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[2 * k]);
    auto b = static_cast<unsigned char>(bytes[2 * k + 1]);
    return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  for (size_t k = 0; k < n; ++k) {
    char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 < n) {
        char16_t v = unit(k + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the extra step over k consumes the
          // low half.
          AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
          ++k;
          continue;
        }
      }
      // The unit after a lone high surrogate is not consumed and gets decoded by itself.
      AppendUtf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  if (bytes.size() % 2 != 0) AppendUtf8(out, 0xFFFD);
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool AsciiIEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool AsciiIStartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiIEquals(text.substr(0, prefix.size()), prefix);
}

bool AsciiIEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && AsciiIEquals(text.substr(text.size() - suffix.size()), suffix);
}

bool AsciiIContains(std::string_view text, std::string_view part) {
  // An empty part is found in any text.
  return AsciiLower(text).find(AsciiLower(part)) != std::string::npos;
}

// Accepts an optional sign and then digits up to the end; empty text, a bare sign, spaces and
// values outside int64_t give nullopt.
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
  // from_chars takes no sign for an unsigned value, so +-5 fails here.
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), magnitude);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
    // The magnitude 2^63 does not fit in int64_t, so it cannot be cast and negated like the
    // others.
    return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace Pylonar::Core::ImportText
