// The table of the selectable designs. One row per design, in the order the program lists
// them (the default design first): its identifier, whether a painter draws it, its season
// window, the colour mode it prefers, and its section and place in the design picker.
// Identifiers compare by exact, case-sensitive equality; an unknown identifier is no design.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/designs/design_registry.h"

namespace Pylonar::Designs {

enum class ModeTag { None, Light, Dark };

struct DesignRow {
  const char* id;
  bool painter;             // a design painter draws its backdrop, scenes and marks
  int seasonFrom, seasonTo;  // month × 100 + day, inclusive; 0 when always usable
  ModeTag tag;
  int group;     // picker section 0..4
  int position;  // order inside the picker, 0..40
};

class DesignTable {
 public:
  // The identifiers the rest of the program names.
  static constexpr const char* Default = "default";
  static constexpr const char* Glass = "mesh";
  static constexpr const char* Terminal = "code-rain";
  static constexpr const char* Stripe = "liquid";     // the accent bar under headings
  static constexpr const char* Petals = "blossom";    // the suffix run after headings
  static constexpr const char* Stars = "night";
  static constexpr const char* Glyphs = "leaves";
  static constexpr const char* RailA = "ribbons";     // the two designs with a rail gradient
  static constexpr const char* RailB = "sea";
  static constexpr const char* Sky = "sky";
  static constexpr const char* Camp = "camp";
  static constexpr const char* Post = "post";
  static constexpr const char* Neon = "neon";
  static constexpr const char* Dan = "dan";
  static constexpr const char* Adventure = "adventure";
  // The December design of lights, tree and gifts, and the winter one of snow and a snowman.
  static constexpr const char* Christmas = "garland";
  static constexpr const char* Winter = "snow";
  // The seasonal designs of the rest of the year: fireworks for New Year, hearts and chocolate
  // for February, sweets for early March, flowers for spring, fruit and ice cream for summer
  // and falling leaves for autumn.
  static constexpr const char* NewYear = "new-year";
  static constexpr const char* February = "badges";
  static constexpr const char* EarlyMarch = "candy";
  static constexpr const char* Spring = "spring";
  static constexpr const char* Summer = "summer";
  static constexpr const char* Autumn = "drift";
  // The setting that keeps the seasons of seasonal designs the person has been offered, as
  // keys of the design's identifier, '@' and the season's year, separated by commas.
  static constexpr const char* SeasonsSeenKey = "seasonDesignsSeen";
  static constexpr const char* Ink = "ink";
  static constexpr const char* Blueprint = "blueprint";
  static constexpr const char* Note = "note";
  static constexpr const char* Crt = "crt";
  static constexpr const char* Fishing = "fishing";
  static constexpr const char* Metro = "metro";
  static constexpr const char* Plant = "plant";
  static constexpr const char* WorldTrip = "worldtrip";
  static constexpr const char* BugHunt = "bughunt";
  static constexpr const char* FossilDig = "fossildig";

  // All 41 rows, the default design first.
  static const std::vector<DesignRow>& Rows();
  static const DesignRow* Find(const std::string& id);
  // The display name in the person's language; the identifier itself for no design.
  static std::string NameOf(const std::string& id);
  static std::optional<std::pair<int, int>> SeasonOf(const std::string& id);
  // The design's mode tag as a colour-mode setting text ("light", "dark"), or none.
  static std::optional<std::string> TagOf(const std::string& id);
  // The colour-mode setting to switch to when the design is chosen while the setting holds
  // `mode`, or none to keep it.
  static std::optional<std::string> TagFor(const std::string& id, const std::string& mode);
  // The same rule for a design whose tag is `tag`.
  static std::optional<std::string> SwitchFor(const std::optional<std::string>& tag, const std::string& mode);
  // Every design but the default, the glass design and the plain colour designs.
  static bool IsThemed(const std::string& id);
};

// What the looks page lists: every design with its name, section, place and tag.
class TableRegistry final : public DesignRegistry {
 public:
  std::vector<DesignInfo> All() override;
  std::optional<std::string> WeatherDesign() override { return std::string(DesignTable::Sky); }
};

}  // namespace Pylonar::Designs
