// The seven terminal choices a saved SSH host can override: for each, the allowed values in
// two spellings (stored in the host's option bag, used by the terminal), and the one rule
// that translates between them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pylonar::Hosts {

class SshTermMap {
 public:
  // (stored form, terminal form)
  using Pair = std::pair<const char*, const char*>;
  using List = std::vector<Pair>;

  // Lists 1 to 7 (index 0 to 6).
  static const std::array<List, 7>& Lists();
  static const List& ListOf(int n);

  // reading: stored form -> terminal form; otherwise terminal form -> stored form. The first
  // pair that matches ignoring case wins; none when the text is none or nothing matches.
  static std::optional<std::string> Match(std::optional<std::string_view> text, const List& list, bool reading);
};

}  // namespace Pylonar::Hosts
