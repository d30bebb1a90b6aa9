#include "main/rdp/server_file_names.h"

#include <vector>

namespace Pylonar::Rdp {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsDriveLetter(std::u16string_view part) {
  return part.size() == 2 && part[1] == u':' &&
         ((part[0] >= u'A' && part[0] <= u'Z') || (part[0] >= u'a' && part[0] <= u'z'));
}

}  // namespace

std::optional<std::string> CleanServerFileName(std::u16string_view name) {
  const size_t nul = name.find(u'\0');
  if (nul != std::u16string_view::npos) name = name.substr(0, nul);
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = name.size();
    std::u16string_view part = name.substr(start, end - start);
    // A drive letter may lead the name ("C:\x" or "C:x"); it names nothing here.
    if (parts.empty() && part.size() >= 2 && IsDriveLetter(part.substr(0, 2))) part.remove_prefix(2);
    if (!part.empty() && part != u"." && part != u"..") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out.push_back('/');
    for (size_t i = 0; i < part.size(); ++i) {
      char32_t c = part[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < part.size() && part[i + 1] >= 0xDC00 && part[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (part[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      AppendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace Pylonar::Rdp
