// The season rules of the visual designs: some designs may be picked only during a window of the
// year, written as two day-of-year codes (month × 100 + day; 1 December is 1201, 29 February
// 229), a first day greater than the last wrapping over the year end. The built-in windows
// belong to the designs' catalogue, which the program hands to the seasons it makes; a settings
// value can move them (the flags the service sends write it) and another settings value can
// switch seasonal designs off.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace Pylonar::UI {

class ThemeDesign {
 public:
  // Settings: the override entries ("id:MM-DD~MM-DD", separated by commas, semicolons or line
  // feeds) and the designs switched off (ids separated by commas).
  static constexpr const char* OverrideKey = "designSeasons";
  static constexpr const char* SwitchedOffKey = "designsOff";

  struct Window {
    int from = 0, to = 0;
    bool operator==(const Window&) const = default;
  };
  struct MonthDay {
    int month = 0, day = 0;
    bool operator==(const MonthDay&) const = default;
  };

  // The catalogue's built-in window of a design, and its alias (the name under which the
  // override may also list it). An empty member stands for the kit's own table of seasonal
  // designs, and for no alias.
  struct Catalogue {
    std::function<std::optional<Window>(const std::string&)> builtIn;
    std::function<std::optional<std::string>(const std::string&)> alias;
  };
  explicit ThemeDesign(Catalogue catalogue = {});

  std::optional<Window> SeasonOf(const std::string& id) const;
  // Whether the design may be used on a date (year, month 1-12, day 1-31).
  bool InSeasonOn(const std::string& id, int year, int month, int day) const;
  // ... at a time (Unix milliseconds, local calendar).
  bool InSeason(const std::string& id, int64_t unixMs) const;
  // The design to use now: the id when in season, else the default design.
  std::string ForNow(const std::string& id) const;
  // The last day of the season as it falls from today (29 February becomes 28 in a common year).
  std::optional<MonthDay> SeasonEnd(const std::string& id) const;
  // The end as a translated text, or none for a design without a season.
  std::optional<std::string> SeasonEndText(const std::string& id) const;
  std::optional<Window> SeasonOverride(const std::string& text, const std::string& id) const;

  static bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

 private:
  Catalogue catalogue_;
};

}  // namespace Pylonar::UI
