// Program tests start with every season of every seasonal design already seen, so the season
// notice does not stand over the window they drive (a test of the notice clears the setting).
#pragma once

#include <ctime>
#include <string>

#include "main/base/prefs.h"
#include "main/designs/registry/design_table.h"
#include "main/ui/tools/notes/season_notice.h"
#include "platform/clock.h"

namespace Pylonar::Tests {

inline void MarkSeasonsSeen() {
  std::time_t t = Sys::UnixMs() / 1000;
  std::tm local{};
  localtime_r(&t, &local);
  const int year = local.tm_year + 1900;
  std::string keys;
  for (const auto& row : Designs::DesignTable::Rows()) {
    if (!row.seasonFrom) continue;
    for (int y : {year - 1, year, year + 1}) keys += (keys.empty() ? "" : ",") + std::string(row.id) + "@" + std::to_string(y);
  }
  Base::Prefs::SetString(UI::SeasonNotice::SeenKey, keys);
}

}  // namespace Pylonar::Tests
