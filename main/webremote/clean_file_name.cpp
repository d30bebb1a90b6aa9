#include "main/webremote/clean_file_name.h"

#include <string_view>

#include "platform/utf.h"

namespace Pylonar::Web {

namespace {

bool IsBidiOrMark(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

bool IsSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A);
}

}  // namespace

std::string CleanFileName(const std::string& name) {
  std::u32string s;
  for (char32_t c : Sys::Utf8ToU32(Sys::CleanUtf8(name))) {
    if (((static_cast<uint32_t>(c) + 1) & ~0x80u) <= 0x20u || IsBidiOrMark(c)) continue;
    s.push_back(c == U'\\' ? U'/' : c);
  }
  if (auto slash = s.rfind(U'/'); slash != std::u32string::npos) s = s.substr(slash + 1);
  if (s.size() >= 2 && s[1] == U':' && ((s[0] >= U'A' && s[0] <= U'Z') || (s[0] >= U'a' && s[0] <= U'z')))
    s = s.substr(2);
  const std::u32string replacement = Sys::Utf8ToU32(FileNameReplacement);
  std::u32string r;
  for (char32_t c : s) {
    if (std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos)
      r += replacement;
    else
      r.push_back(c);
  }
  size_t b = 0, e = r.size();
  while (b < e && IsSpace(r[b])) ++b;
  while (e > b && IsSpace(r[e - 1])) --e;
  while (e > b && (r[e - 1] == U'.' || r[e - 1] == U' ')) --e;
  r = r.substr(b, e - b);
  if (r.empty()) r = Sys::Utf8ToU32(DefaultFileName);
  if (r.size() > 150) r = r.substr(0, 100) + r.substr(r.size() - 50);
  const size_t dot = r.rfind(U'.');
  std::u32string stem = dot == std::u32string::npos ? r : r.substr(0, dot);
  for (auto& c : stem)
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  const bool reserved = stem == U"CON" || stem == U"PRN" || stem == U"AUX" || stem == U"NUL" ||
                        (stem.size() == 4 && (stem.compare(0, 3, U"COM") == 0 || stem.compare(0, 3, U"LPT") == 0) &&
                         stem[3] >= U'0' && stem[3] <= U'9');
  if (reserved) r = replacement + r;
  return Sys::U32ToUtf8(r);
}

}  // namespace Pylonar::Web
