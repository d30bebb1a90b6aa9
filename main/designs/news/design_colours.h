// The designs' colour tables. A design recolours the whole interface by naming, for each colour
// mode, its colour for each of 35 base colours of the default palette: thirteen of the kit's
// single tones (all but the danger and success tones, which mean the same in every design) and
// 22 surface colours the kit and the windows use directly. Keys are the base colours written as
// the look writes a colour ("#RRGGBB"), so every colour of the interface whose red, green and
// blue equal a base colour takes the design's colour, wherever it is used.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Pylonar::Designs {

class DesignColours {
 public:
  static constexpr int Count = 35;
  // The keys of every table: the base colours as the look writes them, in the same order.
  static std::array<std::string, Count> Keys();
  // The table of a design in a colour mode (the look's scheme names "dark", "light",
  // "contrast"): a new map with all 35 keys; empty for no design, the default design, an
  // unknown design or any other mode text (compared exactly). Never throws; no state.
  static std::map<std::string, std::string> Build(const std::optional<std::string>& design,
                                                  const std::optional<std::string>& mode);
};

}  // namespace Pylonar::Designs
