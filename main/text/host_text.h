// Text helpers of the saved-host records: Unicode-aware trimming, white-space runs, case
// folding and lengths counted in UTF-16 units.
#pragma once

#include <string>
#include <string_view>

namespace Pylonar::Text::HostText {

// Removes white space (ASCII and Unicode spaces) at both ends.
std::string Trim(std::string_view text);
bool IsBlank(std::string_view text);
// Every run of white space becomes one plain space.
std::string CollapseSpaces(std::string_view text);
// Simple Unicode case folding (lower case), independent of the process's locale.
std::string FoldCase(std::string_view text);
// Ordinal comparison ignoring case (simple case folding of each code point).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The first `units` UTF-16 units of `text`, never splitting a code point.
std::string CutUtf16(std::string_view text, size_t units);
size_t Utf16Length(std::string_view text);

}  // namespace Pylonar::Text::HostText
