// Text helpers of the saved-host records.
#include "main/text/host_text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "platform/utf.h"

namespace Pylonar::Text::HostText {
namespace {

char32_t Next(std::string_view s, size_t& i) { return Sys::DecodeUtf8(s, i); }

void Append(std::string& out, char32_t cp) { Sys::AppendUtf8(out, cp); }

bool IsSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

locale_t Utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t Fold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = Utf8Locale();
  if (!loc) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

}  // namespace

std::string Trim(std::string_view text) {
  size_t start = 0, i = 0;
  while (i < text.size()) {
    size_t before = i;
    if (!IsSpace(Next(text, i))) {
      start = before;
      break;
    }
    start = i;
  }
  size_t end = start;
  i = start;
  while (i < text.size()) {
    if (!IsSpace(Next(text, i))) end = i;
  }
  return std::string(text.substr(start, end - start));
}

bool IsBlank(std::string_view text) { return Trim(text).empty(); }

std::string CollapseSpaces(std::string_view text) {
  std::string out;
  size_t i = 0;
  bool inRun = false;
  while (i < text.size()) {
    size_t before = i;
    char32_t cp = Next(text, i);
    if (IsSpace(cp)) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out.append(text.substr(before, i - before));
      inRun = false;
    }
  }
  return out;
}

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) Append(out, Fold(Next(text, i)));
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (Fold(Next(a, i)) != Fold(Next(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

std::string CutUtf16(std::string_view text, size_t units) {
  size_t i = 0, count = 0;
  while (i < text.size()) {
    size_t before = i;
    char32_t cp = Next(text, i);
    size_t need = cp >= 0x10000 ? 2 : 1;
    if (count + need > units) return std::string(text.substr(0, before));
    count += need;
  }
  return std::string(text);
}

size_t Utf16Length(std::string_view text) {
  size_t i = 0, count = 0;
  while (i < text.size()) count += Next(text, i) >= 0x10000 ? 2 : 1;
  return count;
}

}  // namespace Pylonar::Text::HostText
