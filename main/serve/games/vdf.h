// The quoted key/value text of the game launcher's library and app manifest files: every
// "key" "value" pair in order, whatever nesting braces lie around them. Any text reads
// without failing; a quote left open ends the reading.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pylonar::Games {

using VdfPair = std::pair<std::string, std::string>;

// The pairs as they stand in the text (escapes left as written).
std::vector<VdfPair> VdfPairs(std::string_view text);
// A value with the format's escaped backslash turned into one backslash.
std::string VdfUnescape(std::string_view value);

}  // namespace Pylonar::Games
