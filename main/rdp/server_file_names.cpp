/*
 * Rebuilds a received file name from its usable segments alone, so that the result is always
 * relative.
 */
#include "main/rdp/server_file_names.h"

#include <vector>

#include "platform/utf.h"

namespace Pylonar::Rdp {

namespace {

bool IsDriveLetter(std::u16string_view segment) {
  return segment.size() == 2 && segment[1] == u':' &&
         ((segment[0] >= u'A' && segment[0] <= u'Z') || (segment[0] >= u'a' && segment[0] <= u'z'));
}

}  // namespace

std::optional<std::string> CleanServerFileName(std::u16string_view name) {
  const size_t nul = name.find(u'\0');
  // Cut before splitting, so nothing behind the NUL can become a segment.
  if (nul != std::u16string_view::npos) name = name.substr(0, nul);
  std::vector<std::u16string_view> segments;
  size_t start = 0;
  // An end at name.size() moves start past it, which ends the loop; an empty name passes once and
  // adds nothing.
  while (start <= name.size()) {
    size_t end = name.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = name.size();
    std::u16string_view segment = name.substr(start, end - start);
    // A drive letter may lead the name ("C:\x" or "C:x"); it names nothing here.
    if (segments.empty() && segment.size() >= 2 && IsDriveLetter(segment.substr(0, 2))) segment.remove_prefix(2);
    // A ".." is dropped without removing the segment before it: "a\..\..\b" gives "a/b".
    if (!segment.empty() && segment != u"." && segment != u"..") segments.push_back(segment);
    start = end + 1;
  }
  if (segments.empty()) return std::nullopt;
  std::string out;
  for (const auto segment : segments) {
    if (!out.empty()) out.push_back('/');
    out += Sys::Utf16ToUtf8(segment);
  }
  return out;
}

}  // namespace Pylonar::Rdp
