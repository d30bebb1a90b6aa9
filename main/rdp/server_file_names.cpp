#include "main/rdp/server_file_names.h"

#include <vector>

#include "platform/utf.h"

namespace Pylonar::Rdp {

namespace {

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
    out += Sys::Utf16ToUtf8(part);
  }
  return out;
}

}  // namespace Pylonar::Rdp
